# Capture: device model, frame hand-over, grabber callback, platform layer, virtual grabber.
lumivane_add_test(tst_videosink SOURCES device/tst_videosink.cpp device/fakevideodevice.h)
lumivane_add_test(tst_videosinkstress THREADED SOURCES device/tst_videosinkstress.cpp device/fakevideodevice.h)
