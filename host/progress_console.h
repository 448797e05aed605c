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
// Thread-safe: the conversions call it from their threads. Its lock is the stand-in's annotated
// Mutex rather than a CritSection because the drawer waits on it with a time-out (a condition);
// no filter or platform object is called while it is held.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "standin/mutex.h"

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
  void Write_Locked(const std::string& line) REQUIRES(lock);
  void Draw_Locked() REQUIRES(lock);
  void Redraw();

  std::FILE* const stream;
  const bool showProgress;
  const bool quiet;
  const bool verbose;

  standin::Mutex lock;
  standin::ConditionVariable wake;  // tells the drawer, under lock, that the progress stops
  bool running GUARDED_BY(lock) = false;
  bool drawn GUARDED_BY(lock) = false;  // the line is on the screen and not ended
  std::vector<double> weights GUARDED_BY(lock);
  std::vector<double> fractions GUARDED_BY(lock);
  std::vector<bool> finished GUARDED_BY(lock);
  // Started under lock by the thread that starts the progress, joined without it by the thread
  // that stops it (the drawer takes the lock).
  std::thread drawer;
};
