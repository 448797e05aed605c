// Downstream behaviours that break a filter's expectations, to hand to a FakePin's onReceive:
// a pin that blocks inside Receive until the test lets it go, and one that keeps every sample
// it is given and releases them later, from a thread of its own. Both are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/sample_interfaces.h"

// Blocks every Receive it is asked for until Open; a wait is bounded by `patience`, after which
// the Receive goes on (and the test, which did not open it in time, has failed by itself).
class ReceiveGate {
 public:
  explicit ReceiveGate(std::chrono::milliseconds patience = std::chrono::seconds(30))
      : patience_(patience) {}
  // For FakePin::onReceive: counts the entry, waits for Open, answers `result`.
  std::function<HRESULT(IMediaSample*)> Blocking(HRESULT result = S_OK);
  // Waits (bounded) until `count` Receives have entered; whether they did.
  bool WaitForEntries(int count);
  void Open();

 private:
  const std::chrono::milliseconds patience_;
  std::mutex lock_;
  std::condition_variable changed_;  // notified under lock_ on entry and on Open
  int entered_ = 0;                  // guarded by lock_
  bool open_ = false;                // guarded by lock_
};

// Keeps a reference on every sample it is given, as a downstream filter that queues its input
// would, and lets them go when told: on the calling thread or on a thread of its own.
class SampleHoarder {
 public:
  // For FakePin::onReceive: keeps the sample and answers S_OK.
  std::function<HRESULT(IMediaSample*)> Keeping();
  std::size_t Held();
  // Releases every sample held, on a new thread, and waits for that thread.
  void ReleaseFromAnotherThread();

 private:
  std::mutex lock_;
  std::vector<ComPtr<IMediaSample>> held_;  // guarded by lock_
};
