# Cross build for 64-bit Windows with Debian's MinGW-w64, posix thread model
# (std::thread, std::mutex). The Windows libraries (OpenSSL, libsecp256k1,
# GoogleTest, Qt) live in the prefix named by QIV_WINDOWS_PREFIX (a CMake
# variable or the environment variable; scripts/windows-deps.sh makes it).
# scripts/build-windows.sh loads this file through Qt's qt.toolchain.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QIV_MINGW_HOST x86_64-w64-mingw32)
find_program(QIV_MINGW_CXX NAMES ${QIV_MINGW_HOST}-g++-posix REQUIRED)
find_program(QIV_MINGW_CC NAMES ${QIV_MINGW_HOST}-gcc-posix REQUIRED)
set(CMAKE_CXX_COMPILER ${QIV_MINGW_CXX})
set(CMAKE_C_COMPILER ${QIV_MINGW_CC})
set(CMAKE_RC_COMPILER ${QIV_MINGW_HOST}-windres)

if(NOT QIV_WINDOWS_PREFIX AND DEFINED ENV{QIV_WINDOWS_PREFIX})
    set(QIV_WINDOWS_PREFIX "$ENV{QIV_WINDOWS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QIV_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${QIV_MINGW_HOST} ${QIV_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
