# Updates: applying packages and starting the updater copy.
lumivane_add_test(tst_updatesmanager SOURCES update/tst_updatesmanager.cpp)
target_compile_definitions(tst_updatesmanager PRIVATE RELEASE_TOOL="$<TARGET_FILE:lumivane-release>")
add_dependencies(tst_updatesmanager lumivane-release)
lumivane_add_test(tst_updaterlauncher SOURCES update/tst_updaterlauncher.cpp)
