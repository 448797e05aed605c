// What the stress and soak tests share: a scale that lengthens them, and a watchdog that turns
// a hang into a failure with every thread's stack instead of a CI run that never ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// VELMORA_STRESS_SCALE (a whole number, at least 1; 1 when unset or unreadable): how many
// times longer a developer wants the stress tests to run. Iteration counts are multiplied by
// it; CI runs scale 1.
int StressScale();

// Watches the scope it lives in. Unless it is destroyed within `limit`, it prints what hung,
// dumps the stack of every thread of the process (gdb, attached from a forked child; a plain
// message where gdb cannot be run) and ends the process with a failure, so that CI reports the
// hang and moves on. The limit is generous: it bounds a wait, it never judges speed.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void Watch(std::chrono::seconds limit);

  const std::string what_;
  std::mutex lock_;
  std::condition_variable disarmed_;  // notified under lock_ by the destructor
  bool done_ = false;                 // guarded by lock_
  std::thread thread_;
};

// Prints the stack of every thread of this process to standard error (see Watchdog).
void DumpEveryThreadStack();
