# Recording: the Share preset against the ffmpeg command line on the same frames.
lumivane_add_bench(bench_recording SOURCES bench_recording.cpp)
# Sync: an hour of a flash and a beep each second, the sound clock ±300 ppm off.
lumivane_add_bench(bench_sync SOURCES bench_sync.cpp)
