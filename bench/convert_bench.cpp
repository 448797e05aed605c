// The converter end to end, as a user runs it, against a baseline measured in the same run:
// each figure is a ratio of two times taken in turn with each other (A B A B ...), so that the
// load of a shared machine falls on both alike. Every program runs as a child process, start
// and exit included, with its peak resident memory (ru_maxrss) recorded.
//
//   memory    16-bit stereo WAV files of 1 MB, 11.5 MB, 115 MB and 1 GB in /dev/shm, converted
//             to raw; against `cp` of the same file, and the peer framework's command-line
//             pipeline where gst-launch-1.0 is on PATH (scripts/bench-setup.sh installs it):
//             filesrc ! wavparse ! audioconvert ! audio/x-raw,format=S16BE ! filesink
//   disk      115 MB and 1 GB files, 16- and 24-bit, to raw and to AIFF, on the disk (a folder
//             beside this program unless --disk names one; it must not be a tmpfs), inputs in
//             the page cache; against `cp` followed by `sync` of the copy, which is what the
//             converter does: its output is on the disk before it takes the target's name
//   batch     1,000 files of 100 KB in /dev/shm with --jobs 1, 2, 4, 8 and 15 (those up to
//             the processors this process may use); files per second, and each rate against
//             N times one job's
//   startup   a 1-second file in /dev/shm, against minimal_convert (the least a program can
//             do for it: bench/minimal_convert.c)
// The registry is a file of the run's own. Unless --registered is given, nothing is
// registered there and the converter takes the module built beside it; with it, the module is
// registered first and every conversion finds the class in the registry.
//
//   build/default/bench/convert_bench [memory] [disk] [batch] [startup] [--rounds N]
//       [--disk DIR] [--registered]
// With no section named, all four run (about four minutes). --rounds multiplies the rounds of
// each measurement (default 1).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <linux/magic.h>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Command = std::vector<std::string>;

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string entry; std::getline(folders, entry, ':');) {
    const std::string candidate = entry + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// Runs the program to its end, its standard output to /dev/null.
Run Spawn(const Command& arguments) {
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Run run;
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  run.peakKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok) std::fprintf(stderr, "convert_bench: failed: %s\n", arguments[0].c_str());
  return run;
}

// One thing measured: its commands run one after the other in each round (cp, then sync);
// `before` runs first, outside the time (removing the last output).
struct Subject {
  Subject(std::string name, std::vector<Command> commands, std::function<void()> before)
      : name(std::move(name)), commands(std::move(commands)), before(std::move(before)) {}

  std::string name;
  std::vector<Command> commands;
  std::function<void()> before;
  std::vector<double> times;
  long peakKiB = 0;

  double Best() const { return times.empty() ? 0 : *std::min_element(times.begin(), times.end()); }
  double Median() const {
    if (times.empty()) return 0;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// The subjects in turn, `rounds` times.
bool Measure(std::vector<Subject>& subjects, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (Subject& subject : subjects) {
      if (subject.before) subject.before();
      double total = 0;
      for (const Command& command : subject.commands) {
        const Run run = Spawn(command);
        if (!run.ok) return false;
        total += run.seconds;
        subject.peakKiB = std::max(subject.peakKiB, run.peakKiB);
      }
      subject.times.push_back(total);
    }
  }
  return true;
}

std::string self;        // this program's folder
std::string convert;     // velmora-convert
std::string tone;        // velmora-tone
std::string minimal;     // minimal_convert
std::string peer;        // gst-launch-1.0, or empty
int roundFactor = 1;

// A WAV file of `seconds` of a tone (velmora-tone), `bits` per sample, stereo, 44.1 kHz.
bool MakeWav(const std::string& path, double seconds, int bits) {
  if (fs::exists(path)) return true;
  return Spawn({tone, "--seconds", std::to_string(seconds), "--bits", std::to_string(bits), path})
      .ok;
}

// Reads the file through, so that it is in the page cache.
void Warm(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return;
  static char buffer[1 << 20];
  while (std::fread(buffer, 1, sizeof(buffer), file) == sizeof(buffer)) {
  }
  std::fclose(file);
}

void Remove(const std::string& path) { std::remove(path.c_str()); }

// Removes the output and lets the file system settle outside the time.
std::function<void()> RemoveAndSettle(const std::string& path) {
  return [path] {
    Remove(path);
    const int fd = open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      syncfs(fd);
      close(fd);
    }
  };
}

std::string Megabytes(const std::string& path) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f MB", static_cast<double>(fs::file_size(path)) / 1e6);
  return text;
}

double MiB(long kiB) { return static_cast<double>(kiB) / 1024; }

bool MemorySection(const std::string& folder) {
  std::printf("\n== memory (%s): ms, best of the rounds; ratio = time / baseline's time\n",
              folder.c_str());
  std::printf("  %-9s %9s %9s %7s %10s %9s %9s %9s\n", "size", "cp", "convert", "/cp",
              "peak MiB", peer.empty() ? "(no peer)" : "peer", "/peer", "peer MiB");
  struct Size {
    double seconds;
    int rounds;
  };
  for (const Size size : {Size{5.67, 30}, Size{65.2, 15}, Size{652, 7}, Size{5800, 3}}) {
    const std::string in = folder + "/in-" + std::to_string(static_cast<int>(size.seconds)) + ".wav";
    if (!MakeWav(in, size.seconds, 16)) return false;
    const std::string out = folder + "/out";
    std::vector<Subject> subjects = {
        {"cp", {{FindOnPath("cp"), in, out + ".cp"}}, [=] { Remove(out + ".cp"); }},
        {"convert", {{convert, "-q", in, out + ".raw"}}, [=] { Remove(out + ".raw"); }}};
    if (!peer.empty()) {
      subjects.push_back({"peer",
                          {{peer, "-q", "filesrc", "location=" + in, "!", "wavparse", "!",
                            "audioconvert", "!", "audio/x-raw,format=S16BE", "!", "filesink",
                            "location=" + out + ".gst"}},
                          [=] { Remove(out + ".gst"); }});
    }
    if (!Measure(subjects, size.rounds * roundFactor)) return false;
    const Subject& cp = subjects[0];
    const Subject& ours = subjects[1];
    std::printf("  %-9s %9.1f %9.1f %6.2fx %10.1f", Megabytes(in).c_str(), cp.Best() * 1e3,
                ours.Best() * 1e3, ours.Best() / cp.Best(), MiB(ours.peakKiB));
    if (subjects.size() > 2) {
      const Subject& gst = subjects[2];
      std::printf(" %9.1f %8.2fx %9.1f", gst.Best() * 1e3, ours.Best() / gst.Best(),
                  MiB(gst.peakKiB));
    }
    std::printf("   (medians: cp %.1f, convert %.1f)\n", cp.Median() * 1e3, ours.Median() * 1e3);
    for (const char* suffix : {".cp", ".raw", ".gst"}) Remove(out + suffix);
    Remove(in);
  }
  return true;
}

bool DiskSection(const std::string& folder) {
  struct statfs kind {};
  if (statfs(folder.c_str(), &kind) == 0 && kind.f_type == TMPFS_MAGIC) {
    std::fprintf(stderr, "convert_bench: %s is a tmpfs, not a disk; name one with --disk\n",
                 folder.c_str());
    return false;
  }
  std::printf("\n== disk (%s): ms, best of the rounds; cp+sync = cp, then sync of the copy\n",
              folder.c_str());
  std::printf("  %-22s %9s %9s %7s %10s\n", "input, output", "cp+sync", "convert", "/cp",
              "peak MiB");
  struct Input {
    double seconds;
    int bits;
    int rounds;
  };
  const std::string sync = FindOnPath("sync");
  for (const Input input : {Input{652, 16, 7}, Input{435, 24, 7}, Input{5800, 16, 3},
                            Input{3870, 24, 3}}) {
    const std::string in = folder + "/in" + std::to_string(input.bits) + "-" +
                           std::to_string(static_cast<int>(input.seconds)) + ".wav";
    if (!MakeWav(in, input.seconds, input.bits)) return false;
    Warm(in);
    const std::string out = folder + "/out";
    std::vector<Subject> subjects = {
        {"cp+sync", {{FindOnPath("cp"), in, out + ".cp"}, {sync, out + ".cp"}},
         RemoveAndSettle(out + ".cp")},
        {"raw", {{convert, "-q", in, out + ".raw"}}, RemoveAndSettle(out + ".raw")},
        {"aiff", {{convert, "-q", in, out + ".aiff"}}, RemoveAndSettle(out + ".aiff")}};
    if (!Measure(subjects, input.rounds * roundFactor)) return false;
    const Subject& cp = subjects[0];
    for (std::size_t i = 1; i < subjects.size(); ++i) {
      const std::string label = Megabytes(in) + " " + std::to_string(input.bits) + "-bit, " +
                                subjects[i].name;
      std::printf("  %-22s %9.1f %9.1f %6.2fx %10.1f   (medians: %.1f, %.1f)\n", label.c_str(),
                  cp.Best() * 1e3, subjects[i].Best() * 1e3, subjects[i].Best() / cp.Best(),
                  MiB(subjects[i].peakKiB), cp.Median() * 1e3, subjects[i].Median() * 1e3);
    }
    for (const char* suffix : {".cp", ".raw", ".aiff"}) Remove(out + suffix);
    Remove(in);
  }
  return true;
}

unsigned Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return 1;
}

// The file operations of a batch alone, on `jobs` threads of this process: each file opened
// and read, a temporary file beside its output created, written, flushed and renamed, as the
// converter does, without a graph, a conversion or a thread per file. Files per second.
double FileOperationsRate(const std::vector<std::string>& inputs, const std::string& outputs,
                          unsigned jobs) {
  fs::remove_all(outputs);
  fs::create_directories(outputs);
  std::atomic<std::size_t> next{0};
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs; ++t) {
    threads.emplace_back([&] {
      std::vector<char> buffer(65536);
      for (std::size_t i; (i = next.fetch_add(1)) < inputs.size();) {
        const std::string out = outputs + "/" + fs::path(inputs[i]).stem().string() + ".raw";
        const std::string part = out + ".part";
        struct stat status {};
        lstat(out.c_str(), &status);
        const int in = open(inputs[i].c_str(), O_RDONLY);
        const int fd = open(part.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;) {
          if (write(fd, buffer.data(), static_cast<std::size_t>(n)) != n) break;
        }
        fsync(fd);
        close(fd);
        close(in);
        rename(part.c_str(), out.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return static_cast<double>(inputs.size()) /
         std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

bool BatchSection(const std::string& folder) {
  constexpr int kFiles = 1000;
  const std::string inputs = folder + "/batch";
  fs::create_directories(inputs);
  const std::string first = inputs + "/f0000.wav";
  if (!MakeWav(first, 0.5669, 16)) return false;  // 100,044 bytes
  Command command{convert, "-q", "-j", "", "-f", "raw", "-o", folder + "/batch-out"};
  command.push_back(first);
  for (int i = 1; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "/f%04d.wav", i);
    fs::copy_file(first, inputs + name, fs::copy_options::overwrite_existing);
    command.push_back(inputs + name);
  }
  std::printf("\n== batch (%s): %d files of %s, files per second, best of the rounds\n",
              folder.c_str(), kFiles, Megabytes(first).c_str());
  std::printf("  %-8s %10s %12s   %s\n", "--jobs", "files/s", "/ (N x one)",
              "the file operations alone on N threads: files/s, / (N x one), convert / them");
  const auto fresh = [folder] {
    fs::remove_all(folder + "/batch-out");
    fs::create_directories(folder + "/batch-out");
  };
  std::vector<Subject> subjects;
  for (const unsigned jobs : {1u, 2u, 4u, 8u, 15u}) {
    if (jobs > Processors()) break;
    Command withJobs = command;
    withJobs[3] = std::to_string(jobs);
    subjects.push_back({std::to_string(jobs), {withJobs}, fresh});
  }
  if (!Measure(subjects, 5 * roundFactor)) return false;
  const std::vector<std::string> files(command.begin() + 8, command.end());
  std::vector<double> alone;
  for (const Subject& subject : subjects) {
    double best = 0;
    for (int round = 0; round < 5 * roundFactor; ++round) {
      best = std::max(best, FileOperationsRate(files, folder + "/batch-out",
                                               static_cast<unsigned>(std::stoi(subject.name))));
    }
    alone.push_back(best);
  }
  const double one = kFiles / subjects[0].Best();
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    const double rate = kFiles / subjects[i].Best();
    const double jobs = std::stod(subjects[i].name);
    std::printf("  %-8s %10.0f %11.2fx   %10.0f %7.2fx %7.2fx\n", subjects[i].name.c_str(), rate,
                rate / (jobs * one), alone[i], alone[i] / (jobs * alone[0]), rate / alone[i]);
  }
  fs::remove_all(folder + "/batch-out");
  fs::remove_all(inputs);
  return true;
}

bool StartupSection(const std::string& folder) {
  const std::string in = folder + "/second.wav";
  if (!MakeWav(in, 1, 16)) return false;
  std::vector<Subject> subjects = {
      {"minimal", {{minimal, in, folder + "/second.min"}}, nullptr},
      {"convert", {{convert, "-q", in, folder + "/second.raw"}}, nullptr}};
  if (!Measure(subjects, 300 * roundFactor)) return false;
  std::printf("\n== start-up (%s): a 1-second file (%s), ms over %zu rounds\n", folder.c_str(),
              Megabytes(in).c_str(), subjects[0].times.size());
  std::printf("  %-10s %8s %8s %10s\n", "", "best", "median", "peak MiB");
  for (const Subject& subject : subjects) {
    std::printf("  %-10s %8.2f %8.2f %10.1f\n", subject.name.c_str(), subject.Best() * 1e3,
                subject.Median() * 1e3, MiB(subject.peakKiB));
  }
  std::printf("  convert / minimal: %.2fx (best), %.2fx (median)\n",
              subjects[1].Best() / subjects[0].Best(), subjects[1].Median() / subjects[0].Median());
  return true;
}

std::string MakeFolder(const std::string& base) {
  std::string pattern = base + "/velmora-convert-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sections;
  std::string disk;
  bool registered = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--rounds" && i + 1 < argc) {
      roundFactor = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--disk" && i + 1 < argc) {
      disk = argv[++i];
    } else if (argument == "--registered") {
      registered = true;
    } else if (argument == "memory" || argument == "disk" || argument == "batch" ||
               argument == "startup") {
      sections.push_back(argument);
    } else {
      std::fprintf(stderr,
                   "usage: convert_bench [memory] [disk] [batch] [startup] [--rounds N] "
                   "[--disk DIR] [--registered]\n");
      return 2;
    }
  }
  if (sections.empty()) sections = {"memory", "disk", "batch", "startup"};
  self = fs::canonical("/proc/self/exe").parent_path();
  convert = VELMORA_CONVERT_PROGRAM;
  tone = VELMORA_TONE_PROGRAM;
  minimal = self + "/minimal_convert";
  peer = FindOnPath("gst-launch-1.0");

  const std::string memory = MakeFolder(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  const std::string onDisk = MakeFolder(disk.empty() ? self : disk);
  if (memory.empty() || onDisk.empty()) {
    std::perror("convert_bench: cannot make a folder");
    return 1;
  }
  setenv("VELMORA_REGISTRY", (memory + "/registry.db").c_str(), 1);
  std::printf("convert_bench: %s; the wrapper %s\n", convert.c_str(),
              registered ? "registered" : "from the module beside the converter");
  if (registered &&
      !Spawn({VELMORA_REGISTER_PROGRAM, "-q", VELMORA_MODULE_PROGRAM_FILE}).ok) {
    return 1;
  }
  bool ok = true;
  for (const std::string& section : sections) {
    if (!ok) break;
    if (section == "memory") ok = MemorySection(memory);
    if (section == "disk") ok = DiskSection(onDisk);
    if (section == "batch") ok = BatchSection(memory);
    if (section == "startup") ok = StartupSection(memory);
    std::fflush(stdout);
  }
  fs::remove_all(memory);
  fs::remove_all(onDisk);
  return ok ? 0 : 1;
}
