// The output containers, as one table of traits: each row says how the container is named on
// the command line and in messages, how its header is written, how it stores 8-bit samples and
// how much audio its header can state. Everything that depends on the container reads its row,
// so a new container is a new row and never falls into another's branch.
//
// The headers are written here rather than by a sound-file library: an output that cannot seek
// (a pipe, a device) needs its header whole and final before the first sample, with the sizes
// known in advance, and the AU header carries an annotation. On a file that can seek the header
// is written first and restated at the end with the sizes of what was written.
#pragma once

#include <cstddef>
#include <string>

#include "host/sound_tags.h"
#include "platform/records.h"

enum class OutputContainer { Raw, Aiff, Au };

// What a header describes.
struct HeaderFacts {
  const WAVEFORMATEX* format = nullptr;  // integer PCM the container can hold (CanHold)
  unsigned long long dataBytes = 0;      // the sound data that follows the header
  bool sizeKnown = true;                 // false: the header says "unknown" (where it can)
  const SoundTags* tags = nullptr;       // may be null
};

struct ContainerTraits {
  OutputContainer container;
  const char* word;           // the --format word: "raw", "aiff", "au"
  const char* label;          // in messages: "raw", "AIFF", "AU"
  const char* extensions[3];  // OUT's extensions that name it (lower case); the first names
                              // outputs made in a folder; null-terminated
  bool hasHeader;             // false: the bytes alone (raw), which any format fits
  bool signedEightBit;        // 8-bit samples stored signed (WAV's are unsigned)
  bool statesUnknownSize;     // its header can say that the size is unknown (AU)
  bool padsOddData;           // data of odd length is followed by a pad byte (AIFF's chunks)
  // Writes the header into `out` (HeaderBytes long) or, with `out` null, only measures it.
  std::size_t (*writeHeader)(const HeaderFacts& facts, unsigned char* out) noexcept;
  // Restates the sizes in a header that writeHeader wrote for the same format and tags.
  void (*restateSizes)(unsigned char* header, std::size_t bytes, const HeaderFacts& facts) noexcept;
  // The most sound data the header can state after a header of `headerBytes` bytes.
  unsigned long long (*largestData)(std::size_t headerBytes) noexcept;
};

const ContainerTraits& TraitsOf(OutputContainer container) noexcept;
// The row a --format word names (any case); null for none.
const ContainerTraits* ContainerFromWord(const std::string& word) noexcept;
// The row OUT's extension names (any case); null for none.
const ContainerTraits* ContainerFromName(const std::string& path) noexcept;
// "raw, aiff or au": the words, for messages.
std::string ContainerWords();
// ".raw, .pcm, .aiff, .aif or .au": the extensions, for messages.
std::string ContainerExtensions();

// Whether the container can hold audio of this format: anything for raw; for a container with
// a header, integer PCM of 8, 16, 24 or 32 bits with a consistent block alignment, channels and
// a rate.
bool CanHold(const ContainerTraits& traits, const WAVEFORMATEX* format) noexcept;
