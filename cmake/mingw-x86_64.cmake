# Cross toolchain for 64-bit Windows (PE32+, x86-64) with Debian's mingw-w64 compiler
# (package g++-mingw-w64-x86-64). Used by the preset win64.
set(VELMORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(VELMORA_MINGW_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
