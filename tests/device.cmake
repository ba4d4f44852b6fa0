# The device model and its frame hand-over to sinks.
lumivane_add_test(tst_videosink SOURCES device/tst_videosink.cpp LIBS lumivane_test_support)
lumivane_add_test(tst_videosinkstress THREADED SOURCES device/tst_videosinkstress.cpp LIBS lumivane_test_support)
