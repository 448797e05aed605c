// Samples from the stand-in's real memory allocator, filled as a test needs them.
#pragma once

#include <optional>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/sample_interfaces.h"

class SamplePool {
 public:
  // A committed allocator of `count` buffers of `size` bytes.
  SamplePool(LONG count, LONG size);
  ~SamplePool();

  IMemAllocator* allocator() const { return allocator_.get(); }

  struct Times {
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
  };
  // A sample holding `data`, with times when given, a sync point when asked.
  ComPtr<IMediaSample> Make(const std::vector<BYTE>& data, std::optional<Times> times = {},
                            bool syncPoint = true);
  // The same, a sync point without times, waiting for a buffer to come back when all are out
  // (to a receiver that holds samples for a while).
  ComPtr<IMediaSample> MakeWaiting(const std::vector<BYTE>& data);

 private:
  ComPtr<IMediaSample> Fill(DWORD flags, const std::vector<BYTE>& data, std::optional<Times> times,
                            bool syncPoint);

  ComPtr<IMemAllocator> allocator_;
};
