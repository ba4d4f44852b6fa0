# The capture layer: the choice of a mode, the streaming thread, the device and
# its manager over sources and drivers made by the tests, the V4L2 driver
# over a scripted em28xx-like device set, and the virtual grabber.
lumivane_add_test(tst_formatselection SOURCES capture/tst_formatselection.cpp)
# The colour system search on made-up decoders and frames.
lumivane_add_test(tst_standardsearch SOURCES capture/tst_standardsearch.cpp)
lumivane_add_test(tst_capturestream THREADED SOURCES capture/tst_capturestream.cpp capture/scriptedsource.h
    LIBS lumivane_test_support)
lumivane_add_test(tst_capturedevicemanager THREADED SOURCES capture/tst_capturedevicemanager.cpp
    capture/capturetestsupport.h capture/scripteddriver.h capture/scriptedsource.h LIBS lumivane_test_support)
lumivane_add_test(tst_v4l2device SOURCES capture/v4l2/tst_v4l2device.cpp capture/v4l2/fakev4l2io.cpp
    capture/v4l2/fakev4l2io.h capture/capturetestsupport.h LIBS lumivane_test_support)
lumivane_add_test(tst_v4l2streaming THREADED SOURCES capture/v4l2/tst_v4l2streaming.cpp
    capture/v4l2/fakev4l2io.cpp capture/v4l2/fakev4l2io.h capture/capturetestsupport.h LIBS lumivane_test_support)
lumivane_add_test(tst_virtualgrabber THREADED SOURCES capture/virtual/tst_virtualgrabber.cpp)
# The video device on virtual grabbers through the device manager, the whole
# capture side end to end with hot-plugging, and a failed check on the capture
# thread while the GUI thread waits for it (a child that ends through the fatal
# box, under a display).
lumivane_add_test(tst_capturevideodevice THREADED SOURCES capture/tst_capturevideodevice.cpp
    capture/capturetestsupport.h capture/faultysource.h capture/scripteddriver.h capture/sinkpicture.h
    LIBS lumivane_test_support)
lumivane_add_test(tst_captureendtoend THREADED SOURCES capture/tst_captureendtoend.cpp capture/sinkpicture.h
    LIBS lumivane_test_support)
add_executable(capturefatal_child capture/capturefatal_child.cpp $<TARGET_OBJECTS:lumivane_resources>)
target_link_libraries(capturefatal_child PRIVATE lumivane_client)
lumivane_add_test(tst_capturefatal GUI SOURCES capture/tst_capturefatal.cpp)
target_compile_definitions(tst_capturefatal PRIVATE CAPTUREFATAL_CHILD="$<TARGET_FILE:capturefatal_child>")
add_dependencies(tst_capturefatal capturefatal_child)
