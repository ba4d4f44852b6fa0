# Capture: frame hand-over and colour conversion.
lumivane_add_bench(bench_framedelivery SOURCES bench_framedelivery.cpp LIBS lumivane_test_support)
lumivane_add_bench(bench_conversion SOURCES bench_conversion.cpp)
