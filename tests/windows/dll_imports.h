// The platform functions that the module's DLLs import, for the test loader
// (tests/windows/pe_image.h), each with the platform's calling convention: stdcall for the
// system libraries and cdecl for the C runtime on i386, the one 64-bit convention on x86-64.
//
// Where the stand-in has the function it is bound in as it is: in the i386 test program the
// stand-in's own exports (the stand-in is built with the platform's conventions there); in the
// x86-64 one the stand-in compiled again with the 64-bit platform's convention
// (tests/windows/win64_conventions.h). The rest is here: module handles and paths for loaded
// images, thread-local storage slots, page protections, the C runtime's functions on glibc's,
// and the few entries of the 64-bit exception machinery, which stop the program with their
// name (these tests never throw through the DLL).
#pragma once

#include <string>

#include "tests/windows/pe_image.h"

// The function or data object `name` of the system library `library` (case does not matter),
// or null when the tests' platform does not provide it.
void* PlatformImport(const std::string& library, const std::string& name);

// PlatformImport as a resolver for PeImage::Load.
ImportResolver PlatformImports();
