# The platform layer (the capture objects the device classes use), its virtual
# grabber, and the V4L2 driver over a scripted em28xx-like device set.
lumivane_add_test(tst_platform THREADED SOURCES platform/tst_platform.cpp platform/platformtestsupport.h)
lumivane_add_test(tst_livecapture THREADED SOURCES platform/tst_livecapture.cpp platform/platformtestsupport.h)
lumivane_add_test(tst_v4l2device SOURCES platform/v4l2/tst_v4l2device.cpp platform/v4l2/fakev4l2io.cpp
    platform/v4l2/fakev4l2io.h LIBS lumivane_test_support)
lumivane_add_test(tst_v4l2streaming THREADED SOURCES platform/v4l2/tst_v4l2streaming.cpp platform/v4l2/fakev4l2io.cpp
    platform/v4l2/fakev4l2io.h LIBS lumivane_test_support)
