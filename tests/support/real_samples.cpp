/*
 * Hands tests samples from the framework's default allocator, filled with the bytes they ask for.
 * The constructor sets the pool's buffer count and size and then commits it, which has to come
 * before the first GetBuffer; the destructor decommits. Make and MakeWaiting share Fill and differ
 * in what happens when every buffer is in use.
 */
#include "tests/support/real_samples.h"

#include <gtest/gtest.h>

#include <cstring>

#include "framework/default_allocator.h"

SamplePool::SamplePool(LONG count, LONG size) {
  EXPECT_EQ(MakeDefaultAllocator(allocator_.put()), S_OK);
  ALLOCATOR_PROPERTIES request{count, size, 1, 0};
  ALLOCATOR_PROPERTIES granted{};
  EXPECT_EQ(allocator_->SetProperties(&request, &granted), S_OK);
  EXPECT_EQ(allocator_->Commit(), S_OK);
}

SamplePool::~SamplePool() { allocator_->Decommit(); }

ComPtr<IMediaSample> SamplePool::Make(const std::vector<BYTE>& data, std::optional<Times> times,
                                      bool syncPoint) {
  // With this flag an exhausted pool fails at once: the expectation in Fill reports it and the
  // caller gets a null pointer.
  return Fill(AM_GBF_NOWAIT, data, times, syncPoint);
}

ComPtr<IMediaSample> SamplePool::MakeWaiting(const std::vector<BYTE>& data) {
  // Without the flag GetBuffer blocks until a sample comes back to the pool.
  return Fill(0, data, {}, true);
}

ComPtr<IMediaSample> SamplePool::Fill(DWORD flags, const std::vector<BYTE>& data,
                                      std::optional<Times> times, bool syncPoint) {
  ComPtr<IMediaSample> sample;
  EXPECT_EQ(allocator_->GetBuffer(sample.put(), nullptr, nullptr, flags), S_OK);
  if (!sample) return sample;
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  EXPECT_EQ(sample->SetActualDataLength(static_cast<LONG>(data.size())), S_OK);
  if (times) {
    Times copy = *times;
    sample->SetTime(&copy.start, &copy.stop);
  }
  sample->SetSyncPoint(syncPoint ? TRUE : FALSE);
  return sample;
}
