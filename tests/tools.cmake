# The publishers' release tool (tools/lumivane-release): keys, publishing,
# signatures and their checks.
lumivane_add_test(tst_releasetool SOURCES tools/tst_releasetool.cpp LIBS lumivane_test_support)
target_compile_definitions(tst_releasetool PRIVATE RELEASE_TOOL="$<TARGET_FILE:lumivane-release>")
target_include_directories(tst_releasetool PRIVATE ${CMAKE_SOURCE_DIR}/common/src)
add_dependencies(tst_releasetool lumivane-release)
