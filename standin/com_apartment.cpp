// CoInitialize, CoInitializeEx and CoUninitialize: a per-thread count of initialisations.
//
// The first successful call of a thread answers S_OK and fixes the thread's apartment kind
// (single-threaded for CoInitialize and COINIT_APARTMENTTHREADED, multithreaded otherwise);
// each further call of the same kind answers S_FALSE and counts too, so that every success
// needs its CoUninitialize. A call of the other kind while the thread is initialised answers
// RPC_E_CHANGED_MODE and counts nothing. A CoUninitialize with nothing to balance changes
// nothing. Creating objects does not require an apartment: CoCreateInstance works on any
// thread.
#include "standin/com_apartment.h"

#include "platform/com_runtime.h"
#include "platform/result_codes.h"

namespace {

struct Apartment {
  LONG depth = 0;
  DWORD kind = 0;  // the kind bit of the first successful call's flags
};

thread_local Apartment apartment;

}  // namespace

namespace standin {

LONG ApartmentDepth() noexcept { return apartment.depth; }

}  // namespace standin

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit) {
  if (reserved) return E_INVALIDARG;
  // The other flags tune the platform's apartments and change nothing here.
  const DWORD kind = coInit & COINIT_APARTMENTTHREADED;
  if (apartment.depth > 0) {
    if (apartment.kind != kind) return RPC_E_CHANGED_MODE;
    ++apartment.depth;
    return S_FALSE;
  }
  apartment.depth = 1;
  apartment.kind = kind;
  return S_OK;
}

HRESULT WINAPI CoInitialize(LPVOID reserved) {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void WINAPI CoUninitialize() {
  if (apartment.depth > 0) --apartment.depth;
}
