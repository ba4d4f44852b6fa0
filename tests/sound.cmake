# The grabber's sound: pairing video nodes with sound cards on fake sysfs trees.
lumivane_add_test(tst_soundpairing SOURCES sound/tst_soundpairing.cpp sound/fakesysfs.h)
