# Cross compiling for 64-bit Windows with Debian's MinGW-w64 (the posix thread flavour, which
# std::thread needs). Used by tests/win/cross.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRENLOW_MINGW_CXX x86_64-w64-mingw32-g++-posix CACHE STRING "MinGW-w64 C++ compiler")
set(CMAKE_CXX_COMPILER ${BRENLOW_MINGW_CXX})
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
