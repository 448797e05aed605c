// velmora-convert's console from outside: the progress line on a terminal narrower than the
// line, problems about inputs whose names hold control characters, and the words of a usage
// error for --jobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/convert_settings.h"
#include "tests/host/convert_harness.h"
#include "tests/host/host_harness.h"
#include "tests/host/wav_maker.h"
#include "tests/support/program_run.h"

namespace {

const WAVEFORMATEX kStereo16 = PcmFormat(2, 8000, 16);

// A progress line longer than the terminal wraps, and "\r\033[K" then clears only its last
// row: every redraw leaves the rows above it behind. Each drawing must fit in one row (one
// column short of it, so the cursor does not wrap either).
TEST(ConvertConsoleReview, TheProgressLineFitsANarrowTerminal) {
  TestFolder folder;
  const std::string in = folder / "in.wav";
  WriteBytes(in, PlainWav(kStereo16, PatternBytes(4 * 8000)));
  int exitCode = -1;
  const std::string shown = RunConverterOnATerminal({in, folder / "out.raw"}, &exitCode, 20);
  EXPECT_EQ(exitCode, kConvertDone);
  const std::string clear = "\r\033[K";
  ASSERT_NE(shown.find(clear), std::string::npos) << shown;
  for (std::size_t at = shown.find(clear); at != std::string::npos;) {
    const std::size_t from = at + clear.size();
    const std::size_t next = shown.find(clear, from);
    std::string drawing = shown.substr(from, next == std::string::npos ? next : next - from);
    while (!drawing.empty() && (drawing.back() == '\n' || drawing.back() == '\r'))
      drawing.pop_back();
    EXPECT_LT(drawing.size(), 20u) << "drawn on a terminal of 20 columns: \"" << drawing << '"';
    at = next;
  }
}

// A problem is one line on standard error. A name's newline must not split it, and its escape
// sequences must not reach a terminal as commands.
TEST(ConvertConsoleReview, AProblemAboutANameWithControlCharactersIsOneLineWithoutThem) {
  const char* const kNames[] = {
      "two\nlines.wav",           // a newline: a second line
      "red\033[31m.wav",          // an escape sequence: the terminal turns red
      "back\rover.wav",           // a carriage return: the start of the line written over
      "bell\a\bbackspace.wav",    // a bell and a backspace
  };
  for (const char* name : kNames) {
    TestFolder folder;
    TestFolder outputs;
    const std::string in = folder / name;
    WriteBytes(in, {'n', 'o', 'p', 'e'});
    const ProgramResult run = RunConverter({"--output-dir", outputs.path(), "--format", "raw", in});
    EXPECT_EQ(run.exitCode, kConvertFormatRefused) << name;
    const std::string& said = run.standardError;
    ASSERT_FALSE(said.empty()) << name;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;  // one line, ended
    for (const char control : {'\033', '\r', '\a', '\b'})
      EXPECT_EQ(said.find(control), std::string::npos) << said;
  }
}

// -j N takes a count of at least 1. The words of the refusal must not say that the range
// begins at the very number refused, nor spell out the largest double.
TEST(ConvertConsoleReview, ATooSmallJobCountIsRefusedInWordsThatHoldTogether) {
  const char* const kCounts[] = {"0", "-1"};
  for (const char* count : kCounts) {
    TestFolder folder;
    const ProgramResult run =
        RunConverter({"--jobs", count, "--output-dir", folder.path(), "--format", "raw",
                      folder / "in.wav"});
    EXPECT_EQ(run.exitCode, kConvertUsage) << count;
    EXPECT_EQ(run.standardError.find("not in range 0.000000"), std::string::npos)
        << run.standardError;
    EXPECT_LT(run.standardError.size(), 160u) << run.standardError;
  }
}

}  // namespace
