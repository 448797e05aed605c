/*
 * Runs the converter as a child process for tests and supplies what surrounds such a run: a
 * pseudo-terminal, a shell, another user id, input fed through a FIFO, and expected sample bytes.
 * Waits are bounded by polling against a 60-second deadline, so a child that hangs makes a test
 * fail rather than stall. Signal tests learn the state of the child from /proc, finding it by one
 * of its arguments. The FIFO writer works on its own thread and is steered by flags, while the
 * recording observer guards its lists with one mutex.
 */
#include "tests/host/convert_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <chrono>
#include <filesystem>
#include <thread>
#include <cstdlib>
#include <sstream>

#include "tests/host/host_harness.h"

ProgramResult RunConverter(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
  std::vector<std::string> command{VELMORA_CONVERT_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, environment);
}

// Only standard error goes to the pseudo-terminal, so the text returned is what the converter
// wrote there. With columns at 0, neither the window size nor the environment is set.
std::string RunConverterOnATerminal(const std::vector<std::string>& arguments, int* exitCode,
                                    unsigned short columns) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(terminal, 0);
  RunningProgram::Options options;
  if (columns > 0) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    EXPECT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
    options.environment = {"COLUMNS=" + std::to_string(columns)};
  }
  std::vector<std::string> command{VELMORA_CONVERT_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  options.standardError = terminal;
  RunningProgram program(command, options);
  // The child has its own descriptor by now. Were this one left open, the terminal would never
  // lose its last holder and the read loop below would not end.
  close(terminal);
  std::string text;
  // The output is drained before Finish, because a child that fills the terminal's buffer blocks
  // until somebody reads.
  FinishesInTime("the converter on a terminal", [&] {
    // Until the child's end closes the terminal's last descriptor.
    char block[4096];
    for (ssize_t n; (n = read(master, block, sizeof(block))) > 0;) text.append(block, n);
    *exitCode = program.Finish().exitCode;
  });
  close(master);
  return text;
}

// The word after the script becomes $0, so the arguments start at $1. The script reaches the
// converter through $CONVERT.
ProgramResult RunInShell(const std::string& script, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
  std::vector<std::string> command{"/bin/bash", "-c", script, "bash"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<std::string> settings = environment;
  settings.push_back("CONVERT=" VELMORA_CONVERT_PROGRAM);
  return RunProgram(command, settings);
}

// Without root or setpriv the converter still runs, but under the caller's own identity and with
// *ran false, so look at *ran before relying on the result.
ProgramResult RunConverterAsNobody(const std::vector<std::string>& arguments,
                                   const std::string& registryFolder, bool* ran) {
  const std::string setpriv = FindOnPath("setpriv");
  *ran = geteuid() == 0 && !setpriv.empty();
  std::vector<std::string> command;
  if (*ran) command = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  command.push_back(VELMORA_CONVERT_PROGRAM);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, {"VELMORA_REGISTRY=" + registryFolder + "/registry.db"});
}

// Reverses the bytes within each sample: at 24 bits, 1 2 3 4 5 6 becomes 3 2 1 6 5 4. An
// incomplete sample at the end stays as it is. The width must be at least 8 bits, since a step of
// 0 would never advance.
std::vector<BYTE> EachSampleReversed(std::vector<BYTE> data, WORD bits) {
  const std::size_t width = bits / 8;
  for (std::size_t at = 0; at + width <= data.size(); at += width)
    std::reverse(data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + width));
  return data;
}

// Flipping the top bit moves the midpoint from 0x80 to 0: 0x00 becomes 0x80 (-128) and 0xFF
// becomes 0x7F (127).
std::vector<BYTE> SignedEightBit(std::vector<BYTE> data) {
  for (BYTE& byte : data) byte ^= 0x80;
  return data;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A final newline adds no empty line, but empty lines within are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

// What a file of /proc holds, as far as it could be read ("" for a process that is gone).
std::string ProcFile(const std::filesystem::path& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fd);
  return text;
}

// The signal masks a status line of the process with `argument` in its command line gives
// ("SigCgt:", "SigPnd:", "ShdPnd:"), or none while there is no such process.
std::optional<std::vector<unsigned long long>> SignalMasks(const std::string& argument,
                                                           const std::vector<std::string>& fields) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read with plain reads: a process that ends meanwhile fails them (ESRCH), which the
    // standard streams would throw for.
    const std::string arguments = ProcFile(entry.path() / "cmdline");
    // Arguments in cmdline each end in a NUL, so a NUL on both sides matches a whole argument:
    // "in.wav" does not match "/tmp/in.wav". The program's own name, with no NUL before it, is not
    // matched.
    if (arguments.find(std::string(1, '\0') + argument + '\0') == std::string::npos) continue;
    // A field whose line is not found stays 0, which reads as no signal caught or pending.
    std::vector<unsigned long long> masks(fields.size(), 0);
    std::istringstream status(ProcFile(entry.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (line.rfind(fields[i], 0) == 0)
          masks[i] = std::stoull(line.substr(fields[i].size()), nullptr, 16);
      }
    }
    return masks;
  }
  return std::nullopt;
}

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

// Signal n is bit n - 1 of the mask, so SIGINT (2) is 0x2. Waiting for the handler matters before
// sending a signal whose default action would end the process.
bool WaitUntilCatching(const std::string& argument, int signal) {
  return WaitFor([&] {
    const auto masks = SignalMasks(argument, {"SigCgt:"});
    return masks && ((*masks)[0] & (1ull << (signal - 1)));
  });
}

// A signal may be pending for the thread or for the whole process, so both masks must be clear.
// Call this after sending: before that the bit is clear too, and the answer is true at once.
bool WaitUntilDelivered(const std::string& argument, int signal) {
  return WaitFor([&] {
    const auto masks = SignalMasks(argument, {"SigPnd:", "ShdPnd:"});
    return masks && !(((*masks)[0] | (*masks)[1]) & (1ull << (signal - 1)));
  });
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The thread may read stop_ and released_ as soon as it starts, so both must be initialised before
// thread_.
FifoWriter::FifoWriter(const std::string& path, std::vector<BYTE> bytes, bool hold,
                       std::size_t heldBack)
    : thread_([this, path, bytes = std::move(bytes), hold, heldBack] {
        Write(path, bytes, hold, heldBack);
      }) {}

// The flag comes before the join, so that Write leaves its loops at their next check instead of
// running on to its deadline.
FifoWriter::~FifoWriter() {
  stop_ = true;
  thread_.join();
}

void FifoWriter::Write(const std::string& path, const std::vector<BYTE>& bytes, bool hold,
                       std::size_t heldBack) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto going = [&] { return !stop_ && std::chrono::steady_clock::now() < deadline; };
  int fd = -1;
  while (fd < 0 && going()) {
    // Opening a FIFO for writing without blocking fails while it has no reader, hence the retries.
    // A blocking open would wait where stop_ cannot be seen.
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (fd < 0) return;
  // With 100 bytes and 30 held back, first is 70. Holding back everything gives 0, so nothing is
  // written before the release; holding back nothing gives 100, and the loop ends without waiting.
  const std::size_t first = bytes.size() - std::min(heldBack, bytes.size());
  for (std::size_t at = 0; at < bytes.size() && going();) {
    if (at == first && !released_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    pollfd watched{fd, POLLOUT, 0};
    if (poll(&watched, 1, 10) <= 0) continue;
    if (watched.revents & (POLLERR | POLLHUP)) break;
    // A write stops at first, so at lands exactly on it and the equality test above catches it.
    const std::size_t end = at < first ? first : bytes.size();
    const ssize_t n = write(fd, bytes.data() + at, end - at);
    if (n > 0) at += static_cast<std::size_t>(n);
  }
  // Keeping the descriptor open withholds the end of file from the reader. Error and hang-up are
  // reported by poll even with no events requested.
  while (hold && !released_ && going()) {
    pollfd watched{fd, 0, 0};
    // The reader went: nothing to hold for.
    if (poll(&watched, 1, 10) > 0 && (watched.revents & (POLLERR | POLLHUP))) break;
  }
  close(fd);
}

void RecordingObserver::Note(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  notes_.push_back(line);
}

void RecordingObserver::Warning(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  warnings_.push_back(line);
}

void RecordingObserver::Progress(double fraction) {
  std::lock_guard<std::mutex> hold(lock_);
  progress_.push_back(fraction);
}

// The copy is made under the lock, so the caller can examine it while other threads keep
// recording.
std::vector<std::string> RecordingObserver::notes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return notes_;
}

std::vector<std::string> RecordingObserver::warnings() const {
  std::lock_guard<std::mutex> hold(lock_);
  return warnings_;
}

std::vector<double> RecordingObserver::progress() const {
  std::lock_guard<std::mutex> hold(lock_);
  return progress_;
}
