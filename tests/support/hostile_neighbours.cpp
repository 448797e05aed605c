/*
 * Makes callbacks that stand in for a pin's receive behaviour, and lets the test steer them from
 * another thread. They capture `this`, so the gate or hoarder must outlive them.
 */
#include "tests/support/hostile_neighbours.h"

#include <thread>
#include <utility>

std::function<HRESULT(IMediaSample*)> ReceiveGate::Blocking(HRESULT result) {
  return [this, result](IMediaSample*) {
    std::unique_lock<std::mutex> hold(lock_);
    ++entered_;
    changed_.notify_all();
    // open_ is never reset, so calls that arrive after Open pass without waiting.
    changed_.wait_for(hold, patience_, [this] { return open_; });
    return result;
  };
}

bool ReceiveGate::WaitForEntries(int count) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, patience_, [&] { return entered_ >= count; });
}

void ReceiveGate::Open() {
  std::lock_guard<std::mutex> hold(lock_);
  open_ = true;
  changed_.notify_all();
}

std::function<HRESULT(IMediaSample*)> SampleHoarder::Keeping() {
  return [this](IMediaSample* sample) {
    std::lock_guard<std::mutex> hold(lock_);
    held_.emplace_back(sample);
    return S_OK;
  };
}

std::size_t SampleHoarder::Held() {
  std::lock_guard<std::mutex> hold(lock_);
  return held_.size();
}

void SampleHoarder::ReleaseFromAnotherThread() {
  std::vector<ComPtr<IMediaSample>> going;
  {
    std::lock_guard<std::mutex> hold(lock_);
    going.swap(held_);
  }
  // Moved rather than copied, so no reference stays behind on the calling thread; the releases run
  // without lock_ held.
  std::thread releaser([samples = std::move(going)]() mutable { samples.clear(); });
  releaser.join();
}
