// Throughput of the sample converters on a 64 KiB buffer, each as a ratio to memcpy of the same
// buffer measured in the same run (absolute figures say little on a shared machine). Covers
// what ConverterForDepth hands out and every variant this processor runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "filter/sample_conversion.h"
#include "filter/sample_conversion_variants.h"

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr const char* kBaseline = "memcpy";

// Both buffers in one block, 64-byte aligned, the output half a page past the input's page
// offset. Two separately allocated buffers of this size tend to sit a few bytes apart modulo
// 4 KiB, where this machine's memcpy (rep movsb) runs an order of magnitude slower, which
// would flatter every ratio.
class Buffers {
 public:
  Buffers() : storage_(2 * kBufferSize + 4096 + 64) {
    const auto base = reinterpret_cast<std::uintptr_t>(storage_.data());
    in_ = storage_.data() + (64 - base % 64) % 64;
    out_ = in_ + kBufferSize + 2048;
    for (std::size_t at = 0; at < kBufferSize; ++at) in_[at] = BYTE(at * 151 + 17);
  }
  const BYTE* in() const { return in_; }
  BYTE* out() { return out_; }

 private:
  std::vector<BYTE> storage_;
  BYTE* in_;
  BYTE* out_;
};

void Run(benchmark::State& state, SampleConverter convert) {
  Buffers buffers;
  for (auto _ : state) {
    convert(buffers.in(), buffers.out(), kBufferSize);
    benchmark::DoNotOptimize(buffers.out());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBufferSize));
}

void Memcpy(const BYTE* in, BYTE* out, std::size_t count) noexcept { std::memcpy(out, in, count); }

void RegisterAll() {
  benchmark::RegisterBenchmark(kBaseline, Run, Memcpy);
  for (LONG depth : {8, 16, 24, 32}) {
    const std::string name = "ConverterForDepth/" + std::to_string(depth);
    benchmark::RegisterBenchmark(name.c_str(), Run, ConverterForDepth(depth));
  }
  for (const sample_conversion::Variant* variant : sample_conversion::Variants()) {
    if (!variant->isSupported()) continue;
    const std::string prefix = std::string(variant->isa) + "/";
    benchmark::RegisterBenchmark((prefix + "16").c_str(), Run, variant->reverse2);
    benchmark::RegisterBenchmark((prefix + "24").c_str(), Run, variant->reverse3);
    benchmark::RegisterBenchmark((prefix + "32").c_str(), Run, variant->reverse4);
  }
}

// Reports as the console does, and keeps each benchmark's best time per iteration (the best of
// any repetitions) for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double seconds = run.real_accumulated_time / double(run.iterations);
      auto [entry, inserted] = best_.try_emplace(run.run_name.function_name, seconds);
      if (!inserted && seconds < entry->second) entry->second = seconds;
      if (inserted) order_.push_back(run.run_name.function_name);
    }
  }

  void PrintRatios() const {
    const auto baseline = best_.find(kBaseline);
    if (baseline == best_.end()) return;
    std::printf(
        "\nThroughput on %zu bytes as a ratio to %s (higher is faster); dispatch chose %s\n",
        kBufferSize, kBaseline, sample_conversion::ChosenVariant().isa);
    for (const std::string& name : order_) {
      if (name == kBaseline) continue;
      std::printf("  %-22s %5.2fx\n", name.c_str(), baseline->second / best_.at(name));
    }
  }

 private:
  std::map<std::string, double> best_;
  std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
