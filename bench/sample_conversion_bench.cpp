// Throughput of the sample converters at 4 KiB and 64 KiB (in cache) and at 64 MiB (cold: the
// working set is larger than the last-level cache), each as a ratio to memcpy of the same size
// measured in the same run; absolute figures say little on a shared machine. Covers the 8-bit
// converter (a copy) and every depth of every variant this processor runs (AVX-512 among them
// where the processor has it), marking the ones ConverterForDepth hands out; a kernel that two
// variants share is measured once.
//
// Each case times memcpy and the converter in turn, batch by batch, so that a burst of load on
// a shared machine hits both alike; by default it runs a few short repetitions, interleaved at
// random with the other cases, and the summary shows the median: about 15 seconds. `--long`
// (or VELMORA_BENCH_LONG=1) runs longer and more repetitions; any --benchmark_* flag given
// after it still wins.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filter/sample_conversion.h"
#include "filter/sample_conversion_variants.h"

namespace {

struct Size {
  const char* label;
  std::size_t bytes;
  bool cold;  // the buffers together are larger than the last-level cache
};
constexpr Size kSizes[] = {
    {"4KiB", std::size_t{4} << 10, false},
    {"64KiB", std::size_t{64} << 10, false},
    {"64MiB", std::size_t{64} << 20, true},
};

constexpr const char* kRatio = "vs_memcpy";  // memcpy's time over the converter's
constexpr const char* kShownStatistic = "median";

std::size_t LastLevelCacheBytes() {
  for (int level : {_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE}) {
    const long bytes = sysconf(level);
    if (bytes > 0) return std::size_t(bytes);
  }
  return std::size_t{64} << 20;  // unknown: assume a large one
}

// One input and one output buffer of `size` bytes in a single block, 64-byte aligned, the output
// half a page past the input's page offset. Two separately allocated buffers tend to sit a few
// bytes apart modulo 4 KiB, where this machine's memcpy (rep movsb) runs an order of magnitude
// slower, which would flatter every ratio.
class BufferPair {
 public:
  explicit BufferPair(std::size_t size) : storage_(new BYTE[2 * size + 4096 + 64]) {
    const auto base = reinterpret_cast<std::uintptr_t>(storage_.get());
    in_ = storage_.get() + (64 - base % 64) % 64;
    out_ = in_ + size + 2048;
    for (std::size_t at = 0; at < size; ++at) in_[at] = BYTE(at * 151 + 17);
    std::memset(out_, 0, size);  // fault the pages in now, not in the first measurement
  }
  const BYTE* in() const { return in_; }
  BYTE* out() const { return out_; }

 private:
  std::unique_ptr<BYTE[]> storage_;
  BYTE* in_;
  BYTE* out_;
};

// The buffers every case of one size works on, made once. A cold size takes as many pairs as
// keep the data it touches at twice the last-level cache, and each iteration moves on to the
// next pair, so no iteration finds its buffers in the cache.
class BufferSet {
 public:
  explicit BufferSet(const Size& size) : bytes_(size.bytes) {
    std::size_t pairs = 1;
    if (size.cold) pairs = std::max<std::size_t>(1, 2 * LastLevelCacheBytes() / (2 * bytes_));
    for (std::size_t i = 0; i < pairs; ++i) pairs_.push_back(std::make_unique<BufferPair>(bytes_));
  }
  std::size_t bytes() const { return bytes_; }
  const BufferPair& Next() {
    next_ = next_ + 1 == pairs_.size() ? 0 : next_ + 1;
    return *pairs_[next_];
  }

 private:
  std::size_t bytes_;
  std::vector<std::unique_ptr<BufferPair>> pairs_;
  std::size_t next_ = 0;
};

BufferSet& BuffersFor(const Size& size) {
  static std::map<std::size_t, std::unique_ptr<BufferSet>> sets;
  auto& set = sets[size.bytes];
  if (!set) set = std::make_unique<BufferSet>(size);
  return *set;
}

void Memcpy(const BYTE* in, BYTE* out, std::size_t count) noexcept { std::memcpy(out, in, count); }

// Seconds that `calls` conversions take, each on the next buffers of the set.
double TimeCalls(SampleConverter convert, BufferSet& buffers, std::size_t calls) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < calls; ++i) {
    const BufferPair& pair = buffers.Next();
    convert(pair.in(), pair.out(), buffers.bytes());
    benchmark::DoNotOptimize(pair.out());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration times a batch of memcpy calls and then a batch of the converter's, on the same
// buffers, so both meet the same load on the machine; the iteration's time is the converter's
// batch.
// A batch is long enough (a few microseconds) for the clock's own cost not to matter.
void Run(benchmark::State& state, SampleConverter convert, const Size* size) {
  BufferSet& buffers = BuffersFor(*size);
  const std::size_t calls = std::max<std::size_t>(1, (std::size_t{256} << 10) / size->bytes);
  double memcpySeconds = 0;
  double convertSeconds = 0;
  for (auto _ : state) {
    memcpySeconds += TimeCalls(Memcpy, buffers, calls);
    const double seconds = TimeCalls(convert, buffers, calls);
    convertSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  const double totalCalls = double(state.iterations()) * double(calls);
  state.SetBytesProcessed(std::int64_t(totalCalls) * std::int64_t(buffers.bytes()));
  state.counters["ns_per_call"] = 1e9 * convertSeconds / totalCalls;
  if (convertSeconds > 0) state.counters[kRatio] = memcpySeconds / convertSeconds;
}

struct Case {
  std::string name;  // "avx2/24", without the size
  SampleConverter convert;
  std::string sameAs;  // the earlier case with the same kernel (measured there), or empty
};

std::vector<Case> Cases() {
  std::vector<Case> cases{{"copy/8", ConverterForDepth(8), ""}};
  for (const sample_conversion::Variant* variant : sample_conversion::Variants()) {
    if (!variant->isSupported()) continue;
    const std::string isa = variant->isa;
    for (const auto& [depth, convert] : {std::pair{"/16", variant->reverse2},
                                         std::pair{"/24", variant->reverse3},
                                         std::pair{"/32", variant->reverse4}}) {
      // A variant may reuse an earlier one's kernel for a depth (avx512bw's 24-bit is AVX2's).
      std::string sameAs;
      for (const Case& earlier : cases) {
        if (earlier.convert == convert && earlier.sameAs.empty()) sameAs = earlier.name;
      }
      cases.push_back({isa + depth, convert, sameAs});
    }
  }
  return cases;
}

void RegisterAll(const std::vector<Case>& cases) {
  for (const Size& size : kSizes) {
    for (const Case& c : cases) {
      if (!c.sameAs.empty()) continue;
      const std::string name = std::string(size.label) + "/" + c.name;
      benchmark::RegisterBenchmark(name.c_str(), Run, c.convert, &size)->UseManualTime();
    }
  }
}

// Shows one line per case (the median of its repetitions) and keeps its ratio for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median =
          run.run_type == Run::RT_Aggregate && run.aggregate_name == kShownStatistic;
      if (!single && !median) continue;
      shown.push_back(run);
      const auto ratio = run.counters.find(kRatio);
      if (ratio != run.counters.end()) ratios_[run.run_name.function_name] = ratio->second.value;
    }
    ConsoleReporter::ReportRuns(shown);
  }

  void PrintRatios(const std::vector<Case>& cases) const {
    const sample_conversion::Variant& chosen = sample_conversion::ChosenVariant();
    std::printf(
        "\nThroughput as a ratio to memcpy of the same size, timed in turn with it (higher is\n"
        "faster; median of the repetitions). 64MiB is cold (last-level cache %zu KiB).\n"
        "* = what ConverterForDepth hands out (dispatch chose %s); copy/8 is memcpy itself.\n\n",
        LastLevelCacheBytes() >> 10, chosen.isa);
    std::printf("  %-14s", "");
    for (const Size& size : kSizes) std::printf(" %8s", size.label);
    std::printf("\n");
    const std::string chosenPrefix = std::string(chosen.isa) + "/";
    for (const Case& c : cases) {
      const bool dispatched = c.name == "copy/8" || c.name.rfind(chosenPrefix, 0) == 0;
      std::printf("%c %-14s", dispatched ? '*' : ' ', c.name.c_str());
      const std::string& measured = c.sameAs.empty() ? c.name : c.sameAs;
      for (const Size& size : kSizes) {
        const auto ratio = ratios_.find(std::string(size.label) + "/" + measured);
        if (ratio == ratios_.end()) {
          std::printf(" %8s", "-");
        } else {
          std::printf(" %7.2fx", ratio->second);
        }
      }
      if (!c.sameAs.empty()) std::printf("   (the %s kernel, measured there)", c.sameAs.c_str());
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> ratios_;  // by benchmark name
};

// The arguments to hand to the library: ours first, so that the caller's own flags, later on
// the line, override them.
std::vector<char*> Arguments(int argc, char** argv) {
  bool longRun = false;
  if (const char* env = std::getenv("VELMORA_BENCH_LONG")) longRun = *env && *env != '0';
  std::vector<char*> rest;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--long") == 0) {
      longRun = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  static char minTimeShort[] = "--benchmark_min_time=0.05";
  static char minTimeLong[] = "--benchmark_min_time=0.5";
  static char repetitionsShort[] = "--benchmark_repetitions=3";
  static char repetitionsLong[] = "--benchmark_repetitions=7";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregatesOnly[] = "--benchmark_display_aggregates_only=true";
  std::vector<char*> args{argv[0], longRun ? minTimeLong : minTimeShort,
                          longRun ? repetitionsLong : repetitionsShort, interleave,
                          aggregatesOnly};
  args.insert(args.end(), rest.begin(), rest.end());
  args.push_back(nullptr);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = Arguments(argc, argv);
  int count = int(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  const std::vector<Case> cases = Cases();
  RegisterAll(cases);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(cases);
  benchmark::Shutdown();
  return 0;
}
