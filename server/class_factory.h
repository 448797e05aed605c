// ClassFactory: the IClassFactory that DllGetClassObject hands out, one new object per call,
// bound to one row of FactoryTable. It counts itself among the module's live objects, so the
// module stays loaded while a factory exists.
//
// Any thread may call it; it takes no lock. Its reference count and the server lock count
// change atomically.
#pragma once

#include "framework/atomic_count.h"
#include "framework/object_identity.h"
#include "platform/unknown.h"
#include "server/factory_table.h"

class ClassFactory final : public IClassFactory, public CountedObject {
 public:
  // `entry` outlives the factory (a row of FactoryTable, or a test's row). The count starts at
  // 0: the creator takes the first reference.
  explicit ClassFactory(const FactoryEntry* entry) noexcept;

  // IID_IUnknown and IID_IClassFactory give the factory itself.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  // The Release that brings the count to 0 destroys the factory and returns 0.
  ULONG STDMETHODCALLTYPE Release() noexcept override;

  // Makes an object with the row's creation function. Aggregated (outer not null), only
  // IID_IUnknown may be asked for, and the object's non-delegating interface is handed out.
  // On success the caller holds the object's only reference.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                           void** out) noexcept override;
  // Adds a lock (non-zero flag) or gives one back (zero); always S_OK.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override;

 private:
  ~ClassFactory() = default;

  const FactoryEntry* const entry;  // not owned; fixed
  AtomicCount refCount{0};
};
