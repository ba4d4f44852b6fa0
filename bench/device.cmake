# Capture: frame hand-over and colour conversion.
lumivane_add_bench(bench_framedelivery SOURCES bench_framedelivery.cpp)
lumivane_add_bench(bench_conversion SOURCES bench_conversion.cpp)
