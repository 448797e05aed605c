#include <gtest/gtest.h>

#include <functional>

#include "framework/object_identity.h"
#include "platform/com_ptr.h"
#include "platform/guids.h"
#include "tests/support/interlocked_hook.h"

namespace {

constexpr IID IID_ITestThing = MakeGuid("2B5E1A7C-9D4F-4E3B-8A61-0C7D5E9F1B23");

struct ITestThing : IUnknown {
  INTERFACE_METHOD(int) Value() = 0;

 protected:
  ~ITestThing() = default;
};

class Thing final : public InnerUnknown, public InterfacePart<Thing, ITestThing> {
 public:
  Thing(IUnknown* outer, int* destructions, std::function<void(Thing*)> duringDestruction = {})
      : InnerUnknown("thing", outer),
        destructions_(destructions),
        duringDestruction_(std::move(duringDestruction)) {}
  ~Thing() override {
    ++*destructions_;
    if (duringDestruction_) duringDestruction_(this);
  }

  HRESULT InnerQueryInterface(REFIID iid, void** out) noexcept override {
    if (IUnknown* part = FindOffered({{&IID_ITestThing, Part()}}, iid))
      return HandOutInterface(part, out);
    return InnerUnknown::InnerQueryInterface(iid, out);
  }
  int STDMETHODCALLTYPE Value() noexcept override { return 42; }

  ITestThing* Part() { return this; }
  LONG Count() const { return refCount.Load(); }
  // The count's storage (AtomicCount is exactly one LONG), where a test hooks its decrement.
  const volatile LONG* CountAddress() const {
    return reinterpret_cast<const volatile LONG*>(&refCount);
  }

 private:
  int* destructions_;
  std::function<void(Thing*)> duringDestruction_;
};

// An outer object that aggregates a Thing: it answers IUnknown itself and hands every other
// identifier to the inner object's non-delegating IUnknown.
class Outer final : public IUnknown {
 public:
  explicit Outer(int* destructions) : inner_(new Thing(this, destructions)) {
    inner_->InnerAddRef();
  }
  ~Outer() { inner_->InnerRelease(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (IsEqualGUID(iid, IID_IUnknown)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    return inner_->NonDelegatingUnknown()->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return --count_; }

  Thing* inner_;
  ULONG count_ = 0;
};

TEST(ObjectIdentity, CountsReferencesAndDestroysOnceAtZero) {
  int destructions = 0;
  const LONG liveBefore = LiveObjectCount.Load();
  auto* thing = new Thing(nullptr, &destructions);
  EXPECT_EQ(thing->Count(), 0);
  EXPECT_EQ(LiveObjectCount.Load(), liveBefore + 1);

  EXPECT_EQ(thing->InnerAddRef(), 1u);
  for (int i = 0; i < 4; ++i) thing->InnerAddRef();
  EXPECT_EQ(thing->InnerAddRef(), 6u);  // from 5
  EXPECT_EQ(thing->InnerRelease(), 5u);
  for (int i = 0; i < 4; ++i) thing->InnerRelease();
  EXPECT_EQ(destructions, 0);
  EXPECT_EQ(thing->InnerRelease(), 0u);
  EXPECT_EQ(destructions, 1);
  EXPECT_EQ(LiveObjectCount.Load(), liveBefore);
}

// Two threads hold the last two references. Another thread's call, run between this thread's
// decrement and the return of its Release, is what such a thread could do at that moment.
TEST(ObjectIdentity, ReleaseReportsTheCountItsOwnDecrementLeft) {
  int destructions = 0;
  auto* thing = new Thing(nullptr, &destructions);
  thing->InnerAddRef();
  thing->InnerAddRef();
  AfterNextDecrement(thing->CountAddress(), [thing] { thing->InnerAddRef(); });
  EXPECT_EQ(thing->InnerRelease(), 1u);  // not the 2 that the other thread's AddRef made
  EXPECT_EQ(thing->Count(), 2);
  thing->InnerRelease();
  thing->InnerRelease();
  EXPECT_EQ(destructions, 1);
}

TEST(ObjectIdentity, ReleaseDoesNotReadAnObjectThatAnotherReleaseDestroyed) {
  int destructions = 0;
  auto* thing = new Thing(nullptr, &destructions);
  thing->InnerAddRef();
  thing->InnerAddRef();
  // The other reference goes, and the object with it, before this Release returns: it must not
  // look at the object again (AddressSanitizer reports the read of freed memory).
  AfterNextDecrement(thing->CountAddress(), [thing] { thing->InnerRelease(); });
  EXPECT_EQ(thing->InnerRelease(), 1u);
  EXPECT_EQ(destructions, 1);
}

TEST(ObjectIdentity, DestructorMayReferenceItsOwnObject) {
  int destructions = 0;
  auto* thing = new Thing(nullptr, &destructions, [](Thing* self) {
    ComPtr<ITestThing> again;
    EXPECT_EQ(self->InnerQueryInterface(IID_ITestThing, again.put_void()), S_OK);
    again.reset();
    self->InnerAddRef();
    self->InnerRelease();
  });
  thing->InnerAddRef();
  thing->InnerRelease();
  EXPECT_EQ(destructions, 1);
}

TEST(ObjectIdentity, LookupFollowsTheRule) {
  int destructions = 0;
  auto* thing = new Thing(nullptr, &destructions);
  thing->InnerAddRef();

  EXPECT_EQ(thing->InnerQueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(thing->InnerQueryInterface(IID_IPin, nullptr), E_POINTER);
  void* out = &destructions;
  EXPECT_EQ(thing->InnerQueryInterface(IID_IPin, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  {
    ComPtr<ITestThing> part;
    ASSERT_EQ(thing->InnerQueryInterface(IID_ITestThing, part.put_void()), S_OK);
    EXPECT_EQ(thing->Count(), 2);
    EXPECT_EQ(part->Value(), 42);
    // Without an outer object, the part's lookup for IUnknown is the object itself.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(part->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    EXPECT_EQ(identity.get(), thing->NonDelegatingUnknown());
  }
  EXPECT_EQ(thing->Count(), 1);
  thing->InnerRelease();
  EXPECT_EQ(destructions, 1);
}

TEST(ObjectIdentity, AggregatedObjectAnswersForItsOuterObject) {
  int destructions = 0;
  {
    Outer outer(&destructions);
    ComPtr<ITestThing> part;
    ASSERT_EQ(outer.QueryInterface(IID_ITestThing, part.put_void()), S_OK);
    // The reference went to the outer object, not to the inner one.
    EXPECT_EQ(outer.count_, 1u);
    EXPECT_EQ(outer.inner_->Count(), 1);

    ComPtr<IUnknown> identity;
    ASSERT_EQ(part->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));

    void* inner = nullptr;
    ASSERT_EQ(outer.inner_->InnerQueryInterface(IID_IUnknown, &inner), S_OK);
    EXPECT_EQ(inner, outer.inner_->NonDelegatingUnknown());
    outer.inner_->InnerRelease();
  }
  EXPECT_EQ(destructions, 1);
}

TEST(ObjectIdentity, HandOutInterfaceNeedsSomewhereToPutIt) {
  int destructions = 0;
  auto* thing = new Thing(nullptr, &destructions);
  thing->InnerAddRef();
  EXPECT_EQ(HandOutInterface(thing->Part(), nullptr), E_POINTER);
  EXPECT_EQ(thing->Count(), 1);
  thing->InnerRelease();
}

}  // namespace
