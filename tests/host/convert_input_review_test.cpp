// velmora-convert on WAV files whose INFO strings hold more than their text: a zero inside the
// string, after which a writer that fills fixed-size fields leaves what its buffer held before.
// An INFO string ends at its first zero, as every reader of the tags takes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/container_checks.h"
#include "tests/host/convert_harness.h"
#include "tests/host/wav_maker.h"

namespace {

const WAVEFORMATEX kStereo16 = PcmFormat(2, 8000, 16);

// A LIST/INFO body whose strings are stored exactly as given (zeros and all), each padded to
// an even size.
std::vector<BYTE> RawInfoListBody(const std::vector<std::pair<std::string, std::string>>& tags) {
  std::vector<BYTE> body{'I', 'N', 'F', 'O'};
  for (const auto& [id, bytes] : tags) {
    body.insert(body.end(), id.begin(), id.end());
    const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<BYTE>(size >> (8 * i)));
    body.insert(body.end(), bytes.begin(), bytes.end());
    if (size % 2) body.push_back(0);
  }
  return body;
}

struct ZeroInsideCase {
  const char* name;
  std::string title;  // INAM's bytes as stored
};

void PrintTo(const ZeroInsideCase& c, std::ostream* out) { *out << c.name; }

const ZeroInsideCase kZeroInside[] = {
    // "Night" then its zero, then what a 16-byte field held before: "Night" only.
    {"LeftoversAfterTheTerminator", std::string("Night\0\xff\xfeTone\0\0\0\0", 16)},
    // a zero between two words, the string ended by a second: "Night" only.
    {"ZeroBetweenWords", std::string("Night\0Tone\0", 11)},
};

class ZeroInsideTest : public testing::TestWithParam<ZeroInsideCase> {
 protected:
  TestFolder folder;
  const std::string in = folder / "in.wav";
};

TEST_P(ZeroInsideTest, AnInfoStringEndsAtItsFirstZero) {
  const std::vector<BYTE> data = PatternBytes(4 * 100, 5);
  WriteBytes(in, RiffFile({{"fmt ", FormatChunkBody(kStereo16)},
                           {"LIST", RawInfoListBody({{"INAM", GetParam().title},
                                                     {"ICMT", std::string("made for a test\0", 16)}})},
                           {"data", data}}));

  const ProgramResult aiffRun = RunConverter({in, folder / "out.aiff"});
  ASSERT_EQ(aiffRun.exitCode, 0) << aiffRun.standardError;
  EXPECT_EQ(AiffTextChunks(ReadBytes(folder / "out.aiff")),
            (std::vector<std::pair<std::string, std::string>>{{"NAME", "Night"},
                                                              {"ANNO", "made for a test"}}));

  // AU's annotation is one string ended by a zero: a zero carried into it hides every tag after
  // it from its readers.
  const ProgramResult auRun = RunConverter({in, folder / "out.au"});
  ASSERT_EQ(auRun.exitCode, 0) << auRun.standardError;
  EXPECT_EQ(AuAnnotation(ReadBytes(folder / "out.au")), "title=Night\ncomment=made for a test");
}

INSTANTIATE_TEST_SUITE_P(Strings, ZeroInsideTest, testing::ValuesIn(kZeroInside),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
