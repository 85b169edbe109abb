# Cross-builds for Windows x64 with Debian's MinGW-w64 (posix thread model: the win32 model has
# no std::thread or std::mutex) against Qt for Windows in TOVARO_QT_PREFIX.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DTOVARO_QT_PREFIX=... -S . -B ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOVARO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER /usr/bin/${TOVARO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${TOVARO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${TOVARO_MINGW}-windres)

# The compiler checks configure small projects of their own, which see only these variables.
if(NOT TOVARO_QT_PREFIX AND DEFINED ENV{TOVARO_QT_PREFIX})
  set(TOVARO_QT_PREFIX $ENV{TOVARO_QT_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVARO_QT_PREFIX)
if(NOT TOVARO_QT_PREFIX)
  message(FATAL_ERROR "Set TOVARO_QT_PREFIX to Qt for Windows (scripts/windows builds one)")
endif()

set(CMAKE_FIND_ROOT_PATH ${TOVARO_QT_PREFIX} /usr/${TOVARO_MINGW})
set(CMAKE_PREFIX_PATH ${TOVARO_QT_PREFIX})
# moc, uic and rcc in the Qt prefix are Linux programs: found as such, they run here.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

