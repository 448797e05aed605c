// Deep copies of media types in task memory (see media_type_copy.h).
#include "standin/media_type_copy.h"

#include <cstring>

#include "platform/com_runtime.h"
#include "platform/result_codes.h"
#include "platform/unknown.h"

namespace standin {

HRESULT CopyMediaTypeToTaskMemory(const AM_MEDIA_TYPE& source, AM_MEDIA_TYPE** copy) noexcept {
  *copy = nullptr;
  // A size of 0 with a non-null pbFormat passes; the copy then gets no format block.
  if (source.cbFormat > 0 && !source.pbFormat) return E_POINTER;
  auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!record) return E_OUTOFMEMORY;
  *record = source;
  // The assignment above also copied the source's block pointer. Left in place when cbFormat is 0,
  // it would make FreeTaskMediaType free memory that the source still refers to.
  record->cbFormat = 0;
  record->pbFormat = nullptr;
  if (source.cbFormat > 0) {
    record->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
    if (!record->pbFormat) {
      // No reference on pUnk has been taken yet, so the record is all there is to undo.
      CoTaskMemFree(record);
      return E_OUTOFMEMORY;
    }
    std::memcpy(record->pbFormat, source.pbFormat, source.cbFormat);
    record->cbFormat = source.cbFormat;
  }
  // The copy's own reference, given back by FreeTaskMediaType.
  if (record->pUnk) record->pUnk->AddRef();
  *copy = record;
  return S_OK;
}

void FreeTaskMediaType(AM_MEDIA_TYPE* type) noexcept {
  if (!type) return;
  // Null when the type has no format block, which CoTaskMemFree ignores.
  CoTaskMemFree(type->pbFormat);
  if (type->pUnk) type->pUnk->Release();
  CoTaskMemFree(type);
}

}  // namespace standin
