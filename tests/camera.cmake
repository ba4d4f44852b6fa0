# Camera management.
lumivane_add_test(tst_cameramanager SOURCES camera/tst_cameramanager.cpp camera/fakedevices.h)
