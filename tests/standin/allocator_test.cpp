// The memory allocator's contract, through CoCreateInstance's real object: what SetProperties
// refuses and grants, Commit and Decommit, the pool's task memory, and its lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/guids.h"
#include "platform/result_codes.h"
#include "standin/test_control.h"
#include "tests/standin/standin_helpers.h"

namespace {

// A pointer that no answer may leave behind.
template <class T>
T* Garbage() {
  // The address is non-null and belongs to no real T, so an out pointer that reads nullptr
  // afterwards was written by the call. It is only passed in and compared, not dereferenced.
  static int target;
  return reinterpret_cast<T*>(&target);
}

// One refused request: `what` names the row in a failure's trace, and `expected` is the code
// SetProperties must answer with.
struct Refusal {
  const char* what;
  ALLOCATOR_PROPERTIES request;
  HRESULT expected;
};

// The fields of a request are count, size, alignment and prefix, in that order. A bad alignment
// has a code of its own, other negative fields are invalid arguments, and requests that are well
// formed but too large are out of memory.
const Refusal kRefusals[] = {
    {"alignment 0", {1, 100, 0, 0}, VFW_E_BADALIGN},
    {"alignment not a power of two", {1, 100, 12, 0}, VFW_E_BADALIGN},
    {"negative alignment", {1, 100, -4, 0}, VFW_E_BADALIGN},
    {"negative count", {-1, 100, 1, 0}, E_INVALIDARG},
    {"negative size", {1, -1, 1, 0}, E_INVALIDARG},
    {"negative prefix", {1, 100, 1, -1}, E_INVALIDARG},
    // 0x7FFFFFFF rounded up to 2 is 2^31, one past the largest buffer.
    {"size rounded past 2^31 - 1", {1, 0x7FFFFFFF, 2, 0}, E_OUTOFMEMORY},
    // 1 + 0x7FFFFFFF is 2^31.
    {"prefix and size past 2^31 - 1", {1, 0x7FFFFFFF, 1, 1}, E_OUTOFMEMORY},
    // 2 * 2^30 is 2^31.
    {"pool past 2^31 - 1", {2, 0x40000000, 1, 0}, E_OUTOFMEMORY},
    // Counts whose product wraps to a small 32-bit number: 0x10001 * 0x10000 = 2^32 + 2^16.
    {"pool whose size wraps in 32 bits", {0x10001, 0x10000, 1, 0}, E_OUTOFMEMORY},
    // 0x8000 buffers of one byte: a small pool, but one more buffer than a pool numbers.
    {"more buffers than a pool numbers", {0x8000, 1, 1, 0}, E_OUTOFMEMORY},
};

TEST(MemoryAllocatorProperties, RefusesBadRequestsAndKeepsWhatItHad) {
  // The starting properties differ from every request in the table, so a refusal that had stored
  // even its count or size would show in the comparison below.
  ComPtr<IMemAllocator> allocator = MakeAllocator({2, 64, 1, 0});
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.what);
    // SetProperties takes a pointer to a mutable record, and the table is const, so each row is
    // copied first.
    ALLOCATOR_PROPERTIES request = c.request;
    ALLOCATOR_PROPERTIES actual{};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), c.expected);
    ALLOCATOR_PROPERTIES now{};
    EXPECT_EQ(allocator->GetProperties(&now), S_OK);
    EXPECT_EQ(now, (ALLOCATOR_PROPERTIES{2, 64, 1, 0}));
  }
}

TEST(MemoryAllocatorProperties, AcceptsThePoolsAtTheLimits) {
  // Each row sits one step inside a refusal of the table above: 1 * 0x7FFFFFFF is exactly 2^31 - 1
  // bytes, and 0x7FFF buffers is one fewer than the 0x8000 refused.
  const ALLOCATOR_PROPERTIES kLimits[] = {
      {1, 0x7FFFFFFF, 1, 0},  // the largest buffer
      {0x7FFF, 1, 1, 0},      // the most buffers
  };
  for (const ALLOCATOR_PROPERTIES& limit : kLimits) {
    SCOPED_TRACE(testing::PrintToString(limit));
    // The pool is only described, not committed, so the test does not ask for the task memory of a
    // buffer of nearly 2 GiB.
    ComPtr<IMemAllocator> allocator = MakeAllocator(limit);
    ALLOCATOR_PROPERTIES now{};
    EXPECT_EQ(allocator->GetProperties(&now), S_OK);
    EXPECT_EQ(now, limit);
  }
}

TEST(MemoryAllocatorPool, TheMostBuffersAreAllLentOnce) {
  // One-byte buffers keep the pool's data small, 32767 bytes, while the number of samples is at
  // its limit.
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({0x7FFF, 1, 1, 0});
  std::vector<ComPtr<IMediaSample>> samples;
  for (;;) {
    ComPtr<IMediaSample> sample;
    // AM_GBF_NOWAIT is what ends the loop: every sample taken stays in the vector, so a GetBuffer
    // that waits would never return once the pool is empty.
    if (allocator->GetBuffer(sample.put(), nullptr, nullptr, AM_GBF_NOWAIT) != S_OK) break;
    samples.push_back(std::move(sample));
  }
  EXPECT_EQ(samples.size(), 0x7FFFu);
  std::vector<IMediaSample*> addresses;
  for (const ComPtr<IMediaSample>& sample : samples) addresses.push_back(sample.get());
  // Sorting puts equal addresses side by side, so one pass of adjacent_find is enough to show that
  // no sample was lent twice.
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
}

// One allocator, pools of 1, 3 and 2 buffers one after another: the samples of a larger pool
// are made anew, a smaller one reuses them; every buffer of each is its own.
TEST(MemoryAllocatorPool, APoolMadeAgainWithOtherCountsLendsEachOfItsBuffers) {
  // Taken before the allocator exists, so the comparison at the end of each round shows that
  // nothing of that round's pool remains.
  const LONG before = StandinTestLiveTaskBlocks();
  ComPtr<IMemAllocator> allocator = MakeAllocator({1, 32, 1, 0});
  // The count first grows and then shrinks on the same allocator, so both ways of changing an
  // existing pool are met.
  for (LONG count : {1, 3, 2}) {
    SCOPED_TRACE(count);
    ALLOCATOR_PROPERTIES request{count, 32, 16, 0};
    ALLOCATOR_PROPERTIES actual{};
    // This is accepted only while the pool is decommitted and no sample is out, which the end of
    // each round restores for the next.
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    std::vector<ComPtr<IMediaSample>> samples;
    for (LONG i = 0; i < count; ++i) samples.push_back(TakeSample(allocator.get()));
    IMediaSample* none = Garbage<IMediaSample>();
    // With `count` samples held, one more request must find nothing: the pool lends exactly as
    // many as were asked for, even after a larger pool came before.
    EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    for (LONG i = 0; i < count; ++i) {
      BYTE* pointer = nullptr;
      ASSERT_EQ(samples[i]->GetPointer(&pointer), S_OK);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % 16, 0u);
      std::memset(pointer, int('a' + i), 32);
    }
    // A second pass, after all the buffers are written: with three buffers filled with 'a', 'b'
    // and 'c', an overlap would have let a later fill overwrite an earlier one. Checking right
    // after each write would miss that.
    for (LONG i = 0; i < count; ++i) {
      BYTE* pointer = nullptr;
      ASSERT_EQ(samples[i]->GetPointer(&pointer), S_OK);
      EXPECT_TRUE(std::all_of(pointer, pointer + 32, [&](BYTE b) { return b == 'a' + i; }));
    }
    // The samples go back before Decommit, because a sample still out would put off the freeing
    // and the block count below would not match.
    samples.clear();
    EXPECT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(StandinTestLiveTaskBlocks(), before);
  }
}

TEST(MemoryAllocatorProperties, NullRecordsAndTheStartingProperties) {
  ComPtr<IMemAllocator> allocator = MakeAllocator({0, 0, 1, 0});
  ALLOCATOR_PROPERTIES props{1, 1, 1, 0};
  EXPECT_EQ(allocator->SetProperties(nullptr, &props), E_POINTER);
  // The request itself is acceptable here, {1, 1, 1, 0}, but with nowhere to report the grant it
  // must not be applied: GetProperties below still gives a count and size of 0.
  EXPECT_EQ(allocator->SetProperties(&props, nullptr), E_POINTER);
  EXPECT_EQ(allocator->GetProperties(nullptr), E_POINTER);
  EXPECT_EQ(allocator->GetProperties(&props), S_OK);
  EXPECT_EQ(props, (ALLOCATOR_PROPERTIES{0, 0, 1, 0}));
}

// The two refusals have different codes and come in order: committed first, then decommitted with
// a sample still out. Only when that sample is back does the same request succeed.
TEST(MemoryAllocatorProperties, RefusedWhileCommittedAndWhileSamplesAreOut) {
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({1, 64, 1, 0});
  ALLOCATOR_PROPERTIES request{2, 32, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
  ComPtr<IMediaSample> sample = TakeSample(allocator.get());
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
  sample.reset();
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  // Alignment 1 and no prefix leave nothing to round, so the grant equals the request.
  EXPECT_EQ(actual, request);
}

// A request and the size it is granted, which leaves the prefix out; the other three fields are
// granted as requested.
struct Grant {
  ALLOCATOR_PROPERTIES request;
  LONG grantedSize;
};

// Except for a zero size, prefix plus granted size is a multiple of the alignment, and the prefix
// is then taken off again. Both the test of the grant and the test of the real buffers run over
// this table.
const Grant kGrants[] = {
    {{2, 100, 1, 0}, 100},     // alignment 1: nothing to round
    {{2, 100, 16, 0}, 112},    // 100 rounds up to 112
    {{3, 100, 16, 8}, 104},    // 8 + 100 rounds up to 112, less the 8 of the prefix
    {{2, 64, 64, 0}, 64},      // already a multiple
    {{2, 1, 4096, 24}, 4072},  // 24 + 1 rounds up to 4096
    {{1, 0, 16, 8}, 0},        // a zero size stays zero, still unset
};

TEST(MemoryAllocatorProperties, RoundsPrefixAndSizeUpToTheAlignmentAndReportsTheGrant) {
  for (const Grant& c : kGrants) {
    const ALLOCATOR_PROPERTIES& r = c.request;
    SCOPED_TRACE(testing::PrintToString(r));
    ComPtr<IMemAllocator> allocator = MakeAllocator({0, 0, 1, 0});
    ALLOCATOR_PROPERTIES request = r;
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    // Only the size may differ from the request, so the expected record is built from the request
    // with that one field replaced.
    const ALLOCATOR_PROPERTIES granted{r.cBuffers, c.grantedSize, r.cbAlign, r.cbPrefix};
    EXPECT_EQ(actual, granted);
    // The allocator must keep the rounded grant, not the request: for {3, 100, 16, 8} both answers
    // say 104.
    EXPECT_EQ(allocator->GetProperties(&actual), S_OK);
    EXPECT_EQ(actual, granted);
  }
}

TEST(MemoryAllocatorPool, EveryBufferIsAlignedAndOwnsItsPrefixAndSize) {
  for (const Grant& c : kGrants) {
    const ALLOCATOR_PROPERTIES& r = c.request;
    // A pool whose size is zero cannot be committed, so that row has no buffers to look at.
    if (c.grantedSize == 0) continue;
    SCOPED_TRACE(testing::PrintToString(r));
    // The pool is made from the request, not the grant, so the size each sample reports below
    // comes from the allocator's own rounding.
    ComPtr<IMemAllocator> allocator = MakeCommittedAllocator(r);
    std::vector<ComPtr<IMediaSample>> samples;
    for (LONG i = 0; i < r.cBuffers; ++i) samples.push_back(TakeSample(allocator.get()));
    for (LONG i = 0; i < r.cBuffers; ++i) {
      BYTE* pointer = nullptr;
      ASSERT_EQ(samples[i]->GetPointer(&pointer), S_OK);
      // The alignment holds for the data pointer, not for the start of the prefix: with alignment
      // 16 and prefix 8, the prefix begins 8 bytes before a multiple of 16.
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % r.cbAlign, 0u);
      EXPECT_EQ(samples[i]->GetSize(), c.grantedSize);
      // Out of bounds here is the sanitizer's to report.
      std::memset(pointer - r.cbPrefix, int('a' + i), r.cbPrefix + c.grantedSize);
    }
    // Each buffer still holds its own bytes, so no two overlap.
    for (LONG i = 0; i < r.cBuffers; ++i) {
      BYTE* pointer = nullptr;
      ASSERT_EQ(samples[i]->GetPointer(&pointer), S_OK);
      BYTE* end = pointer + c.grantedSize;
      // The range covers the prefix as well as the data, 8 + 104 = 112 bytes in the third row, so
      // a prefix that lay over the neighbour's data would show too.
      EXPECT_TRUE(std::all_of(pointer - r.cbPrefix, end, [&](BYTE b) { return b == 'a' + i; }));
    }
  }
}

TEST(MemoryAllocatorCommit, NeedsACountAndASize) {
  // Nothing set, only the size set, and only the count set: either one missing is enough to refuse
  // the Commit.
  const ALLOCATOR_PROPERTIES kUnset[] = {{0, 0, 1, 0}, {0, 64, 1, 0}, {2, 0, 1, 0}};
  for (const ALLOCATOR_PROPERTIES& props : kUnset) {
    SCOPED_TRACE(testing::PrintToString(props));
    // SetProperties accepts these incomplete records; the refusal comes only at Commit.
    ComPtr<IMemAllocator> allocator = MakeAllocator(props);
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    IMediaSample* sample = Garbage<IMediaSample>();
    // Flags of 0 allow a wait, yet without a committed pool the call must fail at once and clear
    // the caller's pointer.
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(sample, nullptr);
  }
}

TEST(MemoryAllocatorCommit, GetBufferOnlyWhileCommitted) {
  ComPtr<IMemAllocator> allocator = MakeAllocator({1, 64, 1, 0});
  EXPECT_EQ(allocator->Decommit(), S_OK);  // never committed
  IMediaSample* sample = Garbage<IMediaSample>();
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);

  EXPECT_EQ(allocator->Commit(), S_OK);
  // A second Commit succeeds and changes nothing, and so does the second Decommit below: the calls
  // are not counted, since one Decommit is enough to make GetBuffer fail.
  EXPECT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(allocator->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
  {
    // Holding the pool's one sample leaves it empty, so the refusal here is for want of a sample,
    // not for want of a Commit. The scope gives the sample back before the Decommit.
    ComPtr<IMediaSample> only = TakeSample(allocator.get());
    sample = Garbage<IMediaSample>();
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(sample, nullptr);
  }
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(allocator->Decommit(), S_OK);
  sample = Garbage<IMediaSample>();
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);
}

TEST(MemoryAllocatorCommit, GetBufferStampsTheTimesItIsGiven) {
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({1, 64, 1, 0});
  REFERENCE_TIME start = 400, stop = 900;
  struct Case {
    REFERENCE_TIME* stop;
    HRESULT expected;
    REFERENCE_TIME expectedStop;
  };
  // Without a stop time the sample still reports one, the start plus one unit (400 + 1 = 401), and
  // GetTime answers with a success code that says it was not set.
  const Case kCases[] = {{&stop, S_OK, 900}, {nullptr, VFW_S_NO_STOP_TIME, 401}};
  // The pool has one sample, so the second case gets the same one again, and a stop time of 900
  // left over from the first would show. It goes back at the end of each round, or the next
  // GetBuffer would wait forever.
  for (const Case& c : kCases) {
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(allocator->GetBuffer(sample.put(), &start, c.stop, 0), S_OK);
    REFERENCE_TIME gotStart = 0, gotStop = 0;
    EXPECT_EQ(sample->GetTime(&gotStart, &gotStop), c.expected);
    EXPECT_EQ(gotStart, 400);
    EXPECT_EQ(gotStop, c.expectedStop);
  }
}

TEST(MemoryAllocatorPool, TaskMemoryIsFreedAtDecommitOnceEverySampleIsBack) {
  const LONG before = StandinTestLiveTaskBlocks();
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({2, 64, 8, 0});
  EXPECT_GT(StandinTestLiveTaskBlocks(), before);
  const LONG committed = StandinTestLiveTaskBlocks();

  ComPtr<IMediaSample> sample = TakeSample(allocator.get());
  // Decommit succeeds although a sample is out, but it must not free the pool under the holder, so
  // the block count stays as it was.
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), committed);
  BYTE* pointer = nullptr;
  ASSERT_EQ(sample->GetPointer(&pointer), S_OK);
  std::memset(pointer, 0x5A, sample->GetSize());  // still the caller's to use

  // The last sample's return does the freeing that Decommit put off.
  sample.reset();
  EXPECT_EQ(StandinTestLiveTaskBlocks(), before);
  // Commit builds the pool afresh from the kept properties, with no new SetProperties, and takes
  // the same number of blocks as the first time.
  EXPECT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), committed);
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), before);
}

TEST(MemoryAllocatorPool, CommitWhileSamplesAreOutKeepsThePool) {
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({1, 64, 1, 0});
  ComPtr<IMediaSample> sample = TakeSample(allocator.get());
  BYTE* first = nullptr;
  ASSERT_EQ(sample->GetPointer(&first), S_OK);
  const LONG committed = StandinTestLiveTaskBlocks();

  EXPECT_EQ(allocator->Decommit(), S_OK);
  // This Commit comes while the Decommit's freeing is still waiting for the sample, and it calls
  // that freeing off: the return below goes to a live pool.
  EXPECT_EQ(allocator->Commit(), S_OK);
  sample.reset();
  EXPECT_EQ(StandinTestLiveTaskBlocks(), committed);  // not freed when the sample came back
  sample = TakeSample(allocator.get());
  BYTE* again = nullptr;
  ASSERT_EQ(sample->GetPointer(&again), S_OK);
  // The same address shows that the old pool was kept in use, not replaced by a new one of equal
  // size.
  EXPECT_EQ(again, first);
}

TEST(MemoryAllocatorPool, CommitFailsWhenTaskMemoryRunsOut) {
  const LONG before = StandinTestLiveTaskBlocks();
  ComPtr<IMemAllocator> allocator = MakeAllocator({2, 64, 1, 0});
  // The failure is used up by the next Commit; the one at the end of the test succeeds without any
  // resetting.
  StandinTestFailTaskAllocation(1);
  EXPECT_EQ(allocator->Commit(), E_OUTOFMEMORY);
  // A Commit that fails must give back whatever it had already taken and leave the allocator
  // uncommitted, as the GetBuffer below checks.
  EXPECT_EQ(StandinTestLiveTaskBlocks(), before);
  IMediaSample* sample = Garbage<IMediaSample>();
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(allocator->Commit(), S_OK);
}

TEST(MemoryAllocatorLifetime, OutlivesItsLastExternalReferenceWhileASampleIsOut) {
  const LONG blocksBefore = StandinTestLiveTaskBlocks();
  const LONG objectsBefore = StandinTestLiveObjects();
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({1, 64, 1, 0});
  ComPtr<IMediaSample> sample = TakeSample(allocator.get());
  // The reference a lent sample holds is what keeps the allocator alive once the test lets go of
  // its own.
  EXPECT_EQ(RefCount(allocator.get()), 2u);  // the test's and the sample's

  allocator.reset();
  // One object more than before is the allocator itself; the sample that is out is not counted
  // separately.
  EXPECT_EQ(StandinTestLiveObjects(), objectsBefore + 1);
  BYTE* pointer = nullptr;
  ASSERT_EQ(sample->GetPointer(&pointer), S_OK);
  std::memset(pointer, 0x11, sample->GetSize());

  // This return drops the last reference, so the allocator and its pool's memory go together, with
  // no Decommit called.
  sample.reset();
  EXPECT_EQ(StandinTestLiveObjects(), objectsBefore);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocksBefore);
}

TEST(MemoryAllocatorLifetime, ReleaseBufferTakesOnlyItsOwnSamplesOut) {
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({3, 64, 1, 0});
  // A second allocator with the same buffer size supplies a sample that is genuine and out, but
  // not from the pool under test.
  ComPtr<IMemAllocator> other = MakeCommittedAllocator({1, 64, 1, 0});
  ComPtr<IMediaSample> foreign = TakeSample(other.get());
  // The first two of the pool's three samples out; the third stays in the pool.
  ComPtr<IMediaSample> first = TakeSample(allocator.get());
  ComPtr<IMediaSample> second = TakeSample(allocator.get());
  // The third sample is taken only to learn its address, then given back, so the pool has exactly
  // one sample left to lend.
  ComPtr<IMediaSample> inPool = TakeSample(allocator.get());
  IMediaSample* const inPoolAddress = inPool.get();
  inPool.reset();
  // The pool's samples lie in one array; the distance between two neighbours is one sample.
  const std::ptrdiff_t stride = std::abs(reinterpret_cast<BYTE*>(second.get()) -
                                         reinterpret_cast<BYTE*>(first.get()));
  // The highest of the three addresses is looked for because the order of lending need not be the
  // order in the array.
  IMediaSample* const last = std::max({first.get(), second.get(), inPoolAddress});
  // Addresses that are not a sample of this pool that is out; none is dereferenced.
  const struct {
    const char* what;
    IMediaSample* sample;
    HRESULT expected;
  } kCases[] = {
      {"null", nullptr, E_POINTER},
      {"another pool's sample", foreign.get(), E_INVALIDARG},
      {"this pool's sample, back in the pool", inPoolAddress, E_INVALIDARG},
      {"inside a sample of the pool",
       reinterpret_cast<IMediaSample*>(reinterpret_cast<BYTE*>(first.get()) + sizeof(void*)),
       E_INVALIDARG},
      {"one place past the pool's last sample",
       reinterpret_cast<IMediaSample*>(reinterpret_cast<BYTE*>(last) + stride), E_INVALIDARG},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(allocator->ReleaseBuffer(c.sample), c.expected);
  }
  // A sample of the pool that is out: acknowledged, but it comes back with its last Release,
  // not before, so it is never lent while its holder still has it.
  EXPECT_EQ(allocator->ReleaseBuffer(second.get()), S_OK);
  // None of them gave anything back: only the one sample in the pool can be had.
  ComPtr<IMediaSample> again;
  // Had a refused call or the acknowledged one returned a sample, this could be another address,
  // or the GetBuffer after it would succeed too.
  EXPECT_EQ(allocator->GetBuffer(again.put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  EXPECT_EQ(again.get(), inPoolAddress);
  IMediaSample* none = Garbage<IMediaSample>();
  EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(none, nullptr);
}

TEST(MemoryAllocatorLifetime, AnswersItsOwnInterfacesOnly) {
  ComPtr<IMemAllocator> allocator = MakeAllocator({0, 0, 1, 0});
  for (const IID* iid : {&IID_IUnknown, &IID_IMemAllocator}) {
    void* answer = nullptr;
    EXPECT_EQ(allocator->QueryInterface(*iid, &answer), S_OK);
    // Both interfaces must answer with the very same pointer, as COM identity asks of IUnknown.
    EXPECT_EQ(answer, static_cast<void*>(allocator.get()));
    // A successful QueryInterface adds a reference, which is given back here so that the allocator
    // can still be deleted.
    allocator->Release();
  }
  // Starts as a non-null pointer, so that the refusal is seen to clear it.
  void* answer = Garbage<void>();
  EXPECT_EQ(allocator->QueryInterface(IID_IMediaSample, &answer), E_NOINTERFACE);
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(allocator->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

}  // namespace
