// Internal to the stand-in: what its other parts need to know about the kernel objects behind
// CreateEventA and CreateSemaphoreA (platform/kernel.h declares the functions themselves).
#pragma once

#include "platform/types.h"

namespace standin {

enum class KernelObjectKind { Event, Semaphore };

// Whether `handle` is open and names an object of that kind. Only a snapshot: another thread
// may close the handle at once, after which the functions on it fail with
// ERROR_INVALID_HANDLE and touch nothing.
bool IsOpenKernelObject(HANDLE handle, KernelObjectKind kind) noexcept;

}  // namespace standin
