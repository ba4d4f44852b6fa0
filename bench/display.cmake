# Display: the viewer's picture path against a GStreamer pipeline, and its latency.
lumivane_add_bench(bench_display SOURCES bench_display.cpp benchdevice.h)
add_dependencies(bench_display lumivane)
