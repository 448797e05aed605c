#include "framework/pin_enumerator.h"

#include <algorithm>
#include <utility>

#include "framework/filter_core.h"
#include "framework/pin_core.h"

PinEnumerator::PinEnumerator(FilterCore* filter, const PinEnumerator* source) noexcept
    : filter(filter), filterReference(filter->BaseFilter()) {
  if (source) {
    position = source->position;
    snapshotCount = source->snapshotCount;
    snapshotVersion = source->snapshotVersion;
    // A shorter record of returned pins only means that a pin may be handed out again.
    (void)returnedPins.AppendAll(source->returnedPins);
  } else {
    TakeSnapshot();
  }
}

PinEnumerator::~PinEnumerator() = default;

void PinEnumerator::TakeSnapshot() noexcept {
  snapshotVersion = filter->PinVersion();
  snapshotCount = filter->PinCount();
}

bool PinEnumerator::InSync() noexcept { return filter->PinVersion() == snapshotVersion; }

HRESULT PinEnumerator::Next(ULONG requested, IPin** pins, ULONG* fetched) noexcept {
  if (!pins) return E_POINTER;
  if (fetched) {
    *fetched = 0;
  } else if (requested > 1) {
    return E_INVALIDARG;
  }
  if (!InSync()) {
    // The pin set changed: start over without reporting it. returnedPins stays, so the pins
    // handed out before are not handed out again.
    TakeSnapshot();
    position = 0;
  }
  const LONG remaining = snapshotCount - position;
  ULONG wanted = remaining > 0 ? std::min(requested, static_cast<ULONG>(remaining)) : 0;
  if (wanted == 0) return S_FALSE;

  ULONG count = 0;
  ULONG recorded = 0;  // nodes this call appended to returnedPins, the list's last ones
  while (position != snapshotCount) {
    PinCore* pin = filter->PinAt(position++);
    if (!pin) {
      // The call hands out nothing after all (its fetched count stays 0): the pins it wrote
      // are given back, their slots nulled, and they no longer count as handed out.
      for (ULONG i = 0; i < count; ++i) std::exchange(pins[i], nullptr)->Release();
      while (recorded-- > 0) returnedPins.RemoveLast();
      return VFW_E_ENUM_OUT_OF_SYNC;
    }
    if (returnedPins.Contains(pin)) continue;
    pins[count] = pin->PinInterface();
    pins[count]->AddRef();
    // A pin missing from the record may only be handed out again later.
    if (returnedPins.Append(pin)) ++recorded;
    ++count;
    if (--wanted == 0) break;
  }
  if (fetched) *fetched = count;
  return count == requested ? S_OK : S_FALSE;
}

HRESULT PinEnumerator::Skip(ULONG count) noexcept {
  if (!InSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  if (count > static_cast<ULONG>(snapshotCount - position)) return S_FALSE;
  position += static_cast<LONG>(count);
  return S_OK;
}

HRESULT PinEnumerator::Reset() noexcept {
  TakeSnapshot();
  position = 0;
  returnedPins.Clear();
  return S_OK;
}

HRESULT PinEnumerator::Clone(IEnumPins** out) noexcept {
  if (!out) return E_POINTER;
  if (!InSync()) {
    *out = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  *out = new (std::nothrow) PinEnumerator(filter, this);
  return *out ? S_OK : E_OUTOFMEMORY;
}
