# Included by tests/CMakeLists.txt next to the screen tests: the desktop
# program started under Xvfb as a user would, with a real screenshot.
add_test(NAME app_vellum_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/vellum_xvfb_test.sh
                 $<TARGET_FILE:vellum> $<TARGET_FILE:x11_window_tool> ${QIV_BUILD_ROLE}
                 ${CMAKE_BINARY_DIR}/screenshots)
# QTest drives the widgets of the screen tests.
find_package(Qt6 REQUIRED COMPONENTS Test)
foreach(screen_test app_production_review_home_test)
    if(TARGET ${screen_test})
        target_link_libraries(${screen_test} PRIVATE Qt6::Test)
    endif()
endforeach()
