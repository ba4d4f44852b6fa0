# The application shell: utilities, settings, logging, command line, processes.
lumivane_add_test(tst_utils SOURCES shell/tst_utils.cpp)
lumivane_add_test(tst_settings SOURCES shell/tst_settings.cpp)
lumivane_add_test(tst_messagehandler SOURCES shell/tst_messagehandler.cpp)
lumivane_add_test(tst_application SOURCES shell/tst_application.cpp)

# A small program that dies through the fatal path on request; driven by tst_process.
add_executable(fatal_child shell/fatal_child.cpp $<TARGET_OBJECTS:lumivane_resources>)
target_link_libraries(fatal_child PRIVATE lumivane_client)

lumivane_add_test(tst_process SOURCES shell/tst_process.cpp)
target_compile_definitions(tst_process PRIVATE FATAL_CHILD="$<TARGET_FILE:fatal_child>")
add_dependencies(tst_process lumivane fatal_child)
# The fatal box needs a display: the same child, closed by a click, under Xvfb.
lumivane_add_test(tst_fatalbox GUI SOURCES shell/tst_fatalbox.cpp)
target_compile_definitions(tst_fatalbox PRIVATE FATAL_CHILD="$<TARGET_FILE:fatal_child>")
add_dependencies(tst_fatalbox fatal_child)
lumivane_add_test(tst_applicationrun SOURCES shell/tst_applicationrun.cpp)
