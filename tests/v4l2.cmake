# V4L2 capture driver over a scripted em28xx-like device set.
lumivane_add_test(tst_v4l2device SOURCES v4l2/tst_v4l2device.cpp v4l2/fakev4l2io.cpp v4l2/fakev4l2io.h)
lumivane_add_test(tst_v4l2streaming THREADED SOURCES v4l2/tst_v4l2streaming.cpp v4l2/fakev4l2io.cpp v4l2/fakev4l2io.h)
