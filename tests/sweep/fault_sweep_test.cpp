// The fault sweep: every task-memory allocation, every `new (std::nothrow)`, every
// CoCreateInstance and every registry call that an operation on the wrapper reaches (creating
// it through the module's class factory, connecting, streaming, seeking, destroying,
// registering and unregistering the module) is failed in turn, one per run of
// the operation, and the outcome checked against the table below. The points are found by
// counting: the operation runs once with a countdown set beyond anything it can reach, and
// what is left of the countdown says how many points it passed; then the 1st, the 2nd, ... are
// failed. New code on these paths is swept without a change here.
//
// Each run starts from a fresh system (a graph with a source, the wrapper and a sink, brought
// to the state before the operation without faults), fails one point, and checks:
// - the outcome: a failure code, or, where the table allows it, that the operation carried on
//   and did all it should;
// - that the system works afterwards: the same operation without the fault succeeds and a
//   sample streams through converted;
// - that nothing leaks: task-memory blocks, module objects, stand-in objects and registry
//   handles are back where they were before the system was made.
//
// Under ThreadSanitizer a failing `new` reaches only this binary's own code (the framework and
// the wrapper, linked in), not the stand-in's (see tests/support/failing_new.h).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filter/pcm_wrapper_filter.h"
#include "framework/media_type.h"
#include "framework/object_identity.h"
#include "platform/com_ptr.h"
#include "platform/guids.h"
#include "platform/seeking_interfaces.h"
#include "server/module_exports.h"
#include "standin/filter_graph.h"
#include "standin/test_control.h"
#include "tests/support/failing_new.h"
#include "tests/support/fake_sample.h"
#include "tests/support/graph_test_filters.h"
#include "tests/support/media_types.h"
#include "tests/server/registration_expectations.h"
#include "tests/standin/registry_helpers.h"
#include "tests/support/real_samples.h"

namespace {

using standin::FilterGraph;
using Bytes = std::vector<BYTE>;

// What a failed CoCreateInstance answers: a code no other path produces, so the table can
// tell whether a failure came back as it was.
constexpr HRESULT kInjected = static_cast<HRESULT>(0x8004ABCDu);

enum class Fault { kTaskMemory, kNothrowNew, kCreateInstance, kRegistryCall };

// What a failed registry call answers (as a Win32 error): access denied, as for a key the
// user may not write. Not ERROR_FILE_NOT_FOUND, which the mapper's callers count as success.
constexpr LONG kRegistryError = ERROR_ACCESS_DENIED;
const HRESULT kRegistryFailure = static_cast<HRESULT>(0x80070000u | kRegistryError);

const char* Name(Fault fault) {
  switch (fault) {
    case Fault::kTaskMemory:
      return "task memory";
    case Fault::kNothrowNew:
      return "new (std::nothrow)";
    case Fault::kCreateInstance:
      return "CoCreateInstance";
    case Fault::kRegistryCall:
      return "registry call";
  }
  return "?";
}

// Far beyond the points any operation here passes.
constexpr LONG kBeyond = 1'000'000;

void Arm(Fault fault, LONG nth) {
  switch (fault) {
    case Fault::kTaskMemory:
      StandinTestFailTaskAllocation(nth);
      break;
    case Fault::kNothrowNew:
      FailNthNothrowNew(nth);
      break;
    case Fault::kCreateInstance:
      StandinTestFailCreateInstanceCall(nth, kInjected);
      break;
    case Fault::kRegistryCall:
      StandinTestFailRegistryCall(nth, kRegistryError);
      break;
  }
}

LONG Left(Fault fault) {
  switch (fault) {
    case Fault::kTaskMemory:
      return StandinTestTaskAllocationCountdown();
    case Fault::kNothrowNew:
      return NothrowNewCountdown();
    case Fault::kCreateInstance:
      return StandinTestCreateInstanceCallCountdown();
    case Fault::kRegistryCall:
      return StandinTestRegistryCallCountdown();
  }
  return 0;
}

void Disarm() {
  StandinTestClearFailures();
  FailNthNothrowNew(0);
}

// Everything that must come back to where it was.
struct Census {
  LONG taskBlocks = StandinTestLiveTaskBlocks();
  LONG moduleObjects = LiveObjectCount.Load();
  LONG standinObjects = StandinTestLiveObjects();
  LONG registryHandles = StandinTestOpenRegistryHandles();
  bool operator==(const Census&) const = default;
};

std::string Describe(const Census& c) {
  return std::to_string(c.taskBlocks) + " task blocks, " + std::to_string(c.moduleObjects) +
         " module objects, " + std::to_string(c.standinObjects) + " stand-in objects, " +
         std::to_string(c.registryHandles) + " registry handles";
}

// Mono PCM at 48 kHz of that depth, as the sweep's source offers it.
TypeSpec Pcm(WORD bits) { return PcmSpec{.bits = bits, .channels = 1, .rate = 48000}.Type(); }

// Each group of `width` bytes reversed, as the wrapper converts samples of that many bytes.
Bytes Converted(Bytes bytes, std::size_t width) {
  for (std::size_t i = 0; i + width <= bytes.size(); i += width)
    std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(i + width));
  return bytes;
}

// The module is this program: the server's sources are linked in and ModuleHandle is null,
// which names the program.
std::string ProgramPath() {
  char resolved[PATH_MAX];
  return realpath("/proc/self/exe", resolved) ? resolved : "";
}
// What DumpTree shows of a key that does not exist.
constexpr const char* kMissing = "(missing)";
std::string ClassTree() { return DumpTree(HKEY_CLASSES_ROOT, kWrapperClassKey); }
std::string MapperTree() { return DumpTree(HKEY_CLASSES_ROOT, kWrapperMapperEntry); }

// The system an operation runs on: a graph holding a source of 16-bit PCM (whose streaming
// thread sends nothing, so that the test delivers every sample itself), the wrapper and a
// recording sink. Each step brings it one state further.
struct System {
  StateLog log;
  ComPtr<FilterGraph> graph;
  std::optional<Held<GraphTestSource>> source;
  std::optional<Held<GraphTestSink>> sink;
  ComPtr<IUnknown> wrapper;
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> input;
  ComPtr<IPin> output;

  ~System() { Destroy(); }

  // The wrapper as a client makes it: through the module's class factory, then its
  // IBaseFilter and both pins.
  HRESULT Create() {
    ComPtr<IClassFactory> factory;
    HRESULT hr = DllGetClassObject(CLSID_VelmoraPcmWrapper, IID_IClassFactory,
                                   factory.put_void());
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IUnknown, wrapper.put_void());
    if (SUCCEEDED(hr)) hr = QueryInto(wrapper.get(), IID_IBaseFilter, filter);
    if (SUCCEEDED(hr)) hr = filter->FindPin(u"In", input.put());
    if (SUCCEEDED(hr)) hr = filter->FindPin(u"Out", output.put());
    return hr;
  }
  // Into the graph with its neighbours (not swept: the graph's own work).
  void Assemble() {
    GraphTestSource::Setup setup;
    setup.samples = 0;
    setup.endOfStream = false;
    setup.type = Pcm(16);
    source.emplace(MakeFilter<GraphTestSource>("source", &log, setup));
    sink.emplace(MakeFilter<GraphTestSink>("sink", &log));
    ASSERT_EQ(FilterGraph::Create(graph.put()), S_OK);
    ASSERT_EQ(graph->AddFilter(filter.get(), u"Wrapper"), S_OK);
    ASSERT_EQ(graph->AddFilter((*source)->BaseFilter(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter((*sink)->BaseFilter(), u"Sink"), S_OK);
  }
  HRESULT Connect() {
    HRESULT hr = graph->ConnectDirect((*source)->Output(), input.get(), nullptr);
    if (SUCCEEDED(hr)) hr = graph->ConnectDirect(output.get(), (*sink)->Input(), nullptr);
    return hr;
  }
  // Whether both connections stand; a failed connection must leave both of its ends free.
  bool Connected(IPin* pin) {
    ComPtr<IPin> peer;
    return pin->ConnectedTo(peer.put()) == S_OK;
  }
  HRESULT Deliver(IMediaSample* sample) {
    ComPtr<IMemInputPin> memInput;
    HRESULT hr = QueryInto(input.get(), IID_IMemInputPin, memInput);
    return SUCCEEDED(hr) ? memInput->Receive(sample) : hr;
  }
  // The first seek through the output pin: makes the pass-through object, which carries the
  // seek to the source.
  HRESULT Seek() {
    ComPtr<IMediaSeeking> seeking;
    HRESULT hr = QueryInto(output.get(), IID_IMediaSeeking, seeking);
    if (FAILED(hr)) return hr;
    LONGLONG position = 2 * GraphTestSource::kSampleTime;
    return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                 AM_SEEKING_NoPositioning);
  }
  // Stopped, out of the graph, released.
  void Destroy() {
    if (graph) graph->Stop();
    graph.reset();
    source.reset();
    sink.reset();
    input.reset();
    output.reset();
    filter.reset();
    wrapper.reset();
  }
  // One sample streams through converted (the graph paused or running).
  void ChecksOneSampleStreams() {
    const Bytes before = (*sink)->Bytes();
    SamplePool pool(1, 16);
    ComPtr<IMediaSample> sample = pool.Make(Bytes{1, 2, 3, 4});
    EXPECT_EQ(Deliver(sample.get()), S_OK);
    Bytes after = (*sink)->Bytes();
    EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
              (Bytes{2, 1, 4, 3}));
  }
};

// What an operation may do when one point fails.
enum Allowed : unsigned {
  kFailure = 1,   // a failure code (one of the row's codes), nothing of the operation left
  kCarryOn = 2,   // success, with everything the operation should do done
  kLostName = 4,  // success, but a pin is left without its name
  kUnreported = 8,  // success reported, but the operation left part of its work undone
};

struct Row {
  const char* operation;
  Fault fault;
  unsigned allowed;
  std::vector<HRESULT> codes;  // the failure codes it may answer
  const char* comment;
};

// The table of expected outcomes, per operation and kind of fault. Where the behaviour the
// system keeps gives a misleading outcome, the row says so.
const Row kTable[] = {
    // A pin copies its name into task memory; when that fails the pin keeps no name
    // (QueryPinInfo gives an empty one) and creation succeeds. A lost name, by design.
    {"create", Fault::kTaskMemory, kCarryOn | kLostName, {},
     "MISLEADING: a pin name that cannot be copied is lost, and the filter is made"},
    {"create", Fault::kNothrowNew, kFailure, {E_OUTOFMEMORY},
     "the filter or a pin cannot be made: nothing is left alive"},
    {"create", Fault::kCreateInstance, kFailure, {}, "nothing is created through COM"},
    // Type negotiation remembers only codes that are not neutral, and the pin's own list,
    // tried second, answers VFW_E_NO_ACCEPTABLE_TYPES when nothing in it fits; a list whose
    // Next fails simply ends. So a type that could not be copied comes back as 'no acceptable
    // types'. A failure turned into another code, by design.
    {"connect", Fault::kTaskMemory, kFailure, {E_OUTOFMEMORY, VFW_E_NO_ACCEPTABLE_TYPES},
     "MISLEADING: a type record that cannot be copied refuses the connection, mostly as "
     "VFW_E_NO_ACCEPTABLE_TYPES"},
    {"connect", Fault::kNothrowNew, kFailure | kCarryOn, {VFW_E_NO_ACCEPTABLE_TYPES},
     "an enumerator that cannot be made skips its list: the other list may still connect"},
    {"connect", Fault::kCreateInstance, kCarryOn, {},
     "an allocator that cannot be made on one side is made by the other: the connection "
     "carries on and streams"},
    {"stream", Fault::kTaskMemory, kFailure, {E_OUTOFMEMORY},
     "a type change that cannot be copied refuses its sample and the depth stays; what was "
     "accepted before and after converts as it should"},
    {"stream", Fault::kNothrowNew, kFailure, {}, "the sample path makes nothing with new"},
    {"stream", Fault::kCreateInstance, kFailure, {}, "the sample path creates nothing"},
    {"seek", Fault::kTaskMemory, kFailure, {}, "the seek path uses no task memory"},
    {"seek", Fault::kNothrowNew, kFailure, {E_OUTOFMEMORY},
     "the pass-through object cannot be made; the next request makes it"},
    {"seek", Fault::kCreateInstance, kFailure, {kInjected},
     "the pass-through object's creation fails: the request answers that very code, and the "
     "next one makes it"},
    // Registration writes the server keys, then the mapper entry; a failure of the second
    // half leaves the first in place and is returned. A missing mapper generation falls back
    // on the other.
    {"register", Fault::kTaskMemory, kFailure, {E_OUTOFMEMORY}, "no task memory: nothing written"},
    {"register", Fault::kNothrowNew, kFailure | kCarryOn, {E_OUTOFMEMORY},
     "the current mapper cannot be made: the old one registers the same entry"},
    {"register", Fault::kCreateInstance, kCarryOn, {},
     "the current mapper cannot be created: the old one registers the same entry"},
    {"register", Fault::kRegistryCall, kFailure | kCarryOn, {kRegistryFailure},
     "a registry call that fails: its error as an HRESULT, what was written before it stays; "
     "but the mapper's removal of an old entry before it registers is not looked at"},
    // Unregistration removes the mapper entry, then the server keys. Removing the keys never
    // fails by design: a key tree that cannot be deleted is left, and DllUnregisterServer
    // still answers S_OK.
    {"unregister", Fault::kTaskMemory, kFailure, {E_OUTOFMEMORY}, "no task memory"},
    {"unregister", Fault::kNothrowNew, kFailure | kCarryOn, {E_OUTOFMEMORY},
     "the current mapper cannot be made: the old one removes the entry"},
    {"unregister", Fault::kCreateInstance, kCarryOn, {},
     "the current mapper cannot be created: the old one removes the entry"},
    {"unregister", Fault::kRegistryCall, kFailure | kCarryOn | kUnreported, {kRegistryFailure},
     "MISLEADING: a failed call of the mapper is returned, but one in removing the server keys "
     "is not: S_OK with keys left behind (a failed look into a key that is then deleted whole "
     "changes nothing)"},
    {"create", Fault::kRegistryCall, kFailure, {}, "no registry call"},
    {"connect", Fault::kRegistryCall, kFailure, {}, "no registry call"},
    {"stream", Fault::kRegistryCall, kFailure, {}, "no registry call"},
    {"seek", Fault::kRegistryCall, kFailure, {}, "no registry call"},
    {"destroy", Fault::kRegistryCall, kCarryOn, {}, "no registry call"},
    // The graph's Stop orders its filters in memory of its own; without it every filter is
    // still stopped, in the order they were added, and Stop answers S_OK.
    {"destroy", Fault::kTaskMemory, kCarryOn, {}, "releasing needs no task memory"},
    {"destroy", Fault::kNothrowNew, kCarryOn, {},
     "the graph stops every filter even without memory for its order; nothing leaks"},
    {"destroy", Fault::kCreateInstance, kCarryOn, {}, "releasing creates nothing"},
};

const Row& RowFor(const std::string& operation, Fault fault) {
  for (const Row& row : kTable) {
    if (operation == row.operation && row.fault == fault) return row;
  }
  ADD_FAILURE() << "no row for " << operation << " / " << Name(fault);
  return kTable[0];
}

// One operation of the sweep: brings a new system to the state before it, runs it, and checks
// what a run that reported success must have done; returns the operation's result.
struct Operation {
  const char* name;
  std::function<void(System&)> before;
  std::function<HRESULT(System&)> run;
  // After a reported success: whether the operation did all it should (gtest failures inside
  // say what was missing).
  std::function<void(System&, const Row&)> checkDone;
  // After a failure with the fault gone: the system still works.
  std::function<void(System&)> checkWorks;
  // For an operation whose success may hide work left undone: whether it was.
  std::function<bool(System&)> unfinished = nullptr;
};

void CreateAndAssemble(System& s) {
  ASSERT_EQ(s.Create(), S_OK);
  s.Assemble();
}

void ConnectAndPause(System& s) {
  CreateAndAssemble(s);
  ASSERT_EQ(s.Connect(), S_OK);
  ASSERT_EQ(s.graph->Pause(), S_OK);
}

// The samples of the stream operation: type changes on both sample kinds, each followed by a
// sample of the new depth.
struct StreamScript {
  SamplePool pool{4, 64};
  std::vector<ComPtr<IMediaSample>> real;
  FakeSample plain;  // offers IMediaSample only
  struct Step {
    IMediaSample* sample;
    std::optional<std::size_t> changesTo;  // bytes per audio sample after its type change
    Bytes data;
  };
  std::vector<Step> steps;

  StreamScript() {
    const Bytes six{1, 2, 3, 4, 5, 6};
    real.push_back(pool.Make(six));
    real.push_back(pool.Make(six));
    MediaTypeValue to24;
    FillMediaType(&to24, Pcm(24));
    real[1]->SetMediaType(&to24);  // IMediaSample2: reported through GetProperties
    real.push_back(pool.Make(six));
    plain.offersSample2 = false;
    plain.data = six;
    MediaTypeValue to16;
    FillMediaType(&to16, Pcm(16));
    plain.CarryType(to16);  // IMediaSample: handed out by GetMediaType
    steps = {{real[0].get(), {}, six},
             {real[1].get(), 3, six},
             {real[2].get(), {}, six},
             {&plain, 2, six}};
  }
  ~StreamScript() {
    real.clear();
    EXPECT_EQ(plain.RefCount(), 0);
  }
};

// What the sink must hold after the script ran with these results.
Bytes Expected(const StreamScript& script, const std::vector<HRESULT>& results) {
  Bytes expected;
  std::size_t width = 2;
  for (std::size_t i = 0; i < script.steps.size(); ++i) {
    if (results[i] != S_OK) continue;
    if (script.steps[i].changesTo) width = *script.steps[i].changesTo;
    const Bytes converted = Converted(script.steps[i].data, width);
    expected.insert(expected.end(), converted.begin(), converted.end());
  }
  return expected;
}

struct Sweep {
  struct Tally {
    int points = 0;
    std::map<HRESULT, int> failures;
    int carriedOn = 0;
    int unreported = 0;  // success reported with the work left undone
  };
  std::map<std::pair<std::string, Fault>, Tally> tallies;

  void Run(const Operation& op, Fault fault) {
    const Row& row = RowFor(op.name, fault);
    // Counting: the same operation with a countdown beyond its reach.
    LONG points = 0;
    {
      System s;
      op.before(s);
      if (testing::Test::HasFatalFailure()) return;
      Arm(fault, kBeyond);
      op.run(s);
      points = kBeyond - Left(fault);
      Disarm();
    }
    Tally& tally = tallies[{op.name, fault}];
    tally.points = points;
    for (LONG nth = 1; nth <= points; ++nth) {
      const std::string where = std::string(op.name) + ", " + Name(fault) + " point " +
                                std::to_string(nth) + " of " + std::to_string(points);
      SCOPED_TRACE(where);
      const Census before;
      {
        System s;
        op.before(s);
        if (testing::Test::HasFatalFailure()) return;
        Arm(fault, nth);
        const HRESULT hr = op.run(s);
        const bool reached = Left(fault) == 0;
        CLSID failedClass{};
        StandinTestFailedCreateInstanceClass(&failedClass);
        Disarm();
        EXPECT_TRUE(reached) << "the point counted was not reached again";
        if (FAILED(hr)) {
          ++tally.failures[hr];
          EXPECT_TRUE(row.allowed & kFailure) << "failed with 0x" << std::hex << hr;
          EXPECT_NE(std::find(row.codes.begin(), row.codes.end(), hr), row.codes.end())
              << "failed with 0x" << std::hex << hr << ", a code the table does not expect";
          op.checkWorks(s);
        } else {
          if (op.unfinished && op.unfinished(s)) {
            ++tally.unreported;
            EXPECT_TRUE(row.allowed & kUnreported)
                << "reported success (0x" << std::hex << hr << ") with its work left undone";
            op.checkWorks(s);
          } else {
            ++tally.carriedOn;
            EXPECT_TRUE(row.allowed & kCarryOn) << "reported success (0x" << std::hex << hr
                                                << ") with the point failed";
            op.checkDone(s, row);
          }
        }
      }
      const Census after;
      EXPECT_EQ(after, before) << "before: " << Describe(before) << "; after: "
                               << Describe(after);
      if (testing::Test::HasFailure()) return;  // the first broken point is enough to read
    }
  }

  void Print() const {
    std::printf("[ SWEEP    ] %-10s %-18s %6s %8s %10s  %-28s %s\n", "step", "fault", "points",
                "carry on", "unreported", "failures (code x count)", "why");
    for (const Row& row : kTable) {
      const auto found = tallies.find({row.operation, row.fault});
      if (found == tallies.end()) continue;
      const auto& key = found->first;
      const Tally& tally = found->second;
      std::string codes;
      for (const auto& [code, count] : tally.failures) {
        char text[32];
        std::snprintf(text, sizeof(text), "%08X x%d ", static_cast<unsigned>(code), count);
        codes += text;
      }
      std::printf("[ SWEEP    ] %-10s %-18s %6d %8d %10d  %-28s %s\n", key.first.c_str(),
                  Name(key.second), tally.points, tally.carriedOn, tally.unreported,
                  codes.c_str(), row.comment);
    }
  }
};

std::vector<Operation> Operations() {
  std::vector<Operation> ops;
  ops.push_back({"create", [](System&) {}, [](System& s) { return s.Create(); },
                 [](System& s, const Row& row) {
                   ASSERT_TRUE(s.filter && s.input && s.output);
                   const struct {
                     IPin* pin;
                     std::u16string name;
                   } pins[] = {{s.input.get(), u"Audio In"}, {s.output.get(), u"Audio Out"}};
                   for (const auto& p : pins) {
                     PIN_INFO info{};
                     ASSERT_EQ(p.pin->QueryPinInfo(&info), S_OK);
                     if (info.pFilter) info.pFilter->Release();
                     const std::u16string name(info.achName);
                     if (name.empty() && (row.allowed & kLostName)) continue;
                     EXPECT_EQ(name, p.name) << "a pin's name";
                   }
                 },
                 [](System& s) {
                   // Whatever was made is let go, and a new one is made whole.
                   s.Destroy();
                   EXPECT_EQ(s.Create(), S_OK);
                   s.Assemble();
                   ASSERT_EQ(s.Connect(), S_OK);
                   ASSERT_EQ(s.graph->Pause(), S_OK);
                   s.ChecksOneSampleStreams();
                 }});
  ops.push_back({"connect", CreateAndAssemble, [](System& s) { return s.Connect(); },
                 [](System& s, const Row&) {
                   EXPECT_TRUE(s.Connected(s.input.get()) && s.Connected(s.output.get()));
                   ASSERT_EQ(s.graph->Pause(), S_OK);
                   s.ChecksOneSampleStreams();
                 },
                 [](System& s) {
                   // The connection that failed left both of its ends free; the other stands.
                   if (!s.Connected(s.input.get())) {
                     EXPECT_FALSE(s.Connected((*s.source)->Output()));
                     EXPECT_FALSE(s.Connected(s.output.get()));
                     ASSERT_EQ(s.graph->ConnectDirect((*s.source)->Output(), s.input.get(),
                                                      nullptr),
                               S_OK);
                   }
                   EXPECT_FALSE(s.Connected(s.output.get()));
                   EXPECT_FALSE(s.Connected((*s.sink)->Input()));
                   ASSERT_EQ(s.graph->ConnectDirect(s.output.get(), (*s.sink)->Input(), nullptr),
                             S_OK);
                   ASSERT_EQ(s.graph->Pause(), S_OK);
                   s.ChecksOneSampleStreams();
                 }});
  // The stream operation runs its own script; its checks are made inside the run, per sample.
  auto script = std::make_shared<std::optional<StreamScript>>();
  ops.push_back({"stream",
                 [script](System& s) {
                   ConnectAndPause(s);
                   script->emplace();
                 },
                 [script](System& s) {
                   std::vector<HRESULT> results;
                   HRESULT first = S_OK;
                   for (const StreamScript::Step& step : (*script)->steps) {
                     results.push_back(s.Deliver(step.sample));
                     if (SUCCEEDED(first) && FAILED(results.back())) first = results.back();
                   }
                   // Whatever failed, what was accepted arrived converted at its depth.
                   EXPECT_EQ((*s.sink)->Bytes(), Expected(**script, results));
                   script->reset();
                   return first;
                 },
                 [](System& s, const Row&) { s.ChecksOneSampleStreams(); },
                 [](System& s) {
                   // The upstream filter was told that the sample failed; sent again, its
                   // type change takes (the depth in force may be the script's 24 bits).
                   FakeSample again;
                   again.data = {1, 2, 3, 4};
                   MediaTypeValue to16;
                   FillMediaType(&to16, Pcm(16));
                   again.CarryType(to16);
                   const Bytes before = (*s.sink)->Bytes();
                   EXPECT_EQ(s.Deliver(&again), S_OK);
                   EXPECT_EQ((*s.sink)->Bytes().size(), before.size() + 4);
                   s.ChecksOneSampleStreams();
                 }});
  ops.push_back({"seek", ConnectAndPause, [](System& s) { return s.Seek(); },
                 [](System& s, const Row&) {
                   const FakeSeeking& asked = (*s.source)->Seeking();
                   ASSERT_FALSE(asked.calls.empty());
                   EXPECT_EQ(asked.calls.back().method, "SetPositions");
                   s.ChecksOneSampleStreams();
                 },
                 [](System& s) {
                   EXPECT_EQ(s.Seek(), S_OK);
                   s.ChecksOneSampleStreams();
                 }});
  ops.push_back({"destroy",
                 [](System& s) {
                   ConnectAndPause(s);
                   s.ChecksOneSampleStreams();
                   ASSERT_EQ(s.Seek(), S_OK);
                 },
                 [](System& s) {
                   const HRESULT stopped = s.graph->Stop();
                   s.Destroy();
                   return stopped;
                 },
                 [](System&, const Row&) {}, [](System&) {}});
  const auto registered = [](System&) {
    EXPECT_EQ(ClassTree(), ExpectedClassTree(ProgramPath()));
    EXPECT_EQ(MapperTree(), kExpectedMapperTree);
  };
  const auto unregistered = [](System&) {
    EXPECT_EQ(ClassTree(), kMissing);
    EXPECT_EQ(MapperTree(), kMissing);
  };
  ops.push_back({"register", [](System&) { ASSERT_EQ(DllUnregisterServer(), S_OK); },
                 [](System&) { return DllRegisterServer(); },
                 [registered](System& s, const Row&) { registered(s); },
                 [registered](System& s) {
                   EXPECT_EQ(DllRegisterServer(), S_OK);
                   registered(s);
                 }});
  Operation unregister{"unregister", [](System&) { ASSERT_EQ(DllRegisterServer(), S_OK); },
                       [](System&) { return DllUnregisterServer(); },
                       [unregistered](System& s, const Row&) { unregistered(s); },
                       [unregistered](System& s) {
                         EXPECT_EQ(DllUnregisterServer(), S_OK);
                         unregistered(s);
                       }};
  unregister.unfinished = [](System&) {
    return ClassTree() != kMissing || MapperTree() != kMissing;
  };
  ops.push_back(unregister);
  return ops;
}

TEST(FaultSweep, EveryAllocationAndCreationOnTheWrappersPathsFailsCleanly) {
  Sweep sweep;
  for (const Operation& op : Operations()) {
    for (Fault fault : {Fault::kTaskMemory, Fault::kNothrowNew, Fault::kCreateInstance,
                        Fault::kRegistryCall}) {
      sweep.Run(op, fault);
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  sweep.Print();
}

}  // namespace
