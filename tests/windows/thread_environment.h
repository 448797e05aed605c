// The platform's thread environment block, for each thread of this process that calls into a
// loaded image. The DLL's code finds its thread's block through a segment register, as on the
// platform: fs on i386 (a descriptor of this thread's own in the GDT's thread-local entries,
// set with set_thread_area; glibc's own thread pointer is in gs there), gs on x86-64 (its base
// set with arch_prctl; glibc's is in fs). The block holds what the images' code reads of it:
// the stack bounds, its own address, the thread's identifiers, the array of the images' TLS
// blocks, the process environment block (zeroed) and the TLS slots of TlsAlloc.
//
// The list of blocks is guarded by the loader lock (tests/windows/pe_image.h).
#pragma once

#include <vector>

#include "tests/windows/pe_image.h"

namespace thread_environment {

// Slots of TlsAlloc, and TLS arrays' entries (one per loaded image with TLS), per thread.
constexpr int kTlsSlots = 64;
constexpr int kImageTlsEntries = 64;

struct Block;

// Gives the calling thread a block and points its segment register at it, unless it has one
// already; true when it made one.
bool Enter() REQUIRES(LoaderLock());
// Takes the calling thread's block away (it must have one); the segment register is cleared.
void Leave() REQUIRES(LoaderLock());

// The calling thread's block, or null.
Block* Current();
// Every thread's block.
const std::vector<Block*>& All_Locked() REQUIRES(LoaderLock());

// The block's TLS slots (kTlsSlots of them) and its array of image TLS blocks
// (kImageTlsEntries).
void** TlsSlots(Block* block);
void** ImageTlsArray(Block* block);

}  // namespace thread_environment
