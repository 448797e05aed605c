// velmora-convert on WAV files whose headers say less than the file holds, as a second process:
// a RIFF data size that wrapped past 4 GiB with chunks after the data (sparse files, only
// their last frames converted), a file whose length does not add up to its RIFF size, RF64
// whose sizes were never filled in, Wave64 with text tags, and standard input that is a
// regular file read partly before the program got it; times given to more than 100 ns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/container_checks.h"
#include "tests/host/convert_harness.h"
#include "tests/host/wav_maker.h"

namespace {

const WAVEFORMATEX kStereo16 = PcmFormat(2, 8000, 16);

void PutLittle(std::vector<BYTE>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

void PutText(std::vector<BYTE>& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text));
}

void PutBytes(std::vector<BYTE>& out, const std::vector<BYTE>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Writes `bytes` at `offset` of the file, past its end too (what lies between stays a hole).
void WriteAt(const std::string& path, std::uint64_t offset, const std::vector<BYTE>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

std::vector<BYTE> Chunk(const char* id, const std::vector<BYTE>& body) {
  std::vector<BYTE> chunk;
  PutText(chunk, id);
  PutLittle(chunk, body.size(), 4);
  PutBytes(chunk, body);
  if (body.size() % 2) chunk.push_back(0);
  return chunk;
}

class ConvertReviewTest : public testing::Test {
 protected:
  TestFolder folder;
  const std::string in = folder / "in.wav";
};

// --- A RIFF data size that wrapped past 4 GiB, with a chunk after the data -------------------

// 4 GiB + 4000 bytes of data (a hole but for its last ten frames), its header's size wrapped to
// 4000 and the RIFF size wrapped as well, then a LIST/INFO chunk: the data is found at its real
// size without reading it, and the tags after it are read.
TEST_F(ConvertReviewTest, AWrappedDataSizeFollowedByAChunkIsReadToThatChunk) {
  const std::uint64_t dataBytes = (1ull << 32) + 4000;
  const std::vector<BYTE> list = Chunk("LIST", InfoListBody({{"INAM", "Wrapped Tone"}}));
  const std::vector<BYTE> format = Chunk("fmt ", FormatChunkBody(kStereo16));
  std::vector<BYTE> header;
  PutText(header, "RIFF");
  PutLittle(header, (4 + format.size() + 8 + dataBytes + list.size()) & 0xFFFFFFFF, 4);
  PutText(header, "WAVE");
  PutBytes(header, format);
  PutText(header, "data");
  PutLittle(header, dataBytes & 0xFFFFFFFF, 4);
  WriteBytes(in, header);
  const std::vector<BYTE> lastFrames = PatternBytes(40, 7);
  WriteAt(in, header.size() + dataBytes - lastFrames.size(), lastFrames);
  WriteAt(in, header.size() + dataBytes, list);

  const ProgramResult run =
      RunConverter({"--start", "1073742814s", in, folder / "out.aiff"});  // the last ten frames
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError,
            "velmora-convert: " + in +
                ": warning: the RIFF header's sizes have wrapped past 4 GiB (the data chunk claims "
                "4000 bytes); the data runs to byte 4294971340, where a LIST chunk follows: "
                "4294971296 bytes (1073742824 frames); converting those\n");
  const std::vector<BYTE> aiff = ReadBytes(folder / "out.aiff");
  ExpectContainerFile(OutputContainer::Aiff, aiff, {2, 8000, 16, 10},
                      EachSampleReversed(lastFrames, 16));
  EXPECT_EQ(AiffTextChunks(aiff),
            (std::vector<std::pair<std::string, std::string>>{{"NAME", "Wrapped Tone"}}));
}

// Bytes past what the RIFF size covers that no wrap explains: converted as the data chunk
// states, and said.
TEST_F(ConvertReviewTest, AFileLongerThanItsRiffSizeIsConvertedAsStatedWithAWarning) {
  const std::vector<BYTE> data = PatternBytes(4 * 100);
  std::vector<BYTE> bytes = PlainWav(kStereo16, data);
  for (int i = 0; i < 12; ++i) bytes.push_back(0xEE);
  WriteBytes(in, bytes);
  const ProgramResult run = RunConverter({in, folder / "out.raw"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "velmora-convert: " + in +
                                   ": warning: the file holds 456 bytes, its RIFF header states "
                                   "444; the data chunk is taken at the 400 bytes it states\n");
  EXPECT_EQ(ReadBytes(folder / "out.raw"), EachSampleReversed(data, 16));
}

// --- RF64 whose sizes were never filled in ---------------------------------------------------

// RF64 (and BW64) as a writer that cannot go back leaves it: ds64 sizes 0, the data size
// 0xFFFFFFFF. A file is read to its end, with a warning; a stream has no size, and is read
// until it ends.
struct UnfilledRf64 {
  const char* name;
  const char* form;    // "RF64" or "BW64"
  const char* script;  // $1 the input, $2 the output
  const char* warning;  // after "<in>: warning: ", "" for none
};

void PrintTo(const UnfilledRf64& row, std::ostream* out) { *out << row.name; }

const UnfilledRf64 kUnfilledRf64[] = {
    {"Rf64File", "RF64", "\"$CONVERT\" \"$1\" \"$2\"",
     "the RF64 header's sizes are the streaming placeholder (the data chunk claims 0xFFFFFFFF); "
     "the data runs to the end of the file: 32000 bytes (8000 frames); converting those"},
    {"Bw64File", "BW64", "\"$CONVERT\" \"$1\" \"$2\"",
     "the RF64 header's sizes are the streaming placeholder (the data chunk claims 0xFFFFFFFF); "
     "the data runs to the end of the file: 32000 bytes (8000 frames); converting those"},
    {"Rf64Stream", "RF64", "cat \"$1\" | \"$CONVERT\" -f au - \"$2\"", ""},
};

class UnfilledRf64Test : public ConvertReviewTest,
                         public testing::WithParamInterface<UnfilledRf64> {};

TEST_P(UnfilledRf64Test, IsReadToItsEnd) {
  const UnfilledRf64& row = GetParam();
  const std::vector<BYTE> data = PatternBytes(4 * 8000, 3);  // one second
  std::vector<BYTE> bytes;
  PutText(bytes, row.form);
  PutLittle(bytes, 0xFFFFFFFF, 4);
  PutText(bytes, "WAVE");
  PutBytes(bytes, Chunk("ds64", std::vector<BYTE>(28, 0)));
  PutBytes(bytes, Chunk("fmt ", FormatChunkBody(kStereo16)));
  PutText(bytes, "data");
  PutLittle(bytes, 0xFFFFFFFF, 4);
  PutBytes(bytes, data);
  WriteBytes(in, bytes);

  const std::string out = folder / "out.au";
  const ProgramResult run = RunInShell(row.script, {in, out});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError,
            *row.warning ? "velmora-convert: " + in + ": warning: " + row.warning + "\n"
                         : std::string());
  ExpectContainerFile(OutputContainer::Au, ReadBytes(out), {2, 8000, 16, 8000},
                      EachSampleReversed(data, 16));
}

INSTANTIATE_TEST_SUITE_P(Forms, UnfilledRf64Test, testing::ValuesIn(kUnfilledRf64),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Wave64's text tags ------------------------------------------------------------------------

// Wave64's chunk identifiers: the name's four letters, then the tail of its GUID.
constexpr BYTE kRiffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};  // 66666972-912E-11CF-...
constexpr BYTE kListTail[12] = {0x2F, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};  // 7473696C-912F-11CF-...
constexpr BYTE kChunkTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};  // xxxxxxxx-ACF3-11D3-...

std::vector<BYTE> Wave64Chunk(const char* name, const BYTE (&tail)[12],
                              const std::vector<BYTE>& body) {
  std::vector<BYTE> chunk;
  PutText(chunk, name);
  chunk.insert(chunk.end(), tail, tail + 12);
  PutLittle(chunk, 24 + body.size(), 8);  // the size counts the chunk's header
  PutBytes(chunk, body);
  while (chunk.size() % 8) chunk.push_back(0);
  return chunk;
}

TEST_F(ConvertReviewTest, Wave64InfoTagsGoIntoTheAiffChunks) {
  const std::vector<BYTE> data = PatternBytes(4 * 1000, 9);
  std::vector<BYTE> body;
  PutText(body, "wave");
  body.insert(body.end(), kChunkTail, kChunkTail + 12);
  PutBytes(body, Wave64Chunk("fmt ", kChunkTail, FormatChunkBody(kStereo16)));
  PutBytes(body, Wave64Chunk("list", kListTail,
                             InfoListBody({{"INAM", "Night Tone"}, {"IART", "The Velmora Band"}})));
  PutBytes(body, Wave64Chunk("data", kChunkTail, data));
  std::vector<BYTE> bytes;
  PutText(bytes, "riff");
  bytes.insert(bytes.end(), kRiffTail, kRiffTail + 12);
  PutLittle(bytes, 24 + body.size(), 8);
  PutBytes(bytes, body);
  WriteBytes(in, bytes);
  // The layout is Wave64 as others read it.
  const SoundFileFacts wave64 = ReadWithLibsndfile(in);
  ASSERT_TRUE(wave64.opened);
  ASSERT_EQ(wave64.frames, 1000);

  const ProgramResult run = RunConverter({in, folder / "out.aiff"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  const std::vector<BYTE> aiff = ReadBytes(folder / "out.aiff");
  EXPECT_EQ(AiffTextChunks(aiff), (std::vector<std::pair<std::string, std::string>>{
                                      {"NAME", "Night Tone"}, {"AUTH", "The Velmora Band"}}));
  ExpectContainerFile(OutputContainer::Aiff, aiff, {2, 8000, 16, 1000},
                      EachSampleReversed(data, 16));
}

// --- Times with digits below 100 ns --------------------------------------------------------------

// At 44100 Hz, 0.00001134 s is 0.500094 frames and 0.00005669 s 2.500029: frames 1 and 3, as
// round(T * rate) has it (and sox's trim). Cut to 100 ns first they were 0.498 and 2.496.
TEST_F(ConvertReviewTest, DigitsBelowAHundredNanosecondsPickTheFrame) {
  const std::vector<BYTE> data = PatternBytes(2 * 100, 13);
  WriteBytes(in, PlainWav(PcmFormat(1, 44100, 16), data));
  const ProgramResult run = RunConverter(
      {"--start", "0.00001134", "--stop", "0.00005669", in, folder / "ours.raw"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(ReadBytes(folder / "ours.raw"),
            EachSampleReversed({data.begin() + 2, data.begin() + 6}, 16));  // frames 1 and 2
  const std::string sox = FindOnPath("sox");
  if (sox.empty()) return;
  const ProgramResult theirs = RunProgram({sox, in, "-t", "raw", "-B", folder / "theirs.raw",
                                           "trim", "0.00001134", "=0.00005669"});
  ASSERT_EQ(theirs.exitCode, 0) << theirs.standardError;
  EXPECT_EQ(ReadBytes(folder / "ours.raw"), ReadBytes(folder / "theirs.raw"));
}

// --- Standard input that stands inside a regular file --------------------------------------------

// The shell hands over standard input after something read its first ten bytes: the WAV file
// starts where standard input stands, and its offsets count from there.
TEST_F(ConvertReviewTest, StandardInputIsReadFromWhereItStands) {
  const std::vector<BYTE> data = PatternBytes(4 * 3001, 11);
  std::vector<BYTE> bytes(10, 'x');
  PutBytes(bytes, RiffFile({{"fmt ", FormatChunkBody(kStereo16)},
                            {"LIST", InfoListBody({{"INAM", "After Ten Bytes"}})},
                            {"data", data}}));
  WriteBytes(in, bytes);
  const std::string out = folder / "out.aiff";
  const ProgramResult run = RunInShell(
      "{ dd bs=10 count=1 of=/dev/null 2>/dev/null; \"$CONVERT\" --start 1000s - -f aiff \"$2\"; "
      "} < \"$1\"",
      {in, out});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  const std::vector<BYTE> aiff = ReadBytes(out);
  ExpectContainerFile(OutputContainer::Aiff, aiff, {2, 8000, 16, 2001},
                      EachSampleReversed({data.begin() + 4 * 1000, data.end()}, 16));
  EXPECT_EQ(AiffTextChunks(aiff),
            (std::vector<std::pair<std::string, std::string>>{{"NAME", "After Ten Bytes"}}));
}

}  // namespace
