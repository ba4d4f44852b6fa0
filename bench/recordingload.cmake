# Recording under load: the viewer on two cores with its window and one web
# viewer, recording with each preset, against the same without a recording.
lumivane_add_bench(bench_recordingload SOURCES bench_recordingload.cpp)
add_dependencies(bench_recordingload lumivane)
