# Cross toolchain for 32-bit Windows (PE32, i386) with Debian's mingw-w64 compiler
# (package g++-mingw-w64-i686). Used by the preset win32.
set(VELMORA_MINGW_TRIPLE i686-w64-mingw32)
set(VELMORA_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
