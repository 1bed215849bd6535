# Windows build: the DLLs the Qt programs and test programs load (the Qt DLLs
# and the one MinGW C++ runtime they share) and the Qt plugins, copied next to
# the programs in bin/ and tests/ of the build tree, where Qt looks for its
# plugins first. The programs then run in place, under Wine too, with no PATH
# or QT_PLUGIN_PATH. The release installs the same files (less Qt6Test.dll and
# the minimal platform plugin, which only the tests use).
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)

function(qiv_mingw_runtime_dll out name)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know ${name}")
    endif()
    get_filename_component(path "${path}" REALPATH)
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(QIV_MINGW_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    qiv_mingw_runtime_dll(path ${dll})
    list(APPEND QIV_MINGW_RUNTIME_DLLS "${path}")
endforeach()

set(QIV_QT_DLLS $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>)
set(QIV_QT_PLATFORM_PLUGIN $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>)
set(QIV_QT_STYLE_PLUGIN $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>)

set(stamps)
foreach(dir bin tests)
    set(to ${CMAKE_BINARY_DIR}/${dir})
    add_custom_command(
        OUTPUT ${CMAKE_BINARY_DIR}/windows-runtime-${dir}.stamp
        COMMAND ${CMAKE_COMMAND} -E make_directory ${to}/platforms ${to}/styles
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QIV_MINGW_RUNTIME_DLLS} ${QIV_QT_DLLS}
                $<TARGET_FILE:Qt6::Test> ${to}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QIV_QT_PLATFORM_PLUGIN}
                $<TARGET_FILE:Qt6::QMinimalIntegrationPlugin> ${to}/platforms
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QIV_QT_STYLE_PLUGIN} ${to}/styles
        COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/windows-runtime-${dir}.stamp
        DEPENDS ${QIV_MINGW_RUNTIME_DLLS} ${QIV_QT_DLLS} ${QIV_QT_PLATFORM_PLUGIN} ${QIV_QT_STYLE_PLUGIN}
        VERBATIM)
    list(APPEND stamps ${CMAKE_BINARY_DIR}/windows-runtime-${dir}.stamp)
endforeach()
add_custom_target(qiv_windows_runtime ALL DEPENDS ${stamps})
