# The grabber's sound: pairing video nodes with sound cards on fake sysfs trees.
lumivane_add_test(tst_soundpairing SOURCES sound/tst_soundpairing.cpp sound/fakesysfs.h)
# Capture from ALSA through the tests' own configuration (the file plugin), and
# from fake sources for a busy card, a failing one and one without 48 kHz.
lumivane_add_test(tst_soundcapture THREADED SOURCES sound/tst_soundcapture.cpp sound/alsatestconfig.h
    sound/scriptedsoundinput.h
    LIBS lumivane_test_support)
# The time stamps of captured sound smoothed from jittery, drifting measurements.
lumivane_add_test(tst_soundtimestamper SOURCES sound/tst_soundtimestamper.cpp)
# Listening: the output's queue held level against an output clock that is
# off the capture's, over a simulated hour.
lumivane_add_test(tst_driftcontrol SOURCES sound/tst_driftcontrol.cpp)
# Listening: volume and mute on what a file-plugin pcm receives, and the rule
# that drops sound when the output is behind.
lumivane_add_test(tst_soundoutput SOURCES sound/tst_soundoutput.cpp sound/alsatestconfig.h LIBS lumivane_test_support)
# The virtual grabber's sound: beeps on the timeline for simulated hours at a
# skewed sample clock, and its paced thread.
lumivane_add_test(tst_virtualsound THREADED SOURCES sound/tst_virtualsound.cpp)
# A grabber's sound from its video node to its listeners, over a fake sysfs
# tree and a scripted card.
lumivane_add_test(tst_grabbersound THREADED SOURCES sound/tst_grabbersound.cpp sound/fakesysfs.h
    sound/scriptedsoundinput.h LIBS lumivane_test_support)
