# Capture device manager, hot-plug monitor and video device on the virtual grabber.
lumivane_add_test(tst_dshowendtoend THREADED SOURCES dshow/tst_dshowendtoend.cpp dshow/dshowtestsupport.h)
lumivane_add_test(tst_dshowdevicemanager THREADED SOURCES dshow/tst_dshowdevicemanager.cpp dshow/dshowtestsupport.h)
lumivane_add_test(tst_dshowvideodevice THREADED SOURCES dshow/tst_dshowvideodevice.cpp dshow/dshowtestsupport.h)
