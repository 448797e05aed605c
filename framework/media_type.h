// MediaTypeValue, the framework's owning value of the platform's media type record, and the
// free-standing operations on plain AM_MEDIA_TYPE records that belong to callers.
//
// Ownership rules, kept by every operation:
// 1. The format block belongs to the record exactly while cbFormat is not 0; it lives in task
//    memory (CoTaskMemAlloc / CoTaskMemFree). With cbFormat 0, pbFormat is never freed, and
//    a copy carries the same pointer over.
// 2. A non-null pUnk is a counted reference held by the record.
// 3. With cbFormat not 0, pbFormat points to cbFormat readable bytes.
// A value has no lock: the object that holds one guards it.
#pragma once

#include <type_traits>

#include "platform/records.h"
#include "platform/result_codes.h"

// Sets every field to its default (GUID_NULL types, fixed-size samples of size 1, no temporal
// compression, no format block, no pUnk). Releases nothing: for fresh storage or an
// out-record that holds nothing.
void ResetMediaTypeRecord(AM_MEDIA_TYPE* record) noexcept;

// Deep copy over a destination whose contents are overwritten without being released. When
// the format block cannot be allocated, the copy has cbFormat 0 and no block; it still holds
// its own reference to pUnk. Reports nothing: see CopyMediaTypeOut.
void CloneMediaTypeRecord(AM_MEDIA_TYPE* destination, const AM_MEDIA_TYPE* source) noexcept;

// Frees an owned format block and releases pUnk; other fields stay. Safe to repeat.
void ClearMediaTypeRecord(AM_MEDIA_TYPE* record) noexcept;

// Gives back a record that was allocated with CoTaskMemAlloc (as enumerators and samples hand
// them out): clears it and frees it. Null is allowed.
void DisposeMediaTypeRecord(AM_MEDIA_TYPE* record) noexcept;

// A copy for a caller that must not receive a partial one: clones, and when the format block
// could not be copied, leaves the destination holding nothing (default fields) and returns
// E_OUTOFMEMORY.
HRESULT CopyMediaTypeOut(AM_MEDIA_TYPE* destination, const AM_MEDIA_TYPE& source) noexcept;

// HasWildcards and FitsPattern of MediaTypeValue, for plain records (a caller's or a peer's).
bool TypeHasWildcards(const AM_MEDIA_TYPE& type) noexcept;
bool TypeFitsPattern(const AM_MEDIA_TYPE& candidate, const AM_MEDIA_TYPE& pattern) noexcept;

class MediaTypeValue : public AM_MEDIA_TYPE {
 public:
  MediaTypeValue() noexcept { ResetMediaTypeRecord(this); }
  ~MediaTypeValue() { ClearMediaTypeRecord(this); }
  MediaTypeValue(const MediaTypeValue&) = delete;
  MediaTypeValue& operator=(const MediaTypeValue&) = delete;

  // Replaces the value with a deep copy of source (nothing happens when source is this value).
  MediaTypeValue& Assign(const AM_MEDIA_TYPE& source) noexcept;

  // Same major type, subtype, format type, format length and format bytes. Sample size and
  // flags, pUnk and the address of the format block are not compared.
  bool Equals(const AM_MEDIA_TYPE& other) const noexcept;

  void PutMajorType(REFGUID type) noexcept { majortype = type; }
  void PutSubtype(REFGUID type) noexcept { subtype = type; }

  // A major type or format type of GUID_NULL; the subtype is not consulted.
  bool HasWildcards() const noexcept { return TypeHasWildcards(*this); }

  // One-sided partial match of this value (the candidate) against a pattern: GUID_NULL in the
  // pattern matches anything, GUID_NULL in the candidate only GUID_NULL. A pattern without a
  // format type accepts any format; one with a format type needs the same format block.
  bool FitsPattern(const AM_MEDIA_TYPE& pattern) const noexcept {
    return TypeFitsPattern(*this, pattern);
  }

  // Hands the whole value over to a record without copying (its previous contents are
  // overwritten without being released); the value is left owning nothing.
  void DetachInto(AM_MEDIA_TYPE* receiving) noexcept;
};

static_assert(sizeof(MediaTypeValue) == sizeof(AM_MEDIA_TYPE));
static_assert(std::is_standard_layout_v<MediaTypeValue>);
