// ProgressConsole: what velmora-convert writes to standard error. Errors always, warnings
// unless quiet, notes when verbose; and, when asked for (the program asks when standard error
// is a terminal and it is not quiet), one progress line that a thread of its own redraws four
// times a second:
//
//     velmora-convert: [###############---------------]  50%  1 of 3 files
//
// The line weighs each input by its share of the total (the program gives the input files'
// sizes) and counts finished inputs, failed ones included, as whole. A message clears the line
// before it is written; the next redraw brings the line back. At StopProgress the line is drawn
// a last time and ended, so the terminal keeps it.
//
// Thread-safe: the conversions call it from their threads. Its lock is a std::mutex rather than
// a CritSection because the drawer waits on it with a time-out (a condition variable); no
// filter or platform object is called while it is held.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ProgressConsole {
 public:
  ProgressConsole(std::FILE* stream, bool showProgress, bool quiet, bool verbose);
  ~ProgressConsole();
  ProgressConsole(const ProgressConsole&) = delete;
  ProgressConsole& operator=(const ProgressConsole&) = delete;

  void Error(const std::string& line);
  void Warning(const std::string& line);
  void Note(const std::string& line);

  // Starts the line for inputs of these weights (nothing happens unless showProgress).
  void StartProgress(const std::vector<double>& weights);
  // Input `item` has converted this part of its range (0 to 1).
  void Progress(std::size_t item, double fraction);
  // Input `item` is finished, whether it succeeded or not.
  void Finish(std::size_t item);
  // Draws the line once more, ends it and stops the thread.
  void StopProgress();

 private:
  void Write_Locked(const std::string& line);
  void Draw_Locked();
  void Redraw();

  std::FILE* const stream;
  const bool showProgress;
  const bool quiet;
  const bool verbose;

  std::mutex lock;
  std::condition_variable wake;  // tells the drawer, under lock, that the progress stops
  // Guarded by lock.
  bool running = false;
  bool drawn = false;  // the line is on the screen and not ended
  std::vector<double> weights;
  std::vector<double> fractions;
  std::vector<bool> finished;
  std::thread drawer;  // started and joined by the thread that starts and stops the progress
};
