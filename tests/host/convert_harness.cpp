/*
 * Starts the converter and reads back its output for the tests, and makes the bytes a test
 * compares with. RunConverter puts the program's path before the arguments and leaves the run to
 * RunProgram, whose result Lines and Contains then take apart. RecordingObserver guards its three
 * lists with one mutex, and its readers return copies, so a test can read them while a conversion
 * still adds to them.
 */
#include "tests/host/convert_harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

ProgramResult RunConverter(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
  std::vector<std::string> command{VELMORA_CONVERT_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, environment);
}

std::vector<BYTE> EachSampleReversed(std::vector<BYTE> data, WORD bits) {
  const std::size_t width = bits / 8;
  // Bytes left after the last whole sample stay as they are. At 24 bits 01 02 03 becomes 03 02 01;
  // at 8 bits nothing changes.
  for (std::size_t at = 0; at + width <= data.size(); at += width)
    std::reverse(data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + width));
  return data;
}

std::vector<BYTE> SignedEightBit(std::vector<BYTE> data) {
  // Flipping the top bit moves the middle from 0x80 to 0x00: 0xFF becomes 0x7F, and 0x00 becomes
  // 0x80.
  for (BYTE& byte : data) byte ^= 0x80;
  return data;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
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
