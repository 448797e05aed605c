// TEMPORARY (see pending_filter_creation.h): makes nothing and says so.
#include "server/pending_filter_creation.h"

#include "platform/result_codes.h"

IUnknown* CreatePcmWrapperFilter(IUnknown*, HRESULT* result) noexcept {
  *result = E_NOTIMPL;
  return nullptr;
}
