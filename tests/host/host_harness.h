// What the host filter tests share: a filter held through its IBaseFilter, waits that end
// instead of hanging, and the bytes a fake pin was given.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "framework/media_type.h"
#include "platform/com_ptr.h"
#include "platform/filter_interfaces.h"
#include "tests/support/fake_pin.h"

// How long a test waits for another thread before it gives up; no correct run comes near it.
inline constexpr std::chrono::seconds kNoHang{60};

// A new filter (reference count 0) and the test's one reference to it.
template <class Filter>
struct Held {
  Held() : filter(new Filter), reference(filter->BaseFilter()) {}
  Filter* operator->() const { return filter; }
  Filter* filter;
  ComPtr<IBaseFilter> reference;
};

// Set once on one thread, awaited on another.
class Signal {
 public:
  void Set() {
    std::lock_guard<std::mutex> hold(lock_);
    set_ = true;
    changed_.notify_all();
  }
  // False when the signal did not come within kNoHang.
  bool Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kNoHang, [this] { return set_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

// Runs `work` on a thread of its own and waits for it within kNoHang. A run that does not end
// in time is a hang: the test binary aborts with a message rather than wait forever.
void FinishesInTime(const char* what, const std::function<void()>& work);

// While it lives, files of this process cannot grow past `bytes`: a write beyond fails with
// EFBIG, as a full disk fails one, and SIGXFSZ is ignored.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long previousSoft_;
  void (*previousHandler_)(int);
};

// The bytes of every sample a fake pin received, in order.
std::vector<BYTE> DeliveredBytes(const FakePin& pin);

// The byte stream type the file writer accepts.
void MakeStreamType(MediaTypeValue* type);
