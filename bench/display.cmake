# Display: the viewer's picture path against a GStreamer pipeline, and its latency.
lumivane_add_bench(bench_display SOURCES bench_display.cpp LIBS lumivane_test_support)
add_dependencies(bench_display lumivane)
