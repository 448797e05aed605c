// Injected registry failures (see registry_faults.h).
#include "standin/registry_faults.h"

#include <string>
#include <vector>

#include "platform/thread_annotations.h"
#include "standin/mutex.h"

namespace standin {
namespace {

// Keeps the registry failures waiting to be injected: one countdown over counted calls and a list
// tied to key paths. RegistrySession::Begin takes from the first through ThisRegistryCallFails,
// and RegistrySession::Addressed from the second through RegistryKeyFails. Functions that touch
// this state hold faultsLock throughout, so two threads cannot both take one failure.
struct KeyFailure {
  std::string path;
  LONG error;
};

Mutex faultsLock;
LONG callCountdown GUARDED_BY(faultsLock) = 0;  // 0: none pending
LONG callError GUARDED_BY(faultsLock) = 0;
std::vector<KeyFailure> keyFailures GUARDED_BY(faultsLock);  // in the order they were set

bool SamePath(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void FailRegistryCall(LONG nth, LONG error) noexcept {
  MutexLock hold(&faultsLock);
  callCountdown = nth > 0 ? nth : 0;
  callError = error;
}

LONG RegistryCallCountdown() noexcept {
  MutexLock hold(&faultsLock);
  return callCountdown;
}

// Test-only; should the vector fail to grow, the process ends (noexcept), which a test run
// reports plainly.
void FailRegistryCallOnKey(const char* path, LONG error) noexcept {
  MutexLock hold(&faultsLock);
  keyFailures.push_back({path ? path : "", error});
}

void ClearRegistryFailures() noexcept {
  MutexLock hold(&faultsLock);
  callCountdown = 0;
  keyFailures.clear();
}

bool ThisRegistryCallFails(LONG* error) noexcept {
  MutexLock hold(&faultsLock);
  // With a countdown of 2 the first call lowers it to 1 and passes, and the second reaches 0 and
  // fails. Testing for 0 first keeps it from going negative.
  if (callCountdown == 0 || --callCountdown != 0) return false;
  *error = callError;
  return true;
}

bool RegistryKeyFails(std::string_view path, LONG* error) noexcept {
  MutexLock hold(&faultsLock);
  for (auto it = keyFailures.begin(); it != keyFailures.end(); ++it) {
    if (SamePath(it->path, path)) {
      *error = it->error;
      // Only the first match goes, so two failures set for one path fire in the order they were
      // set.
      keyFailures.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace standin
