// The stand-in's own registry functions for the host programs (velmora-register,
// velmora-convert). They are NOT platform functions: the platform has nothing like them, no
// module calls them, and a program written for the platform never sees them. They exist
// because the stand-in's registry is a file that another process may hold locked, and a
// program that a user runs must be able to say where that file is and to stop waiting for it.
#pragma once

#include "platform/kernel.h"
#include "platform/types.h"

// A host program's watch over the registry's waits. A registry call that writes waits while
// another process holds a write transaction on the file (reads never wait for a writer).
struct StandinRegistryWaitWatch {
  // Asked about every millisecond while a call waits; nonzero ends the wait at once, and the
  // call answers ERROR_BUSY having changed nothing. Null: never.
  int (*stopRequested)(void* context);
  // Called once in each wait that has lasted a second, so that the program can say why
  // nothing happens. Null: not told.
  void (*waiting)(void* context);
  void* context;
  // The longest wait in milliseconds; 0, or more than the registry's own 30 s: 30 s.
  DWORD limitMilliseconds;
};

// Installs the watch for every registry call of the process from now on (null: none). Both
// functions run on the thread of the waiting call while it holds the registry, so they must
// not call the registry themselves. The watch must stay valid until it is replaced; this call
// waits for a registry call under way to finish, so after it the old watch is no longer used.
PLATFORM_API void StandinWatchRegistryWaits(const StandinRegistryWaitWatch* watch);

// The registry file that the next registry call opens (VELMORA_REGISTRY, or the default under
// the XDG data folder), for messages. Copies it with its terminator when `size` bytes allow
// (`buffer` may be null with `size` 0) and returns its length without the terminator; 0 when
// there is none to choose (no VELMORA_REGISTRY and no home).
PLATFORM_API DWORD StandinRegistryPath(LPSTR buffer, DWORD size);
