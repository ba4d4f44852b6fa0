# Updates: the bundle file, the release tool and signatures.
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
