#include "framework/media_type_enumerator.h"

#include <algorithm>
#include <limits>

#include "framework/media_type.h"
#include "framework/pin_core.h"
#include "platform/com_runtime.h"

namespace {

constexpr LONG kLastPosition = std::numeric_limits<LONG>::max();

}  // namespace

MediaTypeEnumerator::MediaTypeEnumerator(PinCore* pin, const MediaTypeEnumerator* source) noexcept
    : pin(pin), pinReference(pin->PinInterface()) {
  if (source) {
    position = source->position;
    snapshotVersion = source->snapshotVersion;
  } else {
    snapshotVersion = pin->TypeVersion();
  }
}

MediaTypeEnumerator::~MediaTypeEnumerator() = default;

bool MediaTypeEnumerator::InSync() noexcept { return pin->TypeVersion() == snapshotVersion; }

HRESULT MediaTypeEnumerator::Next(ULONG requested, AM_MEDIA_TYPE** types,
                                  ULONG* fetched) noexcept {
  if (!types) return E_POINTER;
  if (!InSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  if (fetched) {
    *fetched = 0;
  } else if (requested > 1) {
    return E_INVALIDARG;
  }
  ULONG count = 0;
  ULONG remaining = requested;
  // The last position there is (where a saturated Skip leaves it) is past every list: it is
  // neither asked for nor moved on from.
  while (remaining != 0 && position != kLastPosition) {
    MediaTypeValue value;
    // The position moves on also for an index that yields no type or no record.
    if (pin->PreferredType(position++, &value) != S_OK) break;
    types[count] = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!types[count]) break;
    value.DetachInto(types[count]);
    ++count;
    --remaining;
  }
  if (fetched) *fetched = count;
  return remaining == 0 ? S_OK : S_FALSE;
}

HRESULT MediaTypeEnumerator::Skip(ULONG count) noexcept {
  if (count == 0) return S_OK;
  if (!InSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Saturates rather than wrapping: a huge count leaves the position past every type.
  position = static_cast<LONG>(std::min<LONGLONG>(LONGLONG{position} + count, kLastPosition));
  MediaTypeValue probe;
  return pin->PreferredType(position - 1, &probe) == S_OK ? S_OK : S_FALSE;
}

HRESULT MediaTypeEnumerator::Reset() noexcept {
  position = 0;
  snapshotVersion = pin->TypeVersion();
  return S_OK;
}

HRESULT MediaTypeEnumerator::Clone(IEnumMediaTypes** out) noexcept {
  if (!out) return E_POINTER;
  if (!InSync()) {
    *out = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  *out = new (std::nothrow) MediaTypeEnumerator(pin, this);
  return *out ? S_OK : E_OUTOFMEMORY;
}
