// CoCreateInstance: the stand-in's own classes from the class table, after any failure that a
// test injected for the class. The class context is not consulted: every class is in-process.
#include "standin/create_instance.h"

#include <mutex>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/result_codes.h"
#include "standin/class_table.h"

namespace standin {
namespace {

struct InjectedFailure {
  CLSID clsid;
  HRESULT result;
};

std::mutex failuresLock;
std::vector<InjectedFailure> failures;  // guarded by failuresLock

bool InjectedFailureFor(REFCLSID clsid, HRESULT* result) noexcept {
  std::lock_guard<std::mutex> hold(failuresLock);
  for (const InjectedFailure& failure : failures) {
    if (failure.clsid == clsid) {
      *result = failure.result;
      return true;
    }
  }
  return false;
}

}  // namespace

// Test-only; should the vector fail to grow, the process ends (noexcept), which a test run
// reports plainly.
void SetCreateInstanceFailure(REFCLSID clsid, HRESULT result) noexcept {
  std::lock_guard<std::mutex> hold(failuresLock);
  for (InjectedFailure& failure : failures) {
    if (failure.clsid == clsid) {
      failure.result = result;
      return;
    }
  }
  failures.push_back({clsid, result});
}

void ClearCreateInstanceFailures() noexcept {
  std::lock_guard<std::mutex> hold(failuresLock);
  failures.clear();
}

}  // namespace standin

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD /*dwClsContext*/,
                                REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  HRESULT injected = S_OK;
  if (standin::InjectedFailureFor(rclsid, &injected)) return injected;
  const standin::StandinClass* row = standin::FindStandinClass(rclsid);
  if (!row) return REGDB_E_CLASSNOTREG;
  ComPtr<IUnknown> object;
  const HRESULT hr = row->create(pUnkOuter, object.put());
  if (FAILED(hr)) return hr;
  // The creation reference goes with `object`; a refused interface destroys the new object.
  return object->QueryInterface(riid, ppv);
}
