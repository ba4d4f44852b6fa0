# Camera management.
lumivane_add_test(tst_cameramanager THREADED SOURCES camera/tst_cameramanager.cpp camera/fakedevices.h
    LIBS lumivane_test_support)
lumivane_add_test(tst_cameramanagerlive SOURCES camera/tst_cameramanagerlive.cpp THREADED)
