# Updates (tests/update/): the bundle file, the release tool and signatures, the
# loader, the manager, the updater start, and the whole update end to end.
lumivane_add_test(tst_bundlefile SOURCES update/tst_bundlefile.cpp LIBS lumivane_test_support)
lumivane_add_test(tst_releasetool SOURCES update/tst_releasetool.cpp LIBS lumivane_test_support)
target_compile_definitions(tst_releasetool PRIVATE RELEASE_TOOL="$<TARGET_FILE:lumivane-release>")
add_dependencies(tst_releasetool lumivane-release)
# The updates loader against nginx (update/nginxserver.cpp) serving releases
# published by the release tool.
lumivane_add_test(tst_updatesloader SOURCES update/tst_updatesloader.cpp update/nginxserver.cpp THREADED
    LIBS lumivane_test_support)
target_compile_definitions(tst_updatesloader PRIVATE RELEASE_TOOL="$<TARGET_FILE:lumivane-release>")
add_dependencies(tst_updatesloader lumivane-release)

# Updates: applying packages and starting the updater copy; the manager also
# runs its loader against nginx (update/nginxserver.cpp).
lumivane_add_test(tst_updatesmanager SOURCES update/tst_updatesmanager.cpp update/nginxserver.cpp
    LIBS lumivane_test_support)
target_compile_definitions(tst_updatesmanager PRIVATE RELEASE_TOOL="$<TARGET_FILE:lumivane-release>")
add_dependencies(tst_updatesmanager lumivane-release)
lumivane_add_test(tst_updaterlauncher SOURCES update/tst_updaterlauncher.cpp)

# The whole update on a real X display: the installed viewer, an nginx update
# server, the updater copy, and the viewer built once more as the next release.
math(EXPR LUMIVANE_NEXT_PATCH "${PROJECT_VERSION_PATCH} + 1")
set(LUMIVANE_NEXT_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${LUMIVANE_NEXT_PATCH}")
add_executable(lumivane_next ${CMAKE_SOURCE_DIR}/client/src/main.cpp ${CMAKE_SOURCE_DIR}/client/src/buildversion.cpp
    $<TARGET_OBJECTS:lumivane_resources>)
target_link_libraries(lumivane_next PRIVATE lumivane_client)
lumivane_set_build_version(lumivane_next ${LUMIVANE_NEXT_VERSION}.0)

lumivane_add_test(tst_updateflow GUI SOURCES update/tst_updateflow.cpp update/nginxserver.cpp)
target_compile_definitions(tst_updateflow PRIVATE
    RELEASE_TOOL="$<TARGET_FILE:lumivane-release>"
    NEXT_BINARY="$<TARGET_FILE:lumivane_next>"
    CURRENT_VERSION="${PROJECT_VERSION}"
    NEXT_VERSION="${LUMIVANE_NEXT_VERSION}")
add_dependencies(tst_updateflow lumivane lumivane_next lumivane-release)

# The updater mode in the test's own process (its loader thread included).
lumivane_add_test(tst_updatermode GUI THREADED SOURCES update/tst_updatermode.cpp update/nginxserver.cpp)

# The release list and the release index, read from their text.
lumivane_add_test(tst_releaselist SOURCES update/tst_releaselist.cpp)
target_include_directories(tst_releaselist PRIVATE ${CMAKE_SOURCE_DIR}/common/src)
lumivane_add_test(tst_releaseindex SOURCES update/tst_releaseindex.cpp)
