// The stand-in's memory allocator (see memory_allocator.h).
#include "standin/memory_allocator.h"

#include <cstdint>
#include <new>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/result_codes.h"
#include "standin/media_sample.h"
#include "standin/media_type_copy.h"
#include "standin/test_probes.h"

namespace standin {
namespace {

// Neither one buffer nor a whole pool may exceed what the 32-bit platform could hold.
constexpr std::int64_t kLargestBlock = 0x7FFFFFFF;

constexpr std::int64_t RoundUp(std::int64_t value, std::int64_t alignment) noexcept {
  return (value + alignment - 1) / alignment * alignment;
}

constexpr bool IsPowerOfTwo(LONG value) noexcept { return value > 0 && (value & (value - 1)) == 0; }

// A committed pool's buffers lie at a fixed distance from each other: the rounded size.
LONG Stride(const ALLOCATOR_PROPERTIES& granted) noexcept {
  return granted.cbPrefix + granted.cbBuffer;
}

}  // namespace

HRESULT MemoryAllocator::Create(IUnknown* outer, IUnknown** object) noexcept {
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* made = new (std::nothrow) MemoryAllocator;
  if (!made) return E_OUTOFMEMORY;
  // The constructor's reference becomes the caller's.
  *object = made;
  return S_OK;
}

// The creator's reference is the first; samples that are out hold one each.
MemoryAllocator::MemoryAllocator() noexcept : ComObject(nullptr, 1), properties_{0, 0, 1, 0} {
  ObjectCreated();
}

MemoryAllocator::~MemoryAllocator() {
  // The last reference is gone: no other thread can reach lock_'s fields, and no sample is
  // out (each would hold a reference), so the pool, if any, is all back.
  FreePool_Locked();
  ObjectDestroyed();
}

IUnknown* MemoryAllocator::Lookup(REFIID riid) noexcept {
  return riid == IID_IMemAllocator ? static_cast<IMemAllocator*>(this) : nullptr;
}

HRESULT MemoryAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                       ALLOCATOR_PROPERTIES* pActual) noexcept {
  if (!pRequest || !pActual) return E_POINTER;
  // Read once: the request and the answer may be one record.
  const ALLOCATOR_PROPERTIES request = *pRequest;
  MutexLock hold(&lock_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  if (samples_) return VFW_E_BUFFERS_OUTSTANDING;
  if (!IsPowerOfTwo(request.cbAlign)) return VFW_E_BADALIGN;
  if (request.cBuffers < 0 || request.cbBuffer < 0 || request.cbPrefix < 0) return E_INVALIDARG;

  const std::int64_t rounded =
      request.cbBuffer == 0
          ? 0
          : RoundUp(std::int64_t{request.cbPrefix} + request.cbBuffer, request.cbAlign);
  if (rounded > kLargestBlock) return E_OUTOFMEMORY;
  // The pool's first buffer may have to move up by as much as cbAlign - 1 to be aligned.
  const std::int64_t pool = request.cBuffers * rounded + (request.cbAlign - 1);
  if (pool > kLargestBlock) return E_OUTOFMEMORY;

  properties_.cBuffers = request.cBuffers;
  properties_.cbBuffer = request.cbBuffer == 0 ? 0 : static_cast<LONG>(rounded - request.cbPrefix);
  properties_.cbAlign = request.cbAlign;
  properties_.cbPrefix = request.cbPrefix;
  *pActual = properties_;
  return S_OK;
}

HRESULT MemoryAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) noexcept {
  if (!pProps) return E_POINTER;
  MutexLock hold(&lock_);
  *pProps = properties_;
  return S_OK;
}

HRESULT MemoryAllocator::Commit() noexcept {
  MutexLock hold(&lock_);
  if (committed_) return S_OK;
  if (samples_) {
    // Decommitted with samples still out: the pending release is cancelled and the pool,
    // whose properties could not change meanwhile, serves again.
    committed_ = true;
    return S_OK;
  }
  if (properties_.cBuffers == 0 || properties_.cbBuffer == 0) return VFW_E_SIZENOTSET;
  const HRESULT hr = MakePool_Locked();
  if (FAILED(hr)) return hr;
  committed_ = true;
  return S_OK;
}

HRESULT MemoryAllocator::MakePool_Locked() noexcept {
  const LONG count = properties_.cBuffers;
  const LONG stride = Stride(properties_);
  const LONG align = properties_.cbAlign;
  const SIZE_T total =
      static_cast<SIZE_T>(count) * static_cast<SIZE_T>(stride) + static_cast<SIZE_T>(align - 1);
  auto* memory = static_cast<BYTE*>(CoTaskMemAlloc(total));
  if (!memory) return E_OUTOFMEMORY;
  MediaSample* samples = new (std::nothrow) MediaSample[count];
  if (!samples) {
    CoTaskMemFree(memory);
    return E_OUTOFMEMORY;
  }
  // Moves the first buffer up so that every buffer pointer, which follows its prefix, is
  // aligned; the stride is a multiple of the alignment.
  const auto address = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t firstPointer =
      (address + properties_.cbPrefix + (align - 1)) & ~static_cast<std::uintptr_t>(align - 1);
  BYTE* first = memory + (firstPointer - address);
  for (LONG i = count; i-- > 0;) {
    samples[i].Bind(first + static_cast<SIZE_T>(i) * stride, properties_.cbBuffer);
    samples[i].nextFree_ = freeList_;
    freeList_ = &samples[i];
  }
  samples_ = samples;
  poolSize_ = count;
  memory_ = memory;
  return S_OK;
}

void MemoryAllocator::FreePool_Locked() noexcept {
  delete[] samples_;
  samples_ = nullptr;
  poolSize_ = 0;
  freeList_ = nullptr;
  CoTaskMemFree(memory_);
  memory_ = nullptr;
}

HRESULT MemoryAllocator::Decommit() noexcept {
  MutexLock hold(&lock_);
  if (!committed_) return S_OK;
  committed_ = false;
  ++decommits_;
  if (outstanding_ == 0) FreePool_Locked();
  if (waiters_ > 0) sampleReturned_.WakeAll();
  return S_OK;
}

HRESULT MemoryAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                   REFERENCE_TIME* pEndTime, DWORD dwFlags) noexcept {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  MediaSample* sample;
  {
    MutexLock hold(&lock_);
    sample = TakeFree_Locked();
  }
  if (!sample) {
    const HRESULT hr = WaitForSample(dwFlags, &sample);
    if (FAILED(hr)) return hr;
  }
  // The sample is this caller's alone from here on. Its reference on this allocator is taken
  // here and given back by its last Release; the borrower's is the first.
  AddRef();
  sample->allocator_.attach(this);
  sample->SetOwnCount(1);
  *ppBuffer = sample;
  // SetTime cannot fail: its S_OK is GetBuffer's.
  return pStartTime ? sample->SetTime(pStartTime, pEndTime) : S_OK;
}

HRESULT MemoryAllocator::WaitForSample(DWORD flags, MediaSample** sample) noexcept {
  // The state may have changed since GetBuffer gave the lock up: this is GetBuffer's answer as
  // of now, as if the call had come a moment later. lock_ is taken and given back by hand:
  // a MutexLock's destructor in this cold function would be kept out of line, and
  // ReleaseBuffer would then call that copy instead of giving the lock back inline.
  lock_.Lock();
  HRESULT hr = committed_ ? S_OK : VFW_E_NOT_COMMITTED;
  if (SUCCEEDED(hr) && !freeList_) hr = WaitForFreeSample_Locked(flags);
  if (SUCCEEDED(hr)) *sample = TakeFree_Locked();
  lock_.Unlock();
  return hr;
}

HRESULT MemoryAllocator::WaitForFreeSample_Locked(DWORD flags) noexcept {
  const ULONG decommitsAtStart = decommits_;
  for (;;) {
    if (!committed_ || decommits_ != decommitsAtStart) return VFW_E_NOT_COMMITTED;
    if (freeList_) return S_OK;
    if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
    // Counted and read under lock_, so a sample that comes back after the lock is given up
    // ends the wait, whether or not this thread sleeps by then.
    ++waiters_;
    const std::uint32_t seen = sampleReturned_.Generation();
    GetBufferWaitBegins();
    sampleReturned_.Wait(&lock_, seen);
    GetBufferWaitEnds();
    --waiters_;
  }
}

MediaSample* MemoryAllocator::LentSample_Locked(IMediaSample* sample) const noexcept {
  // Compared as addresses, never dereferenced: a foreign sample is no MediaSample. The pool's
  // samples lie in one array, so only an address at a sample's own place within it is ours.
  if (!samples_) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(sample);
  const auto first = reinterpret_cast<std::uintptr_t>(static_cast<IMediaSample*>(samples_));
  if (address < first) return nullptr;
  const std::uintptr_t index = (address - first) / sizeof(MediaSample);
  if (index >= static_cast<std::uintptr_t>(poolSize_)) return nullptr;
  MediaSample* candidate = &samples_[index];
  if (static_cast<IMediaSample*>(candidate) != sample) return nullptr;
  return candidate->lent_ ? candidate : nullptr;
}

HRESULT MemoryAllocator::ReleaseBuffer(IMediaSample* pBuffer) noexcept {
  if (!pBuffer) return E_POINTER;
  AM_MEDIA_TYPE* leftType = nullptr;
  {
    MutexLock hold(&lock_);
    MediaSample* sample = LentSample_Locked(pBuffer);
    if (!sample) return E_INVALIDARG;
    leftType = Return_Locked(sample);
  }
  FreeLeftType(leftType);
  return S_OK;
}

void MemoryAllocator::WakeOneWaiter_Locked() noexcept { sampleReturned_.Wake(1); }

void MemoryAllocator::FreeLeftType(AM_MEDIA_TYPE* type) noexcept {
  // Outside lock_: giving back the type that a sample last carried releases its pUnk, which
  // may call anywhere, this allocator included. The record is no longer the sample's.
  if (type) FreeTaskMediaType(type);
}

}  // namespace standin
