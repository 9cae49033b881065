# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix-threads compilers, which std::thread
# and std::mutex need). The libraries built for Windows live in a prefix of their own, named by
# -DKORVEL_WINDOWS_PREFIX=... or the environment variable of that name (scripts/build-windows sets it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT KORVEL_WINDOWS_PREFIX AND DEFINED ENV{KORVEL_WINDOWS_PREFIX})
    set(KORVEL_WINDOWS_PREFIX "$ENV{KORVEL_WINDOWS_PREFIX}" CACHE PATH "Prefix of the libraries built for Windows")
endif()
# The checks that CMake compiles on the side see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVEL_WINDOWS_PREFIX)

# Qt for Windows, when it was built, has a folder of its own in the prefix; its tools (moc, rcc) are the build
# machine's Qt of the same version.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KORVEL_WINDOWS_PREFIX} ${KORVEL_WINDOWS_PREFIX}/qt6)
if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the Windows libraries' .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${KORVEL_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Tests built for Windows run under Wine.
find_program(KORVEL_WINE wine)
if(KORVEL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVEL_WINE})
endif()
