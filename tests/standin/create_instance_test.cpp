// CoCreateInstance over the stand-in's class table: what it makes, what it refuses, and the
// failures that tests inject.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/result_codes.h"
#include "standin/test_control.h"
#include "tests/standin/standin_helpers.h"

namespace {

constexpr CLSID kUnknownClass = MakeGuid("0BADC1A5-0000-4000-8000-00000000C0DE");

HRESULT Create(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object) {
  return CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, iid, object);
}

TEST(CoCreateInstance, MakesTheAllocatorAndRefusesWhatItCannotMake) {
  ComPtr<IMemAllocator> outer = MakeAllocator({0, 0, 1, 0});
  struct Case {
    const char* what;
    const CLSID* clsid;
    bool aggregated;
    const IID* iid;
    HRESULT expected;
  };
  const Case kCases[] = {
      {"allocator", &CLSID_MemoryAllocator, false, &IID_IMemAllocator, S_OK},
      {"allocator as IUnknown", &CLSID_MemoryAllocator, false, &IID_IUnknown, S_OK},
      {"allocator as what it is not", &CLSID_MemoryAllocator, false, &IID_IMediaSample,
       E_NOINTERFACE},
      {"aggregated allocator", &CLSID_MemoryAllocator, true, &IID_IUnknown, CLASS_E_NOAGGREGATION},
      // Only the non-delegating IUnknown may leave an aggregated object's creation.
      {"aggregated pass-through asked for seeking", &CLSID_SeekingPassThru, true,
       &IID_IMediaSeeking, CLASS_E_NOAGGREGATION},
      {"unknown class", &kUnknownClass, false, &IID_IUnknown, REGDB_E_CLASSNOTREG},
  };
  // Taken once, before the table runs: a refused aggregation must not leave a reference on the
  // outer object, so the count has to be the same after each case.
  const ULONG outerRefs = RefCount(outer.get());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const LONG objects = StandinTestLiveObjects();
    // Starts out non-null, so the null check after a refusal proves that the call cleared it.
    void* object = &outer;
    EXPECT_EQ(Create(*c.clsid, c.aggregated ? outer.get() : nullptr, *c.iid, &object), c.expected);
    if (c.expected == S_OK) {
      ASSERT_NE(object, nullptr);
      // One new object, and a Release that returns 0: the caller was given the sole reference.
      EXPECT_EQ(StandinTestLiveObjects(), objects + 1);
      EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
    } else {
      EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(StandinTestLiveObjects(), objects);
    EXPECT_EQ(RefCount(outer.get()), outerRefs);
  }
  EXPECT_EQ(Create(CLSID_MemoryAllocator, nullptr, IID_IMemAllocator, nullptr), E_POINTER);
}

TEST(CoCreateInstance, AnInjectedFailureHoldsForItsClassUntilCleared) {
  StandinTestFailCreateInstance(CLSID_MemoryAllocator, E_OUTOFMEMORY);
  StandinTestFailCreateInstance(CLSID_MemoryAllocator, E_ACCESSDENIED);  // replaces
  StandinTestFailCreateInstance(kUnknownClass, E_FAIL);
  const LONG objects = StandinTestLiveObjects();
  // Two rounds, because a failure that fired once and then expired would pass the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    void* object = &attempt;
    EXPECT_EQ(Create(CLSID_MemoryAllocator, nullptr, IID_IMemAllocator, &object), E_ACCESSDENIED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(Create(kUnknownClass, nullptr, IID_IUnknown, &object), E_FAIL);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(StandinTestLiveObjects(), objects);

  StandinTestClearFailures();
  ComPtr<IMemAllocator> allocator;
  EXPECT_EQ(Create(CLSID_MemoryAllocator, nullptr, IID_IMemAllocator, allocator.put_void()), S_OK);
  void* object = nullptr;
  EXPECT_EQ(Create(kUnknownClass, nullptr, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
}

TEST(CoCreateInstance, CreatesOnManyThreadsWhileFailuresComeAndGo) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  // One slot per thread, so the workers need no lock; the slots are read only after the joins.
  std::vector<int> unexpected(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        ComPtr<IMemAllocator> allocator;
        const HRESULT hr =
            Create(CLSID_MemoryAllocator, nullptr, IID_IMemAllocator, allocator.put_void());
        // Either outcome is fine at any moment, but the result and the pointer must agree: S_OK
        // with an object, or E_ACCESSDENIED with null.
        if ((hr == S_OK) != bool(allocator) || (hr != S_OK && hr != E_ACCESSDENIED)) {
          ++unexpected[t];
        }
      }
    });
  }
  for (int i = 0; i < kRounds; ++i) {
    StandinTestFailCreateInstance(CLSID_MemoryAllocator, E_ACCESSDENIED);
    StandinTestClearFailures();
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(unexpected[t], 0) << "thread " << t;
}

}  // namespace
