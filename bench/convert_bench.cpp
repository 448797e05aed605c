// The converter end to end against cp of the same file, measured in the same run, with the
// peak memory of each.
//
// A 16-bit stereo WAV file of 115 MB (velmora-tone) lies in memory (/dev/shm when it is a
// writable tmpfs with room, otherwise the temporary folder), so that the figures are the
// programs' and not the disk's. Each iteration runs one program as a child process on it:
//   cp IN OUT                               the floor: the same bytes read and written
//   velmora-convert IN OUT.raw              the whole conversion, process start included
//   velmora-convert SMALL.wav OUT.raw       a tenth of the file, for the peak memory's sake
//   gst-launch-1.0 filesrc ! wavparse ! audioconvert ! audio/x-raw,format=S16BE ! filesink
//                                           only when a gst-launch-1.0 is on PATH
// The summary gives each one's best time, its ratio to cp's, and its peak resident memory
// (the child's ru_maxrss). The registry is a file of the run's own, where nothing is
// registered: the converter takes the module built beside it.
//
// Run: build/default/bench/convert_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double kSeconds = 652;  // of 16-bit stereo at 44.1 kHz: 115 MB of data
constexpr unsigned long long kRoomNeeded = 4ull * 120'000'000;

struct Figures {
  double bestSeconds = 0;
  long peakKiB = 0;
};

std::string folder;
std::string large;
std::string small;
std::string peer;  // gst-launch-1.0's path, empty when there is none
std::map<std::string, Figures> figures;

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string entry; std::getline(folders, entry, ':');) {
    const std::string candidate = entry + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Runs the program to its end; its exit status, and its peak memory in *peakKiB.
int Run(const std::vector<std::string>& arguments, long* peakKiB) {
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  *peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One benchmark: the command runs once per iteration; the output is removed between them,
// outside the time.
void RunCommand(benchmark::State& state, const std::string& name,
                const std::vector<std::string>& command, const std::string& output,
                const std::string& input) {
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(output.c_str());
    state.ResumeTiming();
    long used = 0;
    if (Run(command, &used) != 0) {
      state.SkipWithError(("failed: " + command[0]).c_str());
      break;
    }
    peak = std::max(peak, used);
  }
  std::remove(output.c_str());
  struct stat status {};
  stat(input.c_str(), &status);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * status.st_size);
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
  Figures& entry = figures[name];
  entry.peakKiB = std::max(entry.peakKiB, peak);
}

void RegisterAll() {
  const std::string out = folder + "/out";
  const auto add = [](const std::string& name, std::vector<std::string> command, std::string output,
                      std::string input) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [name, command, output, input](benchmark::State& state) {
                                   RunCommand(state, name, command, output, input);
                                 })
        ->Iterations(3)
        ->Repetitions(5)
        ->ReportAggregatesOnly(false)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  add("cp", {FindOnPath("cp"), large, out}, out, large);
  add("velmora-convert", {VELMORA_CONVERT_PROGRAM, large, out + ".raw"}, out + ".raw", large);
  add("velmora-convert/tenth", {VELMORA_CONVERT_PROGRAM, small, out + ".raw"}, out + ".raw", small);
  if (!peer.empty()) {
    add("gst-launch-1.0",
        {peer, "-q", "filesrc", "location=" + large, "!", "wavparse", "!", "audioconvert", "!",
         "audio/x-raw,format=S16BE", "!", "filesink", "location=" + out + ".gst"},
        out + ".gst", large);
  }
}

// Reports as the console does, and keeps each benchmark's best time (of its repetitions).
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double seconds = run.real_accumulated_time / double(run.iterations);
      Figures& entry = figures[run.run_name.function_name];
      if (entry.bestSeconds == 0 || seconds < entry.bestSeconds) entry.bestSeconds = seconds;
    }
  }
};

void PrintSummary() {
  const auto cp = figures.find("cp");
  if (cp == figures.end() || cp->second.bestSeconds == 0) return;
  std::printf("\nIn %s, best of the runs; ratio = time / cp's time (lower is better)\n",
              folder.c_str());
  std::printf("  %-24s %10s %8s %10s\n", "", "ms", "ratio", "peak MiB");
  for (const char* name : {"cp", "velmora-convert", "velmora-convert/tenth", "gst-launch-1.0"}) {
    const auto entry = figures.find(name);
    if (entry == figures.end() || entry->second.bestSeconds == 0) continue;
    std::printf("  %-24s %10.1f %7.2fx %10.1f\n", name, entry->second.bestSeconds * 1e3,
                entry->second.bestSeconds / cp->second.bestSeconds,
                static_cast<double>(entry->second.peakKiB) / 1024);
  }
  const auto convert = figures.find("velmora-convert");
  const auto gst = figures.find("gst-launch-1.0");
  if (convert != figures.end() && gst != figures.end() && gst->second.bestSeconds > 0) {
    std::printf("  velmora-convert / gst-launch-1.0: %.2fx\n",
                convert->second.bestSeconds / gst->second.bestSeconds);
  } else {
    std::printf("  (no gst-launch-1.0 on PATH: the peer pipeline is not measured)\n");
  }
}

// /dev/shm when it is a writable tmpfs with room for the files, else the temporary folder.
std::string ChooseBase() {
  struct statvfs space {};
  if (access("/dev/shm", W_OK) == 0 && statvfs("/dev/shm", &space) == 0 &&
      space.f_bavail * static_cast<unsigned long long>(space.f_frsize) > kRoomNeeded) {
    return "/dev/shm";
  }
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::string pattern = ChooseBase() + "/velmora-convert-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("convert_bench: cannot make a folder");
    return 1;
  }
  folder = pattern;
  large = folder + "/large.wav";
  small = folder + "/small.wav";
  setenv("VELMORA_REGISTRY", (folder + "/registry.db").c_str(), 1);
  long ignored = 0;
  if (Run({VELMORA_TONE_PROGRAM, "--seconds", std::to_string(kSeconds), large}, &ignored) != 0 ||
      Run({VELMORA_TONE_PROGRAM, "--seconds", std::to_string(kSeconds / 10), small}, &ignored) !=
          0) {
    std::fprintf(stderr, "convert_bench: cannot write the WAV files in %s\n", folder.c_str());
    std::filesystem::remove_all(folder);
    return 1;
  }
  peer = FindOnPath("gst-launch-1.0");

  RegisterAll();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary();
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}
