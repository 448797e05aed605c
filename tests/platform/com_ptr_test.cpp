// The counted-reference holder: who takes and who gives back each reference, and in which order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/guids.h"
#include "tests/support/fake_objects.h"

namespace {

using Journal = std::vector<std::string>;
using testing::ElementsAre;
using testing::IsEmpty;

// The new reference comes before the old one goes: the new object may be alive only through
// the old one (a pin reached through its filter), and giving the old one back first could
// destroy the very object being installed.
TEST(ComPtr, AssignmentTakesTheNewReferenceBeforeGivingBackTheOld) {
  Journal journal;
  CountingUnknown held("old", &journal);
  CountingUnknown fresh("new", &journal);
  ComPtr<IUnknown> holder(&held);
  ComPtr<IUnknown> other(&fresh);

  journal.clear();
  holder = other;  // from another holder
  EXPECT_THAT(journal, ElementsAre("new AddRef 2", "old Release 0"));

  journal.clear();
  holder.assign(&held);  // from a plain pointer
  EXPECT_THAT(journal, ElementsAre("old AddRef 1", "new Release 1"));

  journal.clear();
  holder = std::move(other);  // a move takes the other holder's reference over: no AddRef
  EXPECT_THAT(journal, ElementsAre("old Release 0"));
  EXPECT_FALSE(other);
  EXPECT_EQ(holder.get(), &fresh);

  holder = nullptr;
  EXPECT_EQ(fresh.RefCount(), 0);
}

TEST(ComPtr, SelfAssignmentKeepsTheReference) {
  Journal journal;
  CountingUnknown held("held", &journal);
  ComPtr<IUnknown> holder(&held);
  ComPtr<IUnknown>& same = holder;

  journal.clear();
  holder = same;
  // The count never reaches 0 on the way, so a real object would not be destroyed.
  EXPECT_THAT(journal, ElementsAre("held AddRef 2", "held Release 1"));
  holder.assign(holder.get());
  EXPECT_THAT(journal, ElementsAre("held AddRef 2", "held Release 1", "held AddRef 2",
                                   "held Release 1"));

  journal.clear();
  holder = std::move(same);
  EXPECT_THAT(journal, IsEmpty());
  EXPECT_EQ(holder.get(), &held);
  EXPECT_EQ(held.RefCount(), 1);
}

TEST(ComPtr, AdoptionTakesOverTheCallersReference) {
  CountingUnknown held;
  held.AddRef();  // the reference an out parameter delivered
  {
    ComPtr<IUnknown> holder(&held, AdoptRef);
    EXPECT_EQ(held.RefCount(), 1);
  }
  EXPECT_EQ(held.RefCount(), 0);

  // attach() adopts into a holder that may own another reference, which it gives back.
  CountingUnknown first;
  ComPtr<IUnknown> holder(&first);
  held.AddRef();
  holder.attach(&held);
  EXPECT_EQ(first.RefCount(), 0);
  EXPECT_EQ(held.RefCount(), 1);
  EXPECT_EQ(holder.get(), &held);
}

TEST(ComPtr, DetachHandsTheReferenceToTheCaller) {
  CountingUnknown held;
  ComPtr<IUnknown> holder(&held);
  IUnknown* mine = holder.detach();
  EXPECT_EQ(mine, &held);
  EXPECT_FALSE(holder);
  EXPECT_EQ(held.RefCount(), 1);  // not given back: it is the caller's now
  holder.reset();
  EXPECT_EQ(held.RefCount(), 1);
  mine->Release();
}

TEST(ComPtr, PutHandsOutTheSlotOfAnEmptyHolder) {
  CountingUnknown held;
  ComPtr<IUnknown> holder;
  IUnknown** slot = holder.put();
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, nullptr);
  *slot = &held;  // as an out parameter delivers it, with its reference
  held.AddRef();
  EXPECT_EQ(holder.get(), &held);
  holder.reset();
  EXPECT_EQ(held.RefCount(), 0);
}

TEST(ComPtrDeathTest, PutOnAFullHolder) {
  CountingUnknown held;
  ComPtr<IUnknown> holder(&held);
#ifndef NDEBUG
  // Debug builds stop at once: the out parameter would overwrite a reference.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)holder.put(), "put\\(\\) on a holder that owns a reference");
#else
  // Other builds give the held reference back first instead of losing it.
  IUnknown** slot = holder.put();
  EXPECT_EQ(*slot, nullptr);
  EXPECT_EQ(held.RefCount(), 0);
#endif
}

TEST(ComPtr, QueryIntoReplacesOnlyOnSuccess) {
  CountingUnknown held;
  CountingUnknown source;
  ComPtr<IUnknown> holder(&held);
  EXPECT_EQ(QueryInto(&source, IID_IPin, holder), E_NOINTERFACE);
  EXPECT_EQ(holder.get(), &held);
  EXPECT_EQ(QueryInto(&source, IID_IUnknown, holder), S_OK);
  EXPECT_EQ(holder.get(), &source);
  EXPECT_EQ(held.RefCount(), 0);
  EXPECT_EQ(source.RefCount(), 1);
}

}  // namespace
