# Capture: frame hand-over and colour conversion.
lumivane_add_bench(bench_framedelivery SOURCES bench_framedelivery.cpp LIBS lumivane_test_support)
lumivane_add_bench(bench_conversion SOURCES bench_conversion.cpp)
# The signal: the time to the colour system, to "No signal" and back, on the
# virtual grabber and the scripted V4L2 sticks.
lumivane_add_bench(bench_signal SOURCES bench_signal.cpp ../tests/capture/v4l2/fakev4l2io.cpp LIBS lumivane_test_support)
