# Listening: the live sound's latency from capture to output, through a private
# sound server's null sink and its monitor.
lumivane_add_bench(bench_listening SOURCES bench_listening.cpp LIBS PkgConfig::ALSA PkgConfig::PULSE)
