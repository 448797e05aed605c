# Shared part of the two Windows cross toolchains; the per-target files set VELMORA_MINGW_TRIPLE
# and VELMORA_MINGW_PROCESSOR and include this one.
#
# Debian ships each mingw-w64 compiler in two threading models. The win32 one is chosen by name
# (not through the alternatives link, which a machine may point elsewhere): its C++ runtime
# rests on the system's own threading, so nothing pulls in a pthreads library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VELMORA_MINGW_PROCESSOR})

set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VELMORA_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELMORA_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Only the cross toolchain's own tree supplies libraries and headers; programs are still
# looked for on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, and the threading library should one be pulled in)
# goes into the module itself: a user's machine has only the system libraries. -static makes
# the linker take every library it can as an archive; the system's import libraries are
# archives too, so their functions are still imported from the system DLLs.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Each target names the system libraries it imports from; none are added behind its back.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "")
