/*
 * Copies, compares and frees media type records that own a format block and a pUnk reference.
 * CloneMediaTypeRecord does the deep copy for both CopyMediaTypeOut and Assign, and
 * ClearMediaTypeRecord does the releasing for disposal, Assign and the failed-copy path. A failed
 * block allocation shows only as a cbFormat of 0, which CopyMediaTypeOut turns into an error and
 * Assign leaves in the value unreported.
 */
#include "framework/media_type.h"

#include <cstring>

#include "platform/com_runtime.h"
#include "platform/guids.h"

namespace {

bool SameFormatBlocks(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) noexcept {
  if (a.cbFormat != b.cbFormat) return false;
  return a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

}  // namespace

void ResetMediaTypeRecord(AM_MEDIA_TYPE* record) noexcept {
  record->majortype = GUID_NULL;
  record->subtype = GUID_NULL;
  record->bFixedSizeSamples = TRUE;
  record->bTemporalCompression = FALSE;
  record->lSampleSize = 1;
  record->formattype = GUID_NULL;
  record->pUnk = nullptr;
  record->cbFormat = 0;
  record->pbFormat = nullptr;
}

void CloneMediaTypeRecord(AM_MEDIA_TYPE* destination, const AM_MEDIA_TYPE* source) noexcept {
  *destination = *source;
  if (source->cbFormat != 0) {
    // The struct assignment left both records pointing at one block; without its own, each would
    // free the same memory.
    destination->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (destination->pbFormat) {
      std::memcpy(destination->pbFormat, source->pbFormat, source->cbFormat);
    } else {
      destination->cbFormat = 0;
    }
  }
  if (destination->pUnk) destination->pUnk->AddRef();
}

void ClearMediaTypeRecord(AM_MEDIA_TYPE* record) noexcept {
  if (record->cbFormat != 0) {
    CoTaskMemFree(record->pbFormat);
    record->cbFormat = 0;
    record->pbFormat = nullptr;
  }
  if (record->pUnk) {
    record->pUnk->Release();
    record->pUnk = nullptr;
  }
}

void DisposeMediaTypeRecord(AM_MEDIA_TYPE* record) noexcept {
  if (!record) return;
  ClearMediaTypeRecord(record);
  CoTaskMemFree(record);
}

HRESULT CopyMediaTypeOut(AM_MEDIA_TYPE* destination, const AM_MEDIA_TYPE& source) noexcept {
  CloneMediaTypeRecord(destination, &source);
  // A changed length is the sign of a failed allocation: 88 against 0 fails, while 0 against 0 is
  // a complete copy.
  if (destination->cbFormat == source.cbFormat) return S_OK;
  // Must precede the reset, which would overwrite the pUnk reference the clone took without
  // releasing it.
  ClearMediaTypeRecord(destination);
  ResetMediaTypeRecord(destination);
  return E_OUTOFMEMORY;
}

MediaTypeValue& MediaTypeValue::Assign(const AM_MEDIA_TYPE& source) noexcept {
  // On self-assignment, clearing would free the block before it could be copied.
  if (&source != this) {
    ClearMediaTypeRecord(this);
    CloneMediaTypeRecord(this, &source);
  }
  return *this;
}

bool MediaTypeValue::Equals(const AM_MEDIA_TYPE& other) const noexcept {
  return IsEqualGUID(majortype, other.majortype) && IsEqualGUID(subtype, other.subtype) &&
         IsEqualGUID(formattype, other.formattype) && SameFormatBlocks(*this, other);
}

bool TypeHasWildcards(const AM_MEDIA_TYPE& type) noexcept {
  return IsEqualGUID(type.majortype, GUID_NULL) || IsEqualGUID(type.formattype, GUID_NULL);
}

bool TypeFitsPattern(const AM_MEDIA_TYPE& candidate, const AM_MEDIA_TYPE& pattern) noexcept {
  if (!IsEqualGUID(pattern.majortype, GUID_NULL) &&
      !IsEqualGUID(pattern.majortype, candidate.majortype))
    return false;
  if (!IsEqualGUID(pattern.subtype, GUID_NULL) && !IsEqualGUID(pattern.subtype, candidate.subtype))
    return false;
  // Format blocks are compared only when the pattern names a format type.
  if (IsEqualGUID(pattern.formattype, GUID_NULL)) return true;
  return IsEqualGUID(pattern.formattype, candidate.formattype) &&
         SameFormatBlocks(candidate, pattern);
}

void MediaTypeValue::DetachInto(AM_MEDIA_TYPE* receiving) noexcept {
  *receiving = *this;
  // The receiver now owns the block and the reference; kept here, the destructor would release
  // them again.
  pUnk = nullptr;
  cbFormat = 0;
  pbFormat = nullptr;
}
