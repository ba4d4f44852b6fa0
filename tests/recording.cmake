# Recording: the one clock over simulated hours, and recordings of made-up
# frames and sound read back by ffprobe and ffmpeg; killed and disk-full
# recordings in a child process.
lumivane_add_test(tst_recordingclock SOURCES recording/tst_recordingclock.cpp)
# The Share preset's MP4 is also loaded by Chromium, served by nginx.
lumivane_add_test(tst_recording THREADED SOURCES recording/tst_recording.cpp recording/mediaprobe.h
    recording/syntheticsource.h nginxserver.cpp LIBS lumivane_test_support)
# A recording killed with SIGKILL, and one that fills its disk (a small tmpfs in
# a user namespace), each in a child process.
add_executable(recording_child recording/recording_child.cpp recording/syntheticsource.h)
target_link_libraries(recording_child PRIVATE lumivane_client)
lumivane_add_test(tst_recordingfailures SOURCES recording/tst_recordingfailures.cpp recording/mediaprobe.h)
target_compile_definitions(tst_recordingfailures PRIVATE RECORDING_CHILD="$<TARGET_FILE:recording_child>")
add_dependencies(tst_recordingfailures recording_child)
