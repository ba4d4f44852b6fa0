# Recording: the one clock over simulated hours, and recordings of made-up
# frames and sound read back by ffprobe and ffmpeg; killed and disk-full
# recordings in a child process.
lumivane_add_test(tst_recordingclock SOURCES recording/tst_recordingclock.cpp)
lumivane_add_test(tst_recording THREADED SOURCES recording/tst_recording.cpp recording/mediaprobe.h
    recording/syntheticsource.h LIBS lumivane_test_support)
