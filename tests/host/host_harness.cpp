/*
 * Counts open descriptors for the leak check and gives the host tests their shared helpers. The
 * probe is registered while statics are initialized, before any test body runs. The other
 * functions stand alone: one bounds a piece of work in time, one pair lowers and restores the
 * process's file size limit, and two deal with a fake pin's samples and a media type.
 */
#include "tests/host/host_harness.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/guids.h"
#include "tests/support/leak_probes.h"

namespace {

// The host filters open files: each test must close every descriptor it caused to be opened.
const bool registered = [] {
  AddLeakProbe("open file descriptors", [] {
    LONG count = 0;
    // The iterator's own descriptor is counted too, one extra in each reading, so comparing two
    // readings still works.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      ++count;
    return count;
  });
  return true;
}();

}  // namespace

void FinishesInTime(const char* what, const std::function<void()>& work) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&] {
    work();
    done.set_value();
  });
  // A stuck thread cannot be cancelled and still refers to this frame, so the function cannot
  // return without it.
  if (finished.wait_for(kNoHang) != std::future_status::ready) {
    std::fprintf(stderr, "HANG: %s did not finish within %lld s\n", what,
                 static_cast<long long>(kNoHang.count()));
    std::fflush(stderr);
    std::abort();
  }
  runner.join();
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  rlimit limit{};
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  previousSoft_ = limit.rlim_cur;
  // The default action of SIGXFSZ ends the process, so it is ignored before the limit drops.
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit changes; the hard limit stays, which lets the destructor raise the soft
  // one again without privileges.
  limit.rlim_cur = bytes;
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = previousSoft_;
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::signal(SIGXFSZ, previousHandler_);
}

std::vector<BYTE> DeliveredBytes(const FakePin& pin) {
  std::vector<BYTE> bytes;
  for (const DeliveredSample& sample : pin.delivered)
    bytes.insert(bytes.end(), sample.data.begin(), sample.data.end());
  return bytes;
}

void MakeStreamType(MediaTypeValue* type) {
  type->PutMajorType(MEDIATYPE_Stream);
  type->PutSubtype(GUID_NULL);
}
