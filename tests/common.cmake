# The code shared with the updater side (common/src): utilities, logging and
# the fatal path, the bundle file, the updates loader, the release list, index
# and metadata, and the installation kinds.
lumivane_add_test(tst_utils SOURCES common/tst_utils.cpp)
lumivane_add_test(tst_messagehandler SOURCES common/tst_messagehandler.cpp LIBS lumivane_test_support)
# The fatal box needs a display: the fatal path's child (client.cmake), closed
# by a click, under Xvfb.
lumivane_add_test(tst_fatalbox GUI SOURCES common/tst_fatalbox.cpp)
target_compile_definitions(tst_fatalbox PRIVATE FATAL_CHILD="$<TARGET_FILE:fatal_child>")
add_dependencies(tst_fatalbox fatal_child)

lumivane_add_test(tst_bundlefile SOURCES common/tst_bundlefile.cpp LIBS lumivane_test_support)
# The updates loader against nginx (nginxserver.cpp) serving releases
# published by the release tool.
lumivane_add_test(tst_updatesloader SOURCES common/tst_updatesloader.cpp nginxserver.cpp THREADED
    LIBS lumivane_test_support)
target_compile_definitions(tst_updatesloader PRIVATE RELEASE_TOOL="$<TARGET_FILE:lumivane-release>")
target_include_directories(tst_updatesloader PRIVATE ${CMAKE_SOURCE_DIR}/common/src)
add_dependencies(tst_updatesloader lumivane-release)

# The release list, the release index and the server metadata, read from their text.
lumivane_add_test(tst_releaselist SOURCES common/tst_releaselist.cpp)
target_include_directories(tst_releaselist PRIVATE ${CMAKE_SOURCE_DIR}/common/src)
lumivane_add_test(tst_releaseindex SOURCES common/tst_releaseindex.cpp)
lumivane_add_test(tst_releasemetadata SOURCES common/tst_releasemetadata.cpp)
target_include_directories(tst_releasemetadata PRIVATE ${CMAKE_SOURCE_DIR}/common/src)

# Telling installations apart, and the root-only check of a path.
lumivane_add_test(tst_installation SOURCES common/tst_installation.cpp)
