# Updates: applying packages and starting the updater copy; the manager also
# runs its loader against nginx (update/nginxserver.cpp).
lumivane_add_test(tst_updatesmanager SOURCES update/tst_updatesmanager.cpp update/nginxserver.cpp
    LIBS lumivane_test_support)
target_compile_definitions(tst_updatesmanager PRIVATE RELEASE_TOOL="$<TARGET_FILE:lumivane-release>")
add_dependencies(tst_updatesmanager lumivane-release)
lumivane_add_test(tst_updaterlauncher SOURCES update/tst_updaterlauncher.cpp)
