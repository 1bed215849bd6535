# Included by tests/CMakeLists.txt next to the screen tests: the desktop
# program started under Xvfb as a user would, with a real screenshot.
if(NOT WIN32)
    add_test(NAME app_vellum_xvfb
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/vellum_xvfb_test.sh
                     $<TARGET_FILE:vellum> $<TARGET_FILE:x11_window_tool> ${QIV_BUILD_ROLE}
                     ${CMAKE_BINARY_DIR}/screenshots)
    # --version and --help answer without a display: they end the program
    # before the toolkit is started.
    add_test(NAME app_vellum_version_without_display
             COMMAND env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb $<TARGET_FILE:vellum> --version)
    set_tests_properties(app_vellum_version_without_display PROPERTIES
                         PASS_REGULAR_EXPRESSION "^vellum [^ ]+ \\(${QIV_BUILD_ROLE} build, commit [0-9a-f]+")
else()
    # The Windows host glue and the resources of vellum.exe, checked by a
    # program that prints one line per failed check (no GoogleTest, no Qt).
    add_executable(win32_host_check ${CMAKE_CURRENT_SOURCE_DIR}/app/win32_host_check_win32.cpp
                                    ${PROJECT_SOURCE_DIR}/src/host/vellum.rc)
    target_link_libraries(win32_host_check PRIVATE qiv_host version)
    target_link_options(win32_host_check PRIVATE -static)
    set_target_properties(win32_host_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
# QTest drives the widgets of every screen and panel test.
find_package(Qt6 REQUIRED COMPONENTS Test)
file(GLOB screen_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/*_test.cpp)
foreach(source ${screen_tests})
    get_filename_component(stem ${source} NAME_WE)
    target_link_libraries(app_${stem} PRIVATE Qt6::Test)
endforeach()
# The single-instance claim belongs to the vellum program; its two-process
# test builds it in.
target_sources(app_single_instance_test PRIVATE ${PROJECT_SOURCE_DIR}/src/host/single_instance.cpp
                                                ${PROJECT_SOURCE_DIR}/src/host/single_instance.h)
set_target_properties(app_single_instance_test PROPERTIES AUTOMOC ON)
# The lock-on-leaving rule under the real Qt lifecycle: xcb on Xvfb with a
# window manager (not a *_test.cpp: it needs the X display of its script).
if(NOT WIN32)
    add_executable(app_lifecycle_x11_check ${CMAKE_CURRENT_SOURCE_DIR}/app/lifecycle_x11_check.cpp)
    target_link_libraries(app_lifecycle_x11_check PRIVATE qiv_ui qiv_test_support Qt6::Test GTest::gtest_main)
    set_target_properties(app_lifecycle_x11_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME app_lifecycle_xvfb COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/lifecycle_xvfb_test.sh
                                             $<TARGET_FILE:app_lifecycle_x11_check>)
endif()
