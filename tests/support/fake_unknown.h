// Reference counting shared by the fakes: a count that others' AddRef and Release move and a
// test reads. Fakes are owned by the test (on its stack), never destroyed by a Release; a test
// that ends with RefCount() back at 0 has been handed back every reference it gave out.
#pragma once

#include <atomic>

#include "platform/types.h"

class FakeRefCount {
 public:
  ULONG AddRefImpl() noexcept { return static_cast<ULONG>(++count_); }
  ULONG ReleaseImpl() noexcept { return static_cast<ULONG>(--count_); }
  LONG RefCount() const noexcept { return count_; }

 private:
  std::atomic<LONG> count_{0};
};

#define FAKE_REFCOUNT_METHODS                                        \
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return AddRefImpl(); } \
  ULONG STDMETHODCALLTYPE Release() noexcept override { return ReleaseImpl(); }
