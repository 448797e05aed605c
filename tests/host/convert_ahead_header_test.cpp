// velmora-convert with a range at a rate above 10 MHz, where the positions, carried to the source
// in 100-ns units, name the earliest frame of their unit: the frames sent are those, the sizes
// that AIFF and AU headers announce ahead on an output that cannot seek back are theirs, and a
// stop in the unit of the input's end is not the end. And a closed standard output, whose
// descriptor the first file the program opens takes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/host/container_checks.h"
#include "tests/host/convert_harness.h"
#include "tests/host/wav_maker.h"

namespace {

// 16-bit mono at 25 MHz: 2.5 frames to a 100-ns unit, so frames 0, 1 and 2 start in unit 0,
// frames 3 and 4 in unit 1, frames 5, 6 and 7 in unit 2, ...
constexpr DWORD kFastRate = 25'000'000;

struct RangeRow {
  const char* name;
  const char* format;
  OutputContainer container;
  const char* start;
  const char* stop;
  std::size_t frames;  // the input's
  std::size_t first;  // the frames the source sends: the earliest frame of each position's unit
  std::size_t end;
};

void PrintTo(const RangeRow& row, std::ostream* out) { *out << row.name; }

class AheadHeaderTest : public testing::TestWithParam<RangeRow> {
 protected:
  TestFolder folder;
  const std::string in = folder / "in.wav";
};

const RangeRow kRangeRows[] = {
    // Frame 1 starts in frame 0's unit: frames 0 to 9 (a pipe's header announced 1 to 9).
    {"StartMovesBackAu", "au", OutputContainer::Au, "1s", "10s", 40, 0, 10},
    // Frame 4 starts in frame 3's unit: frames 3 to 9 (announced 4 to 9).
    {"StartMovesBackAiff", "aiff", OutputContainer::Aiff, "4s", "10s", 40, 3, 10},
    // Frame 9 starts in frame 8's unit: frames 3 to 7 (announced 3 to 8).
    {"StopMovesBackAu", "au", OutputContainer::Au, "3s", "9s", 40, 3, 8},
    // Frames 3 and 10 each start their units: frames 3 to 9, as announced.
    {"NeitherMovesAu", "au", OutputContainer::Au, "3s", "10s", 40, 3, 10},
    // Frame 10 starts the unit that 11 and the end (12) lie in: frames 3 to 9, not 3 to 11.
    {"StopInTheLastUnitAu", "au", OutputContainer::Au, "3s", "10s", 12, 3, 10},
    {"StopInTheLastUnitRaw", "raw", OutputContainer::Raw, "3s", "10s", 12, 3, 10},
};

// Into a pipe the header goes out first and stays; into a file it is completed at the end.
// Both must hold the frames the source sent, with a header that says so, and the run succeed.
TEST_P(AheadHeaderTest, AnnouncesTheFramesThatFollow) {
  const RangeRow& row = GetParam();
  const std::vector<BYTE> data = PatternBytes(2 * row.frames, 5);
  WriteBytes(in, PlainWav(PcmFormat(1, kFastRate, 16), data));
  const std::string piped = folder / "piped.out";
  const ProgramResult run = RunInShell(
      "\"$CONVERT\" --start \"$3\" --stop \"$4\" -f \"$5\" \"$1\" - | cat > \"$2\"; "
      "exit ${PIPESTATUS[0]}",
      {in, piped, row.start, row.stop, row.format});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  const std::vector<BYTE> stored =
      EachSampleReversed({data.begin() + 2 * row.first, data.begin() + 2 * row.end}, 16);
  ExpectContainerFile(row.container, ReadBytes(piped), {1, kFastRate, 16, row.end - row.first},
                      stored);

  const std::string file = folder / (std::string("file.") + row.format);
  const ProgramResult toFile = RunConverter({"--start", row.start, "--stop", row.stop, in, file});
  ASSERT_EQ(toFile.exitCode, 0) << toFile.standardError;
  ExpectContainerFile(row.container, ReadBytes(file), {1, kFastRate, 16, row.end - row.first},
                      stored);
}

INSTANTIATE_TEST_SUITE_P(RangesAtTwentyFiveMegahertz, AheadHeaderTest,
                         testing::ValuesIn(kRangeRows),
                         [](const testing::TestParamInfo<RangeRow>& info) {
                           return std::string(info.param.name);
                         });

// With standard output closed, the input file opened first takes descriptor 1. Writing to "-"
// is refused (exit 4) as a descriptor that is not open, which is what it is; it is not the
// input file the user named as the output.
TEST(ClosedStandardOutput, IsReportedAsADescriptorThatIsNotOpen) {
  TestFolder folder;
  const std::string in = folder / "in.wav";
  WriteBytes(in, PlainWav(PcmFormat(2, 8000, 16), PatternBytes(4 * 100, 3)));
  const ProgramResult run = RunInShell("\"$CONVERT\" -f raw \"$1\" - >&-", {in});
  EXPECT_EQ(run.exitCode, 4) << run.standardError;
  EXPECT_TRUE(Contains(run.standardError, "standard output: cannot write: no such open descriptor"))
      << run.standardError;
  EXPECT_FALSE(Contains(run.standardError, "is the input file itself")) << run.standardError;
}

}  // namespace
