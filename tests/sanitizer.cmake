# Checks of the sanitizer set-up itself, built by the ThreadSanitizer build only.
if(LUMIVANE_TSAN)
    add_executable(sharedbufferrace_child sanitizer/sharedbufferrace_child.cpp)
    target_link_libraries(sharedbufferrace_child PRIVATE Qt5::Core Threads::Threads)
    lumivane_add_test(tst_tsansuppressions SOURCES sanitizer/tst_tsansuppressions.cpp THREADED)
    target_compile_definitions(tst_tsansuppressions PRIVATE
        RACE_CHILD="$<TARGET_FILE:sharedbufferrace_child>"
        TSAN_SUPPRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp")
    add_dependencies(tst_tsansuppressions sharedbufferrace_child)
endif()
