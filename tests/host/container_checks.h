// The AIFF and AU outputs' headers, checked field by field in one place for every test that
// reads one: the fields that describe the audio, the sizes, and the stored samples after them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/output_container.h"
#include "platform/records.h"

struct ExpectedAudio {
  WORD channels;
  DWORD rate;
  WORD bits;
  std::uint64_t frames;
};

// Checks that `file` is a container of `container` holding `expected`, with `stored` (the
// samples as the container keeps them) after its header. An AU header may say "unknown size"
// where `sizeStated` is false. Raw: the file is `stored`.
void ExpectContainerFile(OutputContainer container, const std::vector<BYTE>& file,
                         const ExpectedAudio& expected, const std::vector<BYTE>& stored,
                         bool sizeStated = true);

// An AIFF file's text chunks (NAME, AUTH, ANNO, "(c) ") in their order: id and text.
std::vector<std::pair<std::string, std::string>> AiffTextChunks(const std::vector<BYTE>& file);
// An AU file's annotation, up to its first zero.
std::string AuAnnotation(const std::vector<BYTE>& file);
