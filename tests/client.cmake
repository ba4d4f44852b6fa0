# The program's own top-level parts (client/src): the application, its command
# line and processes, the settings, the camera manager, the updates manager,
# the updater start and the whole update end to end.
lumivane_add_test(tst_settings SOURCES tst_settings.cpp LIBS lumivane_test_support)
lumivane_add_test(tst_application SOURCES tst_application.cpp)
lumivane_add_test(tst_applicationrun SOURCES tst_applicationrun.cpp)

# A small program that dies through the fatal path on request; driven by
# tst_process and common/tst_fatalbox.
add_executable(fatal_child fatal_child.cpp $<TARGET_OBJECTS:lumivane_resources>)
target_link_libraries(fatal_child PRIVATE lumivane_client)
lumivane_add_test(tst_process SOURCES tst_process.cpp)
target_compile_definitions(tst_process PRIVATE FATAL_CHILD="$<TARGET_FILE:fatal_child>")
add_dependencies(tst_process lumivane fatal_child)
# Recordings made from the command line and by a second start, read back by
# ffprobe and ffmpeg.
lumivane_add_test(tst_recordingprocess SOURCES tst_recordingprocess.cpp)
add_dependencies(tst_recordingprocess lumivane)

# Camera management, over devices made by the test and over the virtual grabber.
lumivane_add_test(tst_cameramanager THREADED SOURCES tst_cameramanager.cpp fakedevices.h
    LIBS lumivane_test_support)
lumivane_add_test(tst_cameramanagerlive SOURCES tst_cameramanagerlive.cpp THREADED)

# Updates: applying packages and starting the updater copy; the manager also
# runs its loader against nginx (nginxserver.cpp).
lumivane_add_test(tst_updatesmanager SOURCES tst_updatesmanager.cpp nginxserver.cpp
    LIBS lumivane_test_support)
target_compile_definitions(tst_updatesmanager PRIVATE RELEASE_TOOL="$<TARGET_FILE:lumivane-release>")
target_include_directories(tst_updatesmanager PRIVATE ${CMAKE_SOURCE_DIR}/common/src)
add_dependencies(tst_updatesmanager lumivane-release)
lumivane_add_test(tst_updaterlauncher SOURCES tst_updaterlauncher.cpp)

# The whole update on a real X display: the installed viewer, an nginx update
# server, the updater copy, and the viewer built once more as the next release.
math(EXPR LUMIVANE_NEXT_PATCH "${PROJECT_VERSION_PATCH} + 1")
set(LUMIVANE_NEXT_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${LUMIVANE_NEXT_PATCH}")
add_executable(lumivane_next ${CMAKE_SOURCE_DIR}/client/src/main.cpp ${CMAKE_SOURCE_DIR}/client/src/buildversion.cpp
    $<TARGET_OBJECTS:lumivane_resources>)
target_link_libraries(lumivane_next PRIVATE lumivane_client)
lumivane_set_build_version(lumivane_next ${LUMIVANE_NEXT_VERSION}.0)

lumivane_add_test(tst_updateflow GUI SOURCES tst_updateflow.cpp nginxserver.cpp)
target_compile_definitions(tst_updateflow PRIVATE
    RELEASE_TOOL="$<TARGET_FILE:lumivane-release>"
    NEXT_BINARY="$<TARGET_FILE:lumivane_next>"
    CURRENT_VERSION="${PROJECT_VERSION}"
    NEXT_VERSION="${LUMIVANE_NEXT_VERSION}")
add_dependencies(tst_updateflow lumivane lumivane_next lumivane-release)

# The updater mode in the test's own process (its loader thread included).
lumivane_add_test(tst_updatermode GUI THREADED SOURCES tst_updatermode.cpp nginxserver.cpp)

# An administered installation's update through a stand-in pkexec that runs the
# root helper under strace: what root runs and reads, whatever the user plants.
lumivane_add_test(tst_elevatedupdater SOURCES tst_elevatedupdater.cpp)
target_compile_definitions(tst_elevatedupdater PRIVATE
    RELEASE_TOOL="$<TARGET_FILE:lumivane-release>"
    HELPER_PROGRAM="$<TARGET_FILE:lumivane-update-helper>")
add_dependencies(tst_elevatedupdater lumivane-release lumivane-update-helper)
