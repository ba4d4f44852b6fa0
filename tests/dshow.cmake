# Capture device manager, hot-plug monitor and video device on the virtual grabber.
lumivane_add_test(tst_dshowendtoend THREADED SOURCES dshow/tst_dshowendtoend.cpp dshow/dshowtestsupport.h)
lumivane_add_test(tst_dshowdevicemanager THREADED SOURCES dshow/tst_dshowdevicemanager.cpp dshow/dshowtestsupport.h
    LIBS lumivane_test_support)
lumivane_add_test(tst_dshowvideodevice THREADED SOURCES dshow/tst_dshowvideodevice.cpp dshow/dshowtestsupport.h
    LIBS lumivane_test_support)
# A failed check on the device thread while the GUI thread waits for it: a child
# that ends through the fatal box, under a display.
add_executable(capturefatal_child dshow/capturefatal_child.cpp $<TARGET_OBJECTS:lumivane_resources>)
target_link_libraries(capturefatal_child PRIVATE lumivane_client)
lumivane_add_test(tst_capturefatal GUI SOURCES dshow/tst_capturefatal.cpp)
target_compile_definitions(tst_capturefatal PRIVATE CAPTUREFATAL_CHILD="$<TARGET_FILE:capturefatal_child>")
add_dependencies(tst_capturefatal capturefatal_child)
# The choice of the output format, a pure function, on records made by the test.
lumivane_add_test(tst_formatselection SOURCES dshow/tst_formatselection.cpp)
