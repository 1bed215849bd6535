# Cross build for 64-bit Windows with MinGW-w64 (Debian's gcc-mingw-w64).
# The posix thread model is preferred: it gives std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QIV_MINGW_PREFIX x86_64-w64-mingw32)
find_program(QIV_MINGW_CXX NAMES ${QIV_MINGW_PREFIX}-g++-posix ${QIV_MINGW_PREFIX}-g++ REQUIRED)
find_program(QIV_MINGW_CC NAMES ${QIV_MINGW_PREFIX}-gcc-posix ${QIV_MINGW_PREFIX}-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${QIV_MINGW_CXX})
set(CMAKE_C_COMPILER ${QIV_MINGW_CC})
set(CMAKE_RC_COMPILER ${QIV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QIV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime (libstdc++, libgcc, winpthread), so Wine needs no MinGW DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
