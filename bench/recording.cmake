# Recording: the Share preset against the ffmpeg command line on the same frames.
lumivane_add_bench(bench_recording SOURCES bench_recording.cpp)
