// Forced into every source of the 64-bit DLL tests (-include, tests/windows/CMakeLists.txt):
// the platform's declarations with the 64-bit platform's calling convention, so that the
// interfaces, the platform functions and everything built on them (the stand-in, the shared
// fakes) are compiled for it, and the DLL's code and this program's call each other as on the
// platform. Only the platform's conventions change: everything else (glibc, the C++ runtime,
// GoogleTest) keeps this system's, and so do the platform's variadic functions (WINAPIV),
// which the stand-in implements with this system's variable arguments; the DLL's wsprintfA
// import is bound to a wrapper that reads the platform's (tests/windows/dll_imports.cpp).
//
// Nothing else may be linked into such a program: the platform's interfaces mean the 64-bit
// platform's convention here and this system's everywhere else.
#pragma once

#include "platform/types.h"

#if !defined(__x86_64__)
#error "the 64-bit platform's convention is for x86-64 builds"
#endif

#define VELMORA_WIN64_CONVENTIONS 1
#undef STDMETHODCALLTYPE
#undef WINAPI
#define STDMETHODCALLTYPE __attribute__((ms_abi))
#define WINAPI __attribute__((ms_abi))
