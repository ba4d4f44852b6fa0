# Capture: the device model, frame hand-over and the grabber callback.
lumivane_add_test(tst_videosink SOURCES device/tst_videosink.cpp LIBS lumivane_test_support)
lumivane_add_test(tst_videosinkstress THREADED SOURCES device/tst_videosinkstress.cpp LIBS lumivane_test_support)
lumivane_add_test(tst_grabbercallback SOURCES device/tst_grabbercallback.cpp LIBS lumivane_test_support)
