// What the converter's tests share: velmora-convert run as a user runs it, the bytes that a
// correct conversion gives, and an observer that records what a conversion says.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "host/conversion.h"
#include "platform/types.h"
#include "tests/support/program_run.h"

// velmora-convert with these arguments, on the test's registry.
ProgramResult RunConverter(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment = {});
// A bash command line, as a user types it, with the converter's path in $CONVERT and `arguments`
// as $1, $2, ...: pipes into and out of the converter, a file size limit.
ProgramResult RunInShell(const std::string& script, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});
// The converter run as the unprivileged user nobody (setpriv), on a registry of its own in
// `registryFolder` (which it must be able to write); false in *ran when that cannot be done
// (no setpriv, or not root: then the test runs as an ordinary user anyway).
ProgramResult RunConverterAsNobody(const std::vector<std::string>& arguments,
                                   const std::string& registryFolder, bool* ran);

// The converter with its standard error on a new terminal (`columns` wide, and COLUMNS set,
// when not 0); what it wrote there, and its exit code in *exitCode.
std::string RunConverterOnATerminal(const std::vector<std::string>& arguments, int* exitCode,
                                    unsigned short columns = 0);

// The data with the bytes of each sample of `bits` reversed: what the wrapper makes of it.
std::vector<BYTE> EachSampleReversed(std::vector<BYTE> data, WORD bits);
// 8-bit samples as AIFF and AU store them: signed (WAV's are unsigned).
std::vector<BYTE> SignedEightBit(std::vector<BYTE> data);

bool Contains(const std::string& text, const std::string& part);
// The lines of a program's output.
std::vector<std::string> Lines(const std::string& text);

// Waits until a process whose command line has `argument` catches `signal` (its handler is
// installed); false if none did within kNoHang.
bool WaitUntilCatching(const std::string& argument, int signal);

// Waits until `signal`, sent to the process whose command line has `argument`, is no longer
// pending there: it has been delivered, its handler run. False if that did not come within
// kNoHang.
bool WaitUntilDelivered(const std::string& argument, int signal);

// The full path of a program found on PATH; empty when there is none.
std::string FindOnPath(const std::string& program);

// Writes bytes into a FIFO from a thread of its own, as another program would: it opens the
// FIFO for writing once a reader has it open, writes `bytes`, then the rest only after Release
// when `heldBack` of them are held back, and closes it at once or, with `hold`, only when
// released (or when the reader goes). It gives up when the object goes.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, std::vector<BYTE> bytes, bool hold, std::size_t heldBack = 0);
  ~FifoWriter();
  void Release() { released_ = true; }

 private:
  void Write(const std::string& path, const std::vector<BYTE>& bytes, bool hold,
             std::size_t heldBack);

  std::atomic<bool> released_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Records what a conversion says; thread-safe.
class RecordingObserver final : public ConversionObserver {
 public:
  void Note(const std::string& line) override;
  void Warning(const std::string& line) override;
  void Progress(double fraction) override;

  std::vector<std::string> notes() const;
  std::vector<std::string> warnings() const;
  std::vector<double> progress() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> notes_;
  std::vector<std::string> warnings_;
  std::vector<double> progress_;
};
