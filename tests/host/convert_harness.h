// What the converter's tests share: velmora-convert run as a user runs it, the bytes that a
// correct conversion gives, and an observer that records what a conversion says.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/conversion.h"
#include "platform/types.h"
#include "tests/support/program_run.h"

// velmora-convert with these arguments, on the test's registry.
ProgramResult RunConverter(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment = {});

// The data with the bytes of each sample of `bits` reversed: what the wrapper makes of it.
std::vector<BYTE> EachSampleReversed(std::vector<BYTE> data, WORD bits);
// 8-bit samples as AIFF and AU store them: signed (WAV's are unsigned).
std::vector<BYTE> SignedEightBit(std::vector<BYTE> data);

bool Contains(const std::string& text, const std::string& part);
// The lines of a program's output.
std::vector<std::string> Lines(const std::string& text);

// The full path of a program found on PATH; empty when there is none.
std::string FindOnPath(const std::string& program);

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
