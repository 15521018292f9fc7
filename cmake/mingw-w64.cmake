# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (posix threads, so
# std::thread and std::mutex work). Used for the program and for the libraries that
# scripts/build-windows-deps builds; ZENTRIVO_WIN_PREFIX names where those are.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZENTRIVO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZENTRIVO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZENTRIVO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZENTRIVO_MINGW}-windres)
set(CMAKE_AR ${ZENTRIVO_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZENTRIVO_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ZENTRIVO_WIN_PREFIX)
  if(DEFINED ENV{ZENTRIVO_WIN_PREFIX})
    set(ZENTRIVO_WIN_PREFIX $ENV{ZENTRIVO_WIN_PREFIX})
  elseif(DEFINED ENV{ZENTRIVO_WIN_CACHE})
    # Where scripts/build-windows-deps put them when the cache was moved.
    set(ZENTRIVO_WIN_PREFIX $ENV{ZENTRIVO_WIN_CACHE}/prefix)
  else()
    set(ZENTRIVO_WIN_PREFIX $ENV{HOME}/.cache/zentrivo-win/prefix)
  endif()
endif()
# try_compile projects see only the variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZENTRIVO_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${ZENTRIVO_MINGW} ${ZENTRIVO_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests (and gtest's discovery at build time) run under wine.
find_program(ZENTRIVO_WINE wine)
if(ZENTRIVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZENTRIVO_WINE})
endif()
