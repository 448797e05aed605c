#include "host/progress_console.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// Back to the start of the line and clear it.
constexpr char kClearLine[] = "\r\033[K";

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
  std::fprintf(stream, "velmora-convert: %s\n", line.c_str());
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
  const int filled = static_cast<int>(part * kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '-');
  std::fprintf(stream, "%svelmora-convert: [%s] %3d%%  %zu of %zu %s", kClearLine, bar.c_str(),
               static_cast<int>(part * 100), count, weights.size(),
               weights.size() == 1 ? "file" : "files");
  std::fflush(stream);
  drawn = true;
}
