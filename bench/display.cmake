# Display: the viewer's picture path against a GStreamer pipeline, and its latency.
lumivane_add_bench(bench_display SOURCES bench_display.cpp LIBS lumivane_test_support)
add_dependencies(bench_display lumivane)
# Fields and shape: combing and stillness of each deinterlacing mode, the shape
# on the screen, and the field-rate view's CPU against GStreamer's yadif.
lumivane_add_bench(bench_fields SOURCES bench_fields.cpp LIBS lumivane_test_support)
