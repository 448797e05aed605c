// The small conversions of the converter's command line.
#include "host/convert_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/media_time.h"

namespace {

// Times are counted in units of 100 nanoseconds, ten million to a second, so "1.5" gives
// 15'000'000. The table accepts digits with at most one point, which may stand first or last.
// Signs, exponents, spaces and commas give nullopt rather than a partly read number.
TEST(ConvertSettings, SecondsAsTheCommandLineGivesThem) {
  struct Case {
    const char* text;
    std::optional<REFERENCE_TIME> units;
  };
  // The limit falls on whole seconds: 922337203685 alone would still fit in 64 bits, but with
  // .9999999 added it would not.
  const Case kCases[] = {
      {"0", 0},
      {"12", 120'000'000},
      {"1.5", 15'000'000},
      {".25", 2'500'000},
      {"2.", 20'000'000},
      {"0.0000001", 1},
      {"0.00000019", 1},  // rounded down to the unit
      {"922337203684", 9'223'372'036'840'000'000},
      {"922337203685", std::nullopt},  // the largest count of units would overflow with a fraction
      {"", std::nullopt},
      {".", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {"1.2.3", std::nullopt},
      {" 1", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(ParseSeconds(c.text), c.units) << '"' << c.text << '"';
}

TEST(ConvertSettings, PositionsAsSoxsTrimTakesThem) {
  using Unit = MediaPosition::Unit;
  struct Case {
    const char* text;
    std::optional<MediaPosition> position;
  };
  const Case kCases[] = {
      {"1.5", MediaPosition{Unit::kTime, 15'000'000}},
      {"90", MediaPosition{Unit::kTime, 900'000'000}},
      {"1:30", MediaPosition{Unit::kTime, 900'000'000}},           // mm:ss
      {"0:01:30.5", MediaPosition{Unit::kTime, 905'000'000}},      // hh:mm:ss.frac
      {"2:00:00", MediaPosition{Unit::kTime, 72'000'000'000}},     // two hours
      {"1:75", MediaPosition{Unit::kTime, 1'350'000'000}},         // 135 s, as sox adds them
      {"44100s", MediaPosition{Unit::kFrames, 44100}},
      {"0s", MediaPosition{Unit::kFrames, 0}},
      {"s", std::nullopt},
      {"1.5s", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {":30", std::nullopt},
      {"1::30", std::nullopt},
      {"1:-3", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"9999999999999999999s", std::nullopt},  // more frames than a count holds
      {"256204779:00:00", std::nullopt},       // more hours than REFERENCE_TIME holds
      // Counts whose time fits REFERENCE_TIME at every rate (1 Hz the lowest), and one past.
      {"922337203685s", MediaPosition{Unit::kFrames, 922'337'203'685}},
      {"922337203686s", std::nullopt},
      {"999999999999999999s", std::nullopt},
      // Digits below 100 ns are kept, trailing zeros left out, up to the fraction's 25th.
      {"0.00001134", MediaPosition{Unit::kTime, 113, 4, 1}},
      {"1.50000000", MediaPosition{Unit::kTime, 15'000'000}},
      {"0.000000050", MediaPosition{Unit::kTime, 0, 5, 1}},
      {"0.0000000123456789012345678999", MediaPosition{Unit::kTime, 0, 123456789012345678, 18}},
  };
  for (const Case& c : kCases) EXPECT_EQ(ParsePosition(c.text), c.position) << '"' << c.text << '"';
}

TEST(ConvertSettings, ATimeNamesTheNearestFrameAndHalfwayTheLater) {
  using Unit = MediaPosition::Unit;
  struct Case {
    MediaPosition position;
    DWORD rate;
    LONGLONG frame;
  };
  const Case kCases[] = {
      {{Unit::kTime, 1'875}, 8000, 2},               // 1.5 frames
      {{Unit::kTime, 1'874}, 8000, 1},               // 1.4992
      {{Unit::kTime, 625}, 8000, 1},                 // 0.5
      {{Unit::kTime, 15'000'000}, 44100, 66150},     // exactly 1.5 s
      {{Unit::kTime, 1}, 44100, 0},                  // 0.00441 frames
      {{Unit::kTime, 113}, 44100, 0},                // 0.498
      {{Unit::kTime, 114}, 44100, 1},                // 0.503
      {{Unit::kFrames, 12345}, 8000, 12345},         // a sample count as it is
      // A large time at the largest rate does not overflow: 2 * 10^9 s at 4294967295 Hz.
      {{Unit::kTime, 20'000'000'000'000'000}, 0xFFFFFFFF, 8'589'934'590'000'000'000},
      // The largest time at the largest rate names more frames than a count holds.
      {{Unit::kTime, 0x7FFFFFFFFFFFFFFF}, 0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF},
      // Digits below 100 ns decide, as round(T * rate) does with the time as written:
      {{Unit::kTime, 113, 4, 1}, 44100, 1},               // 0.00001134 s: 0.500094 frames
      {{Unit::kTime, 113, 3, 1}, 44100, 0},               // 0.00001133 s: 0.499653
      {{Unit::kTime, 0, 5, 1}, 20'000'000, 1},            // 0.00000005 s at 20 MHz: frame 1
      {{Unit::kTime, 0, 25, 2}, 20'000'000, 1},           // 0.000000025 s: 0.5, halfway
      {{Unit::kTime, 0, 249999999, 9}, 20'000'000, 0},    // 0.0000000249999999 s: 0.499999998
      {{Unit::kTime, 1, 2, 1}, 96'000, 0},                // 0.00000012 s: 0.01152
  };
  for (const Case& c : kCases)
    EXPECT_EQ(PositionFrame(c.position, c.rate), c.frame) << PositionText(c.position) << " at " << c.rate;
}

// Positions far past any input: the conversions between frames and times saturate at the
// largest (or smallest) value instead of overflowing.
TEST(ConvertSettings, FramesAndTimesFarPastAnyInputSaturate) {
  constexpr LONGLONG kLargest = 0x7FFFFFFFFFFFFFFF;
  constexpr LONGLONG kSmallest = -kLargest - 1;
  struct Case {
    LONGLONG frames;
    DWORD rate;
    REFERENCE_TIME time;
  };
  const Case kToTime[] = {
      {999'999'999'999'999'999, 1, kLargest},           // 10^18 s
      {999'999'999'999'999'999, 44100, kLargest},       // 2.3 * 10^13 s
      {1'844'674'407'371, 2, kLargest},                 // 922337203685.5 s: the half second over
      {922'337'203'685, 1, 9'223'372'036'850'000'000},  // the largest count at 1 Hz fits
      {kLargest, 0xFFFFFFFF, 21'474'836'484'999'999},   // 2147483648.4999... s fit
      {-999'999'999'999'999'999, 1, kSmallest},
      {44100, 44100, 10'000'000},                       // one second
  };
  for (const Case& c : kToTime)
    EXPECT_EQ(FramesToTime(c.frames, c.rate), c.time) << c.frames << " at " << c.rate;
  const Case kToFrames[] = {
      {kLargest, 0xFFFFFFFF, kLargest},             // 922337203685.4775807 s at 4294967295 Hz
      {40'675'070'682'529'562, 44100, kLargest},    // the same time at 44100 Hz: rounded up
      {44100, 44100, 10'000'000},                   // one second
  };
  for (const Case& c : kToFrames)
    EXPECT_EQ(TimeToFrames(c.time, c.rate), c.frames) << c.time << " at " << c.rate;
}

TEST(ConvertSettings, SecondsAsTheProgramWritesThem) {
  EXPECT_EQ(SecondsText(0), "0.000 s");
  EXPECT_EQ(SecondsText(15'000'000), "1.500 s");
  // Milliseconds are cut, not rounded: 9'999 units are 0.9999 ms and print as zero.
  EXPECT_EQ(SecondsText(9'999), "0.000 s");
  EXPECT_EQ(SecondsText(36'000'010'000), "3600.001 s");
}

TEST(ConvertSettings, TheContainerFromAnOutputsNameOrAFormatWord) {
  struct Case {
    const char* name;
    std::optional<OutputContainer> container;
  };
  const Case kNames[] = {
      {"out.raw", OutputContainer::Raw},
      {"out.PCM", OutputContainer::Raw},
      {"a/b.c/out.aiff", OutputContainer::Aiff},
      {"out.Aif", OutputContainer::Aiff},
      {"out.au", OutputContainer::Au},
      {"out.wav", std::nullopt},
      {"out", std::nullopt},
      {"a.raw/out", std::nullopt},
      {".au", std::nullopt},
      {"out.", std::nullopt},
  };
  const auto named = [](const ContainerTraits* traits) {
    return traits ? std::optional<OutputContainer>(traits->container) : std::nullopt;
  };
  for (const Case& c : kNames) EXPECT_EQ(named(ContainerFromName(c.name)), c.container) << c.name;
  EXPECT_EQ(named(ContainerFromWord("RAW")), OutputContainer::Raw);
  EXPECT_EQ(named(ContainerFromWord("aiff")), OutputContainer::Aiff);
  EXPECT_EQ(named(ContainerFromWord("Au")), OutputContainer::Au);
  EXPECT_EQ(named(ContainerFromWord("aif")), std::nullopt);
  EXPECT_EQ(ContainerWords(), "raw, aiff or au");
  EXPECT_EQ(ContainerExtensions(), ".raw, .pcm, .aiff, .aif or .au");
}

TEST(ConvertSettings, AnOutputInAFolderIsNamedAfterItsInput) {
  EXPECT_EQ(OutputPathIn("out", "a/b/tone.wav", OutputContainer::Aiff), "out/tone.aiff");
  EXPECT_EQ(OutputPathIn("out/", "tone.WAV", OutputContainer::Raw), "out/tone.raw");
  EXPECT_EQ(OutputPathIn("/x", "a.b/tone", OutputContainer::Au), "/x/tone.au");
  // Just the last ending is replaced.
  EXPECT_EQ(OutputPathIn("/x", "two.dots.wav", OutputContainer::Au), "/x/two.dots.au");
  EXPECT_EQ(OutputPathIn("/x", ".hidden", OutputContainer::Au), "/x/.hidden.au");
}

TEST(ConvertSettings, TheTimeOutGrowsWithTheAudio) {
  EXPECT_EQ(ConversionTimeoutMs(0), 60'000u);
  EXPECT_EQ(ConversionTimeoutMs((8 << 20) - 1), 60'000u);
  // 400 MiB hold fifty steps of 8 MiB, each worth one second on top of the base minute.
  EXPECT_EQ(ConversionTimeoutMs(400LL << 20), 110'000u);
  // The cap stays one below 0xFFFFFFFF, which Windows waits take as INFINITE.
  EXPECT_EQ(ConversionTimeoutMs(1LL << 62), 0xFFFFFFFEu);
}

}  // namespace
