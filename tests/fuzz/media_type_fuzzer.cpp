// Media type records through the framework's value and record operations, the wrapper's type
// checks and the media type enumerator, in the order and with the contents the input says.
//
// Oracles: a shadow of what each value must hold after every operation (fields, format bytes,
// which counting object it references and whether its format block is its own), plain
// reimplementations of the comparisons, the wrapper's documented answers, a model of the
// enumerator's position and snapshot, and the counting objects' references back to what the
// values hold. Every record with cbFormat not 0 has that many bytes behind it, as the record
// contract requires; a record with cbFormat 0 may carry a pointer that is not its own (and must
// then never be freed or read). After the input, no task memory and no reference is left.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/media_type.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "standin/test_control.h"
#include "tests/filter/wrapper_harness.h"
#include "tests/framework/test_filter.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/fuzz/media_type_input.h"
#include "tests/support/fake_objects.h"

namespace {

// Where a record with cbFormat 0 may point; never freed, never read.
BYTE strayBlock[4];

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// What a value (or a record) must hold.
struct Shadow {
  GUID majortype = GUID_NULL;
  GUID subtype = GUID_NULL;
  GUID formattype = GUID_NULL;
  LONG fixedSizeSamples = TRUE;
  LONG temporalCompression = FALSE;
  ULONG sampleSize = 1;
  IUnknown* unknown = nullptr;     // the reference the record holds, if any
  std::vector<BYTE> format;        // the owned block; empty for none
  BYTE* foreignPointer = nullptr;  // pbFormat while the block is empty

  // A copy whose format block could not be allocated.
  void LoseBlock() {
    if (!format.empty()) {
      format.clear();
      foreignPointer = nullptr;
    }
  }
};

void CheckHolds(const AM_MEDIA_TYPE& record, const Shadow& expected) {
  FUZZ_CHECK(SameGuid(record.majortype, expected.majortype));
  FUZZ_CHECK(SameGuid(record.subtype, expected.subtype));
  FUZZ_CHECK(SameGuid(record.formattype, expected.formattype));
  FUZZ_CHECK_EQ(record.bFixedSizeSamples, expected.fixedSizeSamples);
  FUZZ_CHECK_EQ(record.bTemporalCompression, expected.temporalCompression);
  FUZZ_CHECK_EQ(record.lSampleSize, expected.sampleSize);
  FUZZ_CHECK(record.pUnk == expected.unknown);
  FUZZ_CHECK_EQ(record.cbFormat, expected.format.size());
  if (expected.format.empty()) {
    FUZZ_CHECK(record.pbFormat == expected.foreignPointer);
  } else {
    FUZZ_CHECK(record.pbFormat != nullptr && record.pbFormat != strayBlock);
    FUZZ_CHECK(std::memcmp(record.pbFormat, expected.format.data(), expected.format.size()) == 0);
  }
}

// The comparisons as the value documents them, on shadows.
bool ShadowEquals(const Shadow& a, const Shadow& b) {
  return SameGuid(a.majortype, b.majortype) && SameGuid(a.subtype, b.subtype) &&
         SameGuid(a.formattype, b.formattype) && a.format == b.format;
}

bool ShadowFits(const Shadow& candidate, const Shadow& pattern) {
  if (!SameGuid(pattern.majortype, GUID_NULL) && !SameGuid(pattern.majortype, candidate.majortype))
    return false;
  if (!SameGuid(pattern.subtype, GUID_NULL) && !SameGuid(pattern.subtype, candidate.subtype))
    return false;
  if (SameGuid(pattern.formattype, GUID_NULL)) return true;
  return SameGuid(pattern.formattype, candidate.formattype) && pattern.format == candidate.format;
}

bool ShadowHasWildcards(const Shadow& type) {
  return SameGuid(type.majortype, GUID_NULL) || SameGuid(type.formattype, GUID_NULL);
}

// The wrapper takes PCM audio in a WAVEFORMATEX block of at least the 16 bytes it reads, at a
// depth it can convert; anything else is E_INVALIDARG.
HRESULT ExpectedInputAnswer(const Shadow& type) {
  if (!SameGuid(type.majortype, MEDIATYPE_Audio)) return E_INVALIDARG;
  if (!SameGuid(type.formattype, FORMAT_WaveFormatEx)) return E_INVALIDARG;
  if (type.format.size() < offsetof(WAVEFORMATEX, cbSize)) return E_INVALIDARG;
  WAVEFORMATEX head{};
  std::memcpy(&head, type.format.data(), offsetof(WAVEFORMATEX, cbSize));
  if (head.wFormatTag != WAVE_FORMAT_PCM) return E_INVALIDARG;
  const WORD bits = head.wBitsPerSample;
  return bits == 8 || bits == 16 || bits == 24 || bits == 32 ? S_OK : E_INVALIDARG;
}

// The one output type the wrapper offers, whatever the input: a byte stream without format.
HRESULT ExpectedTransformAnswer(const Shadow& output) {
  const bool stream = SameGuid(output.majortype, MEDIATYPE_Stream) &&
                      SameGuid(output.subtype, GUID_NULL) &&
                      SameGuid(output.formattype, GUID_NULL) && output.format.empty();
  return stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Fails the next task allocation while it lives, when asked to; cancels it at the end, so a
// call that allocated nothing leaves nothing pending.
class FailNextAllocation {
 public:
  explicit FailNextAllocation(bool fail) {
    if (fail) StandinTestFailTaskAllocation(1);
  }
  ~FailNextAllocation() { StandinTestFailTaskAllocation(0); }
};

// An enumerator and the model of where it stands.
struct Walker {
  ComPtr<IEnumMediaTypes> enumerator;
  LONG position = 0;
  LONG snapshot = 0;
};

constexpr ULONG kMostRequested = 8;
constexpr std::size_t kMostWalkers = 3;

class MediaTypeRun {
 public:
  MediaTypeRun() {
    pin = holder->AddTestPin(u"types", PINDIR_OUTPUT);
    Walker first;
    FUZZ_CHECK_EQ(pin->PinInterface()->EnumMediaTypes(first.enumerator.put()), S_OK);
    first.snapshot = pin->version;
    walkers.push_back(std::move(first));
  }

  ~MediaTypeRun() {
    walkers.clear();
    for (MediaTypeValue& value : values) ClearMediaTypeRecord(&value);
    FUZZ_CHECK_EQ(unknowns[0].RefCount(), 0);
    FUZZ_CHECK_EQ(unknowns[1].RefCount(), 0);
  }

  void Step(FuzzReader& in) {
    switch (static_cast<TypeOp>(in.TakeBelow(static_cast<unsigned>(TypeOp::kCount)))) {
      case TypeOp::kAssignRecord: AssignRecord(in); break;
      case TypeOp::kAssignSlot: AssignSlot(in); break;
      case TypeOp::kCompare: Compare(in); break;
      case TypeOp::kCloneRecord: CloneRecord(in); break;
      case TypeOp::kCopyOut: CopyOut(in); break;
      case TypeOp::kDetach: Detach(in); break;
      case TypeOp::kAcceptInput: AcceptInput(in); break;
      case TypeOp::kAcceptTransform: AcceptTransform(in); break;
      case TypeOp::kPropose: Propose(in); break;
      case TypeOp::kServe: Serve(in); break;
      case TypeOp::kNext: Next(in); break;
      case TypeOp::kSkip: Skip(in); break;
      case TypeOp::kReset: Reset(in); break;
      case TypeOp::kClone: Clone(in); break;
      case TypeOp::kChangeVersion: ++pin->version; break;
      case TypeOp::kCount: break;
    }
    for (std::size_t i = 0; i < kTypeSlots; ++i) CheckHolds(values[i], shadows[i]);
    for (CountingUnknown& unknown : unknowns) {
      const auto holders = std::count_if(shadows.begin(), shadows.end(),
                                         [&](const Shadow& s) { return s.unknown == &unknown; });
      FUZZ_CHECK_EQ(unknown.RefCount(), holders);
    }
  }

 private:
  std::size_t TakeSlot(FuzzReader& in) { return in.TakeBelow(kTypeSlots); }
  Walker& TakeWalker(FuzzReader& in) {
    return walkers[in.TakeBelow(static_cast<unsigned>(walkers.size()))];
  }

  void AssignRecord(FuzzReader& in) {
    const std::size_t slot = TakeSlot(in);
    const FuzzType type = TakeType(in);
    const bool fail = in.TakeFlag();
    Shadow wanted;
    wanted.majortype = type.majortype;
    wanted.subtype = type.subtype;
    wanted.formattype = type.formattype;
    wanted.fixedSizeSamples = type.fixedSizeSamples;
    wanted.temporalCompression = type.temporalCompression;
    wanted.sampleSize = type.sampleSize;
    if (type.flags & kWithUnknown) wanted.unknown = &unknowns[(type.flags & kOtherUnknown) ? 1 : 0];
    wanted.format = type.format;
    if (type.format.empty() && (type.flags & kStrayPointer)) wanted.foreignPointer = strayBlock;

    // The caller's record, built as a caller builds one: its block in task memory, its own
    // reference on pUnk.
    AM_MEDIA_TYPE record{};
    ResetMediaTypeRecord(&record);
    record.majortype = wanted.majortype;
    record.subtype = wanted.subtype;
    record.formattype = wanted.formattype;
    record.bFixedSizeSamples = wanted.fixedSizeSamples;
    record.bTemporalCompression = wanted.temporalCompression;
    record.lSampleSize = wanted.sampleSize;
    record.pUnk = wanted.unknown;
    if (record.pUnk) record.pUnk->AddRef();
    record.pbFormat = wanted.foreignPointer;
    if (!wanted.format.empty()) {
      record.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(wanted.format.size()));
      FUZZ_CHECK(record.pbFormat != nullptr);
      std::memcpy(record.pbFormat, wanted.format.data(), wanted.format.size());
      record.cbFormat = static_cast<ULONG>(wanted.format.size());
    }
    {
      FailNextAllocation failure(fail);
      MediaTypeValue& assigned = values[slot].Assign(record);
      FUZZ_CHECK(&assigned == &values[slot]);
    }
    ClearMediaTypeRecord(&record);
    if (fail) wanted.LoseBlock();
    shadows[slot] = wanted;
  }

  void AssignSlot(FuzzReader& in) {
    const std::size_t slot = TakeSlot(in);
    const std::size_t source = TakeSlot(in);
    const bool fail = in.TakeFlag();
    {
      // Assigning a value to itself allocates nothing, so the failure stays unused.
      FailNextAllocation failure(fail);
      values[slot].Assign(values[source]);
    }
    if (slot == source) return;
    shadows[slot] = shadows[source];
    if (fail) shadows[slot].LoseBlock();
  }

  void Compare(FuzzReader& in) {
    const std::size_t a = TakeSlot(in);
    const std::size_t b = TakeSlot(in);
    FUZZ_CHECK_EQ(values[a].Equals(values[b]), ShadowEquals(shadows[a], shadows[b]));
    FUZZ_CHECK_EQ(values[b].Equals(values[a]), values[a].Equals(values[b]));
    FUZZ_CHECK(values[a].Equals(values[a]));
    FUZZ_CHECK_EQ(values[a].FitsPattern(values[b]), ShadowFits(shadows[a], shadows[b]));
    FUZZ_CHECK_EQ(TypeFitsPattern(values[b], values[a]), ShadowFits(shadows[b], shadows[a]));
    FUZZ_CHECK(values[a].FitsPattern(values[a]));
    FUZZ_CHECK_EQ(values[a].HasWildcards(), ShadowHasWildcards(shadows[a]));
    FUZZ_CHECK_EQ(TypeHasWildcards(values[b]), ShadowHasWildcards(shadows[b]));
  }

  void CloneRecord(FuzzReader& in) {
    const std::size_t slot = TakeSlot(in);
    const bool fail = in.TakeFlag();
    AM_MEDIA_TYPE copy;
    std::memset(&copy, 0xA5, sizeof(copy));  // overwritten, never released
    {
      FailNextAllocation failure(fail);
      CloneMediaTypeRecord(&copy, &values[slot]);
    }
    Shadow expected = shadows[slot];
    if (fail) expected.LoseBlock();
    CheckHolds(copy, expected);
    if (copy.cbFormat != 0) FUZZ_CHECK(copy.pbFormat != values[slot].pbFormat);
    if (copy.pUnk)
      FUZZ_CHECK_EQ(static_cast<CountingUnknown*>(copy.pUnk)->RefCount(), HoldersOf(copy.pUnk) + 1);
    ClearMediaTypeRecord(&copy);
    ClearMediaTypeRecord(&copy);
    FUZZ_CHECK(copy.cbFormat == 0 && copy.pUnk == nullptr);
    if (!expected.format.empty()) FUZZ_CHECK(copy.pbFormat == nullptr);
  }

  void CopyOut(FuzzReader& in) {
    const std::size_t slot = TakeSlot(in);
    const bool fail = in.TakeFlag();
    auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    FUZZ_CHECK(record != nullptr);
    HRESULT hr;
    {
      FailNextAllocation failure(fail);
      hr = CopyMediaTypeOut(record, values[slot]);
    }
    if (fail && !shadows[slot].format.empty()) {
      // A caller that must not get a partial copy gets none: default fields, no reference.
      FUZZ_CHECK_EQ(hr, E_OUTOFMEMORY);
      CheckHolds(*record, Shadow{});
    } else {
      FUZZ_CHECK_EQ(hr, S_OK);
      CheckHolds(*record, shadows[slot]);
    }
    DisposeMediaTypeRecord(record);
  }

  void Detach(FuzzReader& in) {
    const std::size_t slot = TakeSlot(in);
    auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    FUZZ_CHECK(record != nullptr);
    BYTE* const block = values[slot].pbFormat;
    values[slot].DetachInto(record);
    CheckHolds(*record, shadows[slot]);
    FUZZ_CHECK(record->pbFormat == block);  // handed over, not copied
    Shadow& left = shadows[slot];
    left.unknown = nullptr;
    left.format.clear();
    left.foreignPointer = nullptr;
    DisposeMediaTypeRecord(record);
  }

  void AcceptInput(FuzzReader& in) {
    const std::size_t slot = TakeSlot(in);
    const LONG depth = wrapper->BitsPerSample();
    FUZZ_CHECK_EQ(wrapper->AcceptInputType(&values[slot]), ExpectedInputAnswer(shadows[slot]));
    // Only a question: the depth in force follows connections, not queries.
    FUZZ_CHECK_EQ(wrapper->BitsPerSample(), depth);
  }

  void AcceptTransform(FuzzReader& in) {
    const std::size_t input = TakeSlot(in);
    const std::size_t output = TakeSlot(in);
    FUZZ_CHECK_EQ(wrapper->AcceptTransform(&values[input], &values[output]),
                  ExpectedTransformAnswer(shadows[output]));
  }

  void Propose(FuzzReader& in) {
    const LONG position = in.Take<LONG>();
    const std::size_t slot = TakeSlot(in);
    const HRESULT hr = wrapper->ProposeOutputType(position, &values[slot]);
    if (position < 0) {
      FUZZ_CHECK_EQ(hr, E_INVALIDARG);
    } else if (position > 0) {
      FUZZ_CHECK_EQ(hr, VFW_S_NO_MORE_ITEMS);
    } else {
      FUZZ_CHECK_EQ(hr, S_OK);
      shadows[slot].majortype = MEDIATYPE_Stream;
      shadows[slot].subtype = GUID_NULL;
    }
  }

  void Serve(FuzzReader& in) {
    const unsigned count = in.TakeBelow(kTypeSlots + 1);
    pin->answers.preferred.clear();
    pin->answers.preferredAsked.clear();
    for (unsigned i = 0; i < count; ++i) {
      pin->answers.preferred.push_back(
          {shadows[i].majortype, shadows[i].subtype, shadows[i].formattype, shadows[i].format});
    }
  }

  // The type the pin serves at `index`, as a fresh value filled by it holds it.
  Shadow Served(std::size_t index) const {
    const TypeSpec& answer = pin->answers.preferred[index];
    Shadow served;
    served.majortype = answer.majortype;
    served.subtype = answer.subtype;
    served.formattype = answer.formattype;
    served.format = answer.format;
    return served;
  }

  void Next(FuzzReader& in) {
    Walker& walker = TakeWalker(in);
    const LONG start = walker.position;
    const ULONG requested = in.TakeBelow(kMostRequested + 1);
    const bool withFetched = in.TakeFlag();
    const unsigned failRecord = in.TakeBelow(kMostRequested + 1);  // 1: the first record

    std::array<AM_MEDIA_TYPE*, kMostRequested> out;
    auto* const untouched = reinterpret_cast<AM_MEDIA_TYPE*>(&out);
    out.fill(untouched);
    ULONG fetched = 0xDEADu;

    // The model. Each type served costs two task allocations when it has a format block (the
    // pin's own value, then the copy into the enumerator's), then one for the record.
    HRESULT expected = S_OK;
    ULONG count = 0;
    LONG position = walker.position;
    LONG failNth = 0;
    bool recordFails = false;
    if (pin->version != walker.snapshot) {
      expected = VFW_E_ENUM_OUT_OF_SYNC;
    } else if (!withFetched && requested > 1) {
      expected = E_INVALIDARG;
    } else {
      LONG allocations = 0;
      while (count < requested && position != std::numeric_limits<LONG>::max()) {
        const LONG index = position++;
        if (static_cast<std::size_t>(index) >= pin->answers.preferred.size()) break;
        allocations +=
            pin->answers.preferred[static_cast<std::size_t>(index)].format.empty() ? 1 : 3;
        if (count + 1 == failRecord) {
          failNth = allocations;
          recordFails = true;
          break;
        }
        ++count;
      }
      expected = count == requested ? S_OK : S_FALSE;
    }

    if (failNth) StandinTestFailTaskAllocation(failNth);
    const HRESULT hr =
        walker.enumerator->Next(requested, out.data(), withFetched ? &fetched : nullptr);
    StandinTestFailTaskAllocation(0);

    FUZZ_CHECK_EQ(hr, expected);
    if (expected == VFW_E_ENUM_OUT_OF_SYNC) {
      FUZZ_CHECK_EQ(fetched, 0xDEADu);
    } else if (expected != E_INVALIDARG) {
      if (withFetched) FUZZ_CHECK_EQ(fetched, count);
      walker.position = position;
    }
    const ULONG handedOut = hr == S_OK || hr == S_FALSE ? count : 0;
    for (ULONG i = 0; i < handedOut; ++i) {
      CheckHolds(*out[i], Served(static_cast<std::size_t>(start) + i));
      DisposeMediaTypeRecord(out[i]);
    }
    if (recordFails) FUZZ_CHECK(out[handedOut] == nullptr);
    for (ULONG i = handedOut + (recordFails ? 1 : 0); i < kMostRequested; ++i) {
      FUZZ_CHECK(out[i] == untouched);
    }
  }

  void Skip(FuzzReader& in) {
    Walker& walker = TakeWalker(in);
    const ULONG count = in.Take<ULONG>();
    const HRESULT hr = walker.enumerator->Skip(count);
    if (count == 0) {
      FUZZ_CHECK_EQ(hr, S_OK);
      return;
    }
    if (pin->version != walker.snapshot) {
      FUZZ_CHECK_EQ(hr, VFW_E_ENUM_OUT_OF_SYNC);
      return;
    }
    walker.position = static_cast<LONG>(
        std::min<LONGLONG>(LONGLONG{walker.position} + count, std::numeric_limits<LONG>::max()));
    const bool there =
        static_cast<std::size_t>(walker.position - 1) < pin->answers.preferred.size();
    FUZZ_CHECK_EQ(hr, there ? S_OK : S_FALSE);
  }

  void Reset(FuzzReader& in) {
    Walker& walker = TakeWalker(in);
    FUZZ_CHECK_EQ(walker.enumerator->Reset(), S_OK);
    walker.position = 0;
    walker.snapshot = pin->version;
  }

  void Clone(FuzzReader& in) {
    Walker& walker = TakeWalker(in);
    Walker clone;
    const HRESULT hr = walker.enumerator->Clone(clone.enumerator.put());
    if (pin->version != walker.snapshot) {
      FUZZ_CHECK_EQ(hr, VFW_E_ENUM_OUT_OF_SYNC);
      FUZZ_CHECK(!clone.enumerator);
      return;
    }
    FUZZ_CHECK_EQ(hr, S_OK);
    clone.position = walker.position;
    clone.snapshot = walker.snapshot;
    if (walkers.size() == kMostWalkers) walkers.pop_back();
    walkers.push_back(std::move(clone));
  }

  LONG HoldersOf(IUnknown* unknown) const {
    return static_cast<LONG>(std::count_if(shadows.begin(), shadows.end(),
                                           [&](const Shadow& s) { return s.unknown == unknown; }));
  }

  CountingUnknown unknowns[2];
  MadeWrapper wrapper;  // as the module's factory makes it
  FilterHolder holder;
  TestPin* pin = nullptr;  // owned by the holder's filter
  std::array<MediaTypeValue, kTypeSlots> values;
  std::array<Shadow, kTypeSlots> shadows;
  std::vector<Walker> walkers;  // released before the filter and the values
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NothingLeftAlive nothingLeft;
  FuzzReader in(data, size);
  MediaTypeRun run;
  while (!in.Empty()) run.Step(in);
  return 0;
}
