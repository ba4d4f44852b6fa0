# Picture: deinterlacing and field order detection per frame, and the pacing of
# fields on a made-up 60 Hz screen.
lumivane_add_bench(bench_deinterlace SOURCES bench_deinterlace.cpp)
lumivane_add_bench(bench_fieldtiming SOURCES bench_fieldtiming.cpp)
