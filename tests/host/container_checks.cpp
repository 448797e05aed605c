/*
 * Checks AIFF, AU and raw files against the audio a test expects, and reads their text back.
 * ExpectContainerFile picks the check by container; the AIFF and AU ones compare header fields,
 * then the stored bytes, with fatal assertions so that a file too short is never sliced. The two
 * text readers assert nothing and return what they find.
 */
#include "tests/host/container_checks.h"

#include <gtest/gtest.h>

#include "tests/host/wav_maker.h"

namespace {

void ExpectAiff(const std::vector<BYTE>& file, const ExpectedAudio& expected,
                const std::vector<BYTE>& stored) {
  // 12 bytes of FORM header, 8 + 18 of COMM, and 8 + 8 of SSND before its first sample.
  ASSERT_GE(file.size(), 54u);
  EXPECT_EQ(Text(file, 0, 4), "FORM");
  EXPECT_EQ(Big32(file, 4), file.size() - 8);  // the whole file, with the pad byte
  EXPECT_EQ(Text(file, 8, 4), "AIFF");
  const auto [common, commonSize] = AiffChunk(file, "COMM");
  ASSERT_NE(common, 0u);
  EXPECT_EQ(commonSize, 18u);
  EXPECT_EQ(Big16(file, common), expected.channels);                      // numChannels
  EXPECT_EQ(Big32(file, common + 2), expected.frames);                    // numSampleFrames
  EXPECT_EQ(Big16(file, common + 6), expected.bits);                      // sampleSize
  EXPECT_EQ(Extended(file, common + 8), static_cast<double>(expected.rate));  // sampleRate
  const auto [sound, soundSize] = AiffChunk(file, "SSND");
  ASSERT_NE(sound, 0u);
  // The size counts the offset and blockSize fields but not the pad byte: 3 stored bytes give 11.
  EXPECT_EQ(soundSize, 8 + stored.size());
  EXPECT_EQ(Big32(file, sound), 0u);      // offset
  EXPECT_EQ(Big32(file, sound + 4), 0u);  // blockSize
  ASSERT_GE(file.size(), sound + 8 + stored.size());
  EXPECT_EQ(std::vector<BYTE>(file.begin() + static_cast<long>(sound + 8),
                              file.begin() + static_cast<long>(sound + 8 + stored.size())),
            stored);
  // A pad byte after data of odd length, nothing else.
  EXPECT_EQ(file.size(), sound + 8 + stored.size() + stored.size() % 2);
}

void ExpectAu(const std::vector<BYTE>& file, const ExpectedAudio& expected,
              const std::vector<BYTE>& stored, bool sizeStated) {
  ASSERT_GE(file.size(), 32u);
  EXPECT_EQ(Text(file, 0, 4), ".snd");
  const std::uint32_t offset = Big32(file, 4);
  // A header of more than 24 bytes, ended by an annotation of a multiple of 8: readers warn
  // about one of 24.
  EXPECT_GE(offset, 32u);
  EXPECT_EQ(offset % 8, 0u);
  EXPECT_EQ(Big32(file, 8), sizeStated ? stored.size() : 0xFFFFFFFFu);  // data size
  EXPECT_EQ(Big32(file, 12), expected.bits / 8 + 1u);  // linear PCM: 2, 3, 4, 5 for 8 to 32 bits
  EXPECT_EQ(Big32(file, 16), expected.rate);
  EXPECT_EQ(Big32(file, 20), expected.channels);
  // AU has no field for frames, so they are checked through the byte count: 1103 stereo 8-bit
  // frames are 2206 bytes.
  EXPECT_EQ(stored.size(), expected.frames * expected.channels * (expected.bits / 8));
  // Fatal, since the iterator below starts at offset, which must lie within the file.
  ASSERT_EQ(file.size(), offset + stored.size());
  EXPECT_EQ(std::vector<BYTE>(file.begin() + offset, file.end()), stored);
}

}  // namespace

void ExpectContainerFile(OutputContainer container, const std::vector<BYTE>& file,
                         const ExpectedAudio& expected, const std::vector<BYTE>& stored,
                         bool sizeStated) {
  switch (container) {
    case OutputContainer::Aiff:
      ExpectAiff(file, expected, stored);
      return;
    case OutputContainer::Au:
      ExpectAu(file, expected, stored, sizeStated);
      return;
    case OutputContainer::Raw:
      EXPECT_EQ(file, stored);
      return;
  }
}

std::vector<std::pair<std::string, std::string>> AiffTextChunks(const std::vector<BYTE>& file) {
  std::vector<std::pair<std::string, std::string>> chunks;
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::string id = Text(file, at, 4);
    const std::uint32_t size = Big32(file, at + 4);
    // A chunk claiming more than the file holds ends the walk; those already collected are still
    // returned.
    if (at + 8 + size > file.size()) break;
    if (id == "NAME" || id == "AUTH" || id == "ANNO" || id == "(c) ")
      chunks.emplace_back(id, Text(file, at + 8, size));
    // The size leaves out the pad byte: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  return chunks;
}

std::string AuAnnotation(const std::vector<BYTE>& file) {
  if (file.size() < 24) return {};
  // Capped at the file's size to keep the loop in bounds; an offset of 24 or less gives an empty
  // text.
  const std::size_t end = std::min<std::size_t>(Big32(file, 4), file.size());
  std::string text;
  for (std::size_t at = 24; at < end && file[at] != 0; ++at) text.push_back(static_cast<char>(file[at]));
  return text;
}
