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
                         PASS_REGULAR_EXPRESSION "^vellum [^ ]+ \\(${QIV_BUILD_ROLE} build, commit [^,]+, market ")
else()
    # The Windows host glue and the resources of vellum.exe, checked by a
    # program that prints one line per failed check (no GoogleTest, no Qt).
    add_executable(win32_host_check ${CMAKE_CURRENT_SOURCE_DIR}/app/win32_host_check_win32.cpp
                                    ${QIV_RC_vellum})
    target_include_directories(win32_host_check PRIVATE ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(win32_host_check PRIVATE qiv_host_core version)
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
# The lock-on-leaving rule under the real Qt lifecycle: xcb on Xvfb with a
# window manager (not a *_test.cpp: it needs the X display of its script).
if(NOT WIN32)
    add_executable(app_lifecycle_x11_check ${CMAKE_CURRENT_SOURCE_DIR}/app/lifecycle_x11_check.cpp)
    target_link_libraries(app_lifecycle_x11_check PRIVATE qiv_host qiv_test_support Qt6::Test GTest::gtest_main)
    set_target_properties(app_lifecycle_x11_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # Another program's window, carrying whatever properties the check gives it.
    find_package(X11 REQUIRED)
    add_executable(x11_other_client ${CMAKE_CURRENT_SOURCE_DIR}/app/x11_other_client.cpp)
    target_link_libraries(x11_other_client PRIVATE X11::X11)
    set_target_properties(x11_other_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME app_lifecycle_xvfb COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/lifecycle_xvfb_test.sh
                                             $<TARGET_FILE:app_lifecycle_x11_check>
                                             $<TARGET_FILE:x11_other_client>)
endif()
# The sentences of refusals, outcomes and identity failures, and the close
# question, under xcb with a window manager too: the real platform's focus,
# dialogs and close events.
if(NOT WIN32)
    set(xvfb_words_tests
        app_transfer_panel_test
        "*Refusals*:*SaveAndReturn*:*ExpiresWhileShown*:*ClosingWith*:*ResolutionAndExpired*"
        app_production_review_home_test "*RefusedCreation*:*WrongUnlock*:*MissingProtectedStorage*"
        app_qt_public_files_platform_test "*DialogsStartWhere*:*DialogsAnswer*")
    while(xvfb_words_tests)
        list(POP_FRONT xvfb_words_tests program filter)
        add_test(NAME ${program}_words_xvfb COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/lifecycle_xvfb_test.sh
                                                    $<TARGET_FILE:${program}>)
        set_tests_properties(${program}_words_xvfb PROPERTIES ENVIRONMENT "GTEST_FILTER=${filter}")
    endwhile()
endif()
# The start-up question about protected storage against real session buses.
if(NOT WIN32)
    add_executable(app_protected_storage_check ${CMAKE_CURRENT_SOURCE_DIR}/app/protected_storage_check.cpp)
    target_link_libraries(app_protected_storage_check PRIVATE qiv_host Qt6::Test GTest::gtest)
    set_target_properties(app_protected_storage_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME app_protected_storage COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/protected_storage_test.sh
                                                $<TARGET_FILE:app_protected_storage_check>)
endif()
# What a screen reader hears over the accessibility bus: the home screen on
# xcb under Xvfb with a window manager, a listener registered on the bus.
if(NOT WIN32)
    add_executable(app_atspi_x11_check ${CMAKE_CURRENT_SOURCE_DIR}/app/atspi_x11_check.cpp)
    target_link_libraries(app_atspi_x11_check PRIVATE qiv_host qiv_test_support Qt6::Test GTest::gtest_main)
    set_target_properties(app_atspi_x11_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME app_atspi_xvfb COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/atspi_xvfb_test.sh
                                         $<TARGET_FILE:app_atspi_x11_check>
                                         ${CMAKE_CURRENT_SOURCE_DIR}/app/atspi_listener.py)
endif()
