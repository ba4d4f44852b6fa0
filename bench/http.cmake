# Web access: /mjpeg fan-out against a GStreamer reference, and memory with slow clients.
lumivane_add_bench(bench_httpfanout SOURCES bench_httpfanout.cpp singlewriterserver.cpp LIBS lumivane_test_support)
