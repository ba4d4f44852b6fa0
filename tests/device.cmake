# Capture: device model, frame hand-over, grabber callback, platform layer, virtual grabber.
lumivane_add_test(tst_videosink SOURCES device/tst_videosink.cpp device/fakevideodevice.h)
lumivane_add_test(tst_videosinkstress THREADED SOURCES device/tst_videosinkstress.cpp device/fakevideodevice.h)
lumivane_add_test(tst_grabbercallback SOURCES device/tst_grabbercallback.cpp device/fakevideodevice.h)
lumivane_add_test(tst_captureplatform THREADED SOURCES device/tst_captureplatform.cpp device/platformtestsupport.h)
lumivane_add_test(tst_livecapture THREADED SOURCES device/tst_livecapture.cpp device/platformtestsupport.h)
