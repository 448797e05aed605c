#include "host/progress_console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

constexpr int kBarWidth = 30;
constexpr std::size_t kPrefixWidth = sizeof("velmora-convert: ") - 1;
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// Back to the start of the line and clear it.
constexpr char kClearLine[] = "\r\033[K";

// The terminal's width now (it may be resized while the line is redrawn), else COLUMNS, else
// 80.
std::size_t TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const long value = std::strtol(columns, nullptr, 10);
    if (value > 0) return static_cast<std::size_t>(value);
  }
  return 80;
}

// The line as it goes out: a byte that would move the cursor or command the terminal (a
// newline, a carriage return, an escape, in a file's name) is written as its escape, so that
// each message stays one line and a name cannot drive the terminal.
std::string Printable(const std::string& line) {
  std::string text;
  text.reserve(line.size());
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      text += c;
      continue;
    }
    switch (c) {
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\t': text += "\\t"; break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        text += "\\x";
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
      }
    }
  }
  return text;
}

}  // namespace

ProgressConsole::ProgressConsole(std::FILE* stream, bool showProgress, bool quiet, bool verbose)
    : stream(stream), showProgress(showProgress), quiet(quiet), verbose(verbose) {}

ProgressConsole::~ProgressConsole() { StopProgress(); }

void ProgressConsole::Error(const std::string& line) {
  standin::MutexLock hold(&lock);
  Write_Locked(line);
}

void ProgressConsole::Warning(const std::string& line) {
  if (quiet) return;
  standin::MutexLock hold(&lock);
  Write_Locked(line);
}

void ProgressConsole::Note(const std::string& line) {
  if (!verbose) return;
  standin::MutexLock hold(&lock);
  Write_Locked(line);
}

void ProgressConsole::Write_Locked(const std::string& line) {
  if (drawn) std::fputs(kClearLine, stream);
  drawn = false;
  std::fprintf(stream, "velmora-convert: %s\n", Printable(line).c_str());
  std::fflush(stream);
}

void ProgressConsole::StartProgress(const std::vector<double>& itemWeights) {
  if (!showProgress) return;
  standin::MutexLock hold(&lock);
  if (running) return;
  weights = itemWeights;
  fractions.assign(weights.size(), 0.0);
  finished.assign(weights.size(), false);
  running = true;
  Draw_Locked();
  drawer = std::thread(&ProgressConsole::Redraw, this);
}

void ProgressConsole::Progress(std::size_t item, double fraction) {
  standin::MutexLock hold(&lock);
  if (item < fractions.size()) fractions[item] = std::clamp(fraction, 0.0, 1.0);
}

void ProgressConsole::Finish(std::size_t item) {
  standin::MutexLock hold(&lock);
  if (item < finished.size()) finished[item] = true;
}

void ProgressConsole::StopProgress() {
  {
    standin::MutexLock hold(&lock);
    if (!running) return;
    running = false;
    wake.NotifyAll();
  }
  drawer.join();
  standin::MutexLock hold(&lock);
  Draw_Locked();
  std::fputc('\n', stream);
  std::fflush(stream);
  drawn = false;
}

void ProgressConsole::Redraw() {
  standin::MutexLock hold(&lock);
  while (running) {
    wake.Wait(&lock, standin::Deadline::After(kRedrawEvery));
    if (running) Draw_Locked();
  }
}

void ProgressConsole::Draw_Locked() {
  double total = 0;
  double done = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    total += weights[i];
    done += weights[i] * (finished[i] ? 1.0 : fractions[i]);
    count += finished[i] ? 1 : 0;
  }
  const double part = total > 0 ? done / total : (count == weights.size() ? 1.0 : 0.0);
  char tail[96];
  std::snprintf(tail, sizeof tail, "%3d%%  %zu of %zu %s", static_cast<int>(part * 100), count,
                weights.size(), weights.size() == 1 ? "file" : "files");
  // Within the terminal's width (short of its last column, where a terminal may wrap), or the
  // line would wrap and each redraw leave the rows above behind: the bar gets what the rest
  // leaves, the name and the bar go when too little is left, then the tail is cut.
  const std::size_t room = TerminalColumns(stream) - 1;
  std::string line = tail;
  const std::size_t framing = kPrefixWidth + 3;  // "[" and "] " around the bar
  if (room >= framing + line.size() + 5) {
    const int width = static_cast<int>(
        std::min<std::size_t>(kBarWidth, room - framing - line.size()));
    const int filled = static_cast<int>(part * width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '-');
    line = "velmora-convert: [" + bar + "] " + line;
  } else if (line.size() > room) {
    line.resize(room);
  }
  std::fprintf(stream, "%s%s", kClearLine, line.c_str());
  std::fflush(stream);
  drawn = true;
}
