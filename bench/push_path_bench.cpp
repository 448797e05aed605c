// The wrapper's push path, one sample at a time, against the floor measured in the same run.
//
// Each sample: the upstream filter's work (a sample from a stand-in allocator, whose buffer
// holds the payload; its length, times and sync-point mark set), the wrapper's input pin
// Receive, the conversion into a sample from the output pin's own stand-in allocator, a
// downstream IMemInputPin::Receive that does nothing, and the release of both samples. The
// floor is what no push path can avoid: a memcpy of the same size and one virtual call.
//
//   push_path_bench                      Google Benchmark: ns per sample, GB/s, ratio to floor
//   push_path_bench --samples=N --bytes=B  only N pushes of B bytes, for instruction counts
//                                        (scripts/count-instructions.sh)
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filter/pcm_wrapper_filter.h"
#include "framework/default_allocator.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/result_codes.h"
#include "tests/support/media_types.h"

namespace {

constexpr LONG kSizes[] = {256, 4 * 1024, 64 * 1024};

// A pin of a neighbouring filter with nothing but what a connection and a push need: the
// upstream end answers a connection, the downstream end also takes samples and does nothing
// with them. It lives on the bench's stack and outlives the filter, so its count is only kept.
class NeighbourPin final : public IPin, public IMemInputPin {
 public:
  explicit NeighbourPin(PIN_DIRECTION direction) noexcept : direction_(direction) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IPin) {
      *out = static_cast<IPin*>(this);
    } else if (iid == IID_IMemInputPin && direction_ == PINDIR_INPUT) {
      *out = static_cast<IMemInputPin*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return --count_; }
  ULONG References() const noexcept { return count_.load(); }

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) noexcept override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Disconnect() noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** out) noexcept override {
    *out = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) noexcept override {
    return VFW_E_NOT_CONNECTED;
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* out) noexcept override {
    *out = direction_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) noexcept override { return S_OK; }
  // No proposals: the wrapper's output pin proposes its own type.
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) noexcept override {
    return S_OK;
  }

  // IMemInputPin. No allocator of its own, so the wrapper's output pin makes one.
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** out) noexcept override {
    *out = nullptr;
    return VFW_E_NO_ALLOCATOR;
  }
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator*, BOOL) noexcept override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample*) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample**, LONG count,
                                            LONG* processed) noexcept override {
    *processed = count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() noexcept override { return S_FALSE; }

 private:
  const PIN_DIRECTION direction_;
  std::atomic<ULONG> count_{0};
};

[[noreturn]] void Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "push_path_bench: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
  std::exit(2);
}

void Check(const char* what, HRESULT hr) {
  if (FAILED(hr)) Fail(what, hr);
}

// The assembled path for one sample size: the wrapper made as the module's class factory makes
// it, connected between the two neighbour pins, paused; the payload in the upstream
// allocator's one buffer (which keeps it from one lending to the next).
class PushPath {
 public:
  explicit PushPath(LONG bytes) : bytes_(bytes) {
    Check("MakeDefaultAllocator", MakeDefaultAllocator(upstreamAllocator_.put()));
    ALLOCATOR_PROPERTIES request{1, bytes, 1, 0};
    ALLOCATOR_PROPERTIES granted{};
    Check("SetProperties", upstreamAllocator_->SetProperties(&request, &granted));
    Check("Commit", upstreamAllocator_->Commit());

    HRESULT created = S_OK;
    IUnknown* made = CreatePcmWrapperFilter(nullptr, &created);
    if (!made) Fail("CreatePcmWrapperFilter", E_OUTOFMEMORY);
    // The filter's first reference.
    Check("QueryInterface(IBaseFilter)", made->QueryInterface(IID_IBaseFilter, filter_.put_void()));
    Check("FindPin(In)", filter_->FindPin(u"In", inputPin_.put()));
    Check("FindPin(Out)", filter_->FindPin(u"Out", outputPin_.put()));
    Check("QueryInterface(IMemInputPin)",
          inputPin_->QueryInterface(IID_IMemInputPin, memInput_.put_void()));

    MediaTypeValue type;
    PcmSpec{.bits = 16, .channels = 2, .rate = 48000}.Into(&type);
    Check("ReceiveConnection", inputPin_->ReceiveConnection(&upstream_, &type));
    Check("NotifyAllocator", memInput_->NotifyAllocator(upstreamAllocator_.get(), FALSE));
    Check("Connect", outputPin_->Connect(&downstream_, nullptr));
    Check("Pause", filter_->Pause());

    ComPtr<IMediaSample> sample;
    Check("GetBuffer", upstreamAllocator_->GetBuffer(sample.put(), nullptr, nullptr, 0));
    BYTE* data = nullptr;
    Check("GetPointer", sample->GetPointer(&data));
    for (LONG at = 0; at < bytes; ++at) data[at] = static_cast<BYTE>(at * 151 + 17);
  }

  ~PushPath() {
    filter_->Stop();
    outputPin_->Disconnect();
    inputPin_->Disconnect();
    memInput_.reset();
    inputPin_.reset();
    outputPin_.reset();
    filter_.reset();
    upstreamAllocator_->Decommit();
  }

  // One sample through the whole path, as the upstream filter's streaming thread sends it.
  HRESULT PushOne() noexcept {
    IMediaSample* sample = nullptr;
    HRESULT hr = upstreamAllocator_->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME start = time_;
    REFERENCE_TIME stop = time_ + 10000;
    time_ = stop;
    sample->SetActualDataLength(bytes_);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    hr = memInput_->Receive(sample);
    sample->Release();
    return hr;
  }

 private:
  const LONG bytes_;
  // The neighbours first, so that they outlive the filter's references to them.
  NeighbourPin upstream_{PINDIR_OUTPUT};
  NeighbourPin downstream_{PINDIR_INPUT};
  ComPtr<IMemAllocator> upstreamAllocator_;
  ComPtr<IBaseFilter> filter_;
  ComPtr<IPin> inputPin_;
  ComPtr<IPin> outputPin_;
  ComPtr<IMemInputPin> memInput_;
  REFERENCE_TIME time_ = 0;
};

// The floor: what a push of `bytes` cannot do without, a copy of the payload into the output
// buffer and one call through a table the compiler cannot see through.
struct FloorSink {
  virtual ~FloorSink() = default;
  virtual HRESULT Receive(BYTE* data) noexcept = 0;
};
struct NullFloorSink final : FloorSink {
  HRESULT Receive(BYTE* data) noexcept override {
    benchmark::DoNotOptimize(data);
    return S_OK;
  }
};

void Floor(benchmark::State& state, LONG bytes) {
  std::vector<BYTE> storage(2 * static_cast<std::size_t>(bytes) + 4096 + 64);
  const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
  BYTE* in = storage.data() + (64 - base % 64) % 64;
  // Half a page apart modulo 4 KiB, where this machine's memcpy runs at full speed.
  BYTE* out = in + bytes + 2048;
  for (LONG at = 0; at < bytes; ++at) in[at] = static_cast<BYTE>(at * 151 + 17);
  NullFloorSink sink;
  FloorSink* target = &sink;
  benchmark::DoNotOptimize(target);
  for (auto _ : state) {
    std::memcpy(out, in, static_cast<std::size_t>(bytes));
    benchmark::DoNotOptimize(target->Receive(out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}

void Push(benchmark::State& state, LONG bytes) {
  PushPath path(bytes);
  for (auto _ : state) {
    if (path.PushOne() != S_OK) {
      state.SkipWithError("a push was refused");
      break;
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}

std::string FloorName(LONG bytes) { return "floor/" + std::to_string(bytes); }
std::string PushName(LONG bytes) { return "push/" + std::to_string(bytes); }

// Several short repetitions of each: the best is the figure, the run least disturbed by other
// work on a shared machine.
constexpr int kRepetitions = 5;

void RegisterAll() {
  for (LONG bytes : kSizes) {
    benchmark::RegisterBenchmark(FloorName(bytes).c_str(), Floor, bytes)
        ->Repetitions(kRepetitions)
        ->MinTime(0.1);
    benchmark::RegisterBenchmark(PushName(bytes).c_str(), Push, bytes)
        ->Repetitions(kRepetitions)
        ->MinTime(0.1);
  }
}

// Reports as the console does, and keeps each benchmark's best time per sample (the best of
// its repetitions) for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double seconds = run.real_accumulated_time / double(run.iterations);
      auto [entry, inserted] = best_.try_emplace(run.run_name.function_name, seconds);
      if (!inserted && seconds < entry->second) entry->second = seconds;
    }
  }

  void PrintRatios() const {
    std::printf("\nPer sample, best of the runs; ratio = push / floor (lower is better)\n");
    std::printf("  %8s %12s %10s %12s %10s %7s\n", "bytes", "push ns", "push GB/s", "floor ns",
                "floor GB/s", "ratio");
    for (LONG bytes : kSizes) {
      const auto push = best_.find(PushName(bytes));
      const auto floor = best_.find(FloorName(bytes));
      if (push == best_.end() || floor == best_.end()) continue;
      std::printf("  %8ld %12.1f %10.2f %12.1f %10.2f %6.2fx\n", static_cast<long>(bytes),
                  push->second * 1e9, bytes / push->second / 1e9, floor->second * 1e9,
                  bytes / floor->second / 1e9, push->second / floor->second);
    }
  }

 private:
  std::map<std::string, double> best_;
};

// --samples=N --bytes=B: N pushes and nothing else, so that two runs of different N differ by
// exactly N pushes.
bool ParseCount(int argc, char** argv, long* samples, long* bytes) {
  bool any = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--samples=", 10) == 0) {
      *samples = std::strtol(argv[i] + 10, nullptr, 10);
      any = true;
    } else if (std::strncmp(argv[i], "--bytes=", 8) == 0) {
      *bytes = std::strtol(argv[i] + 8, nullptr, 10);
      any = true;
    }
  }
  return any;
}

}  // namespace

int main(int argc, char** argv) {
  long samples = 0;
  long bytes = 256;
  if (ParseCount(argc, argv, &samples, &bytes)) {
    if (samples < 0 || bytes <= 0 || bytes > 64 * 1024 * 1024) {
      std::fprintf(stderr, "usage: push_path_bench [--samples=N --bytes=B]\n");
      return 1;
    }
    PushPath path(static_cast<LONG>(bytes));
    for (long i = 0; i < samples; ++i) Check("a push", path.PushOne());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
