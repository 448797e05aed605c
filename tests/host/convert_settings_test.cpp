// The small conversions of the converter's command line.
#include "host/convert_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
  // Case does not matter, and the ending is sought in the last path component alone. A leading
  // point does not begin an ending.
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
  for (const Case& c : kNames) EXPECT_EQ(ContainerFromName(c.name), c.container) << c.name;
  EXPECT_EQ(ContainerFromWord("RAW"), OutputContainer::Raw);
  EXPECT_EQ(ContainerFromWord("aiff"), OutputContainer::Aiff);
  EXPECT_EQ(ContainerFromWord("Au"), OutputContainer::Au);
  // The format word is stricter than the file ending, which takes "aif" too.
  EXPECT_EQ(ContainerFromWord("aif"), std::nullopt);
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
