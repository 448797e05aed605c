// The text tags of a sound file (its title, artist, comment, copyright, ...): what a WAV file's
// LIST/INFO chunk holds and what the AIFF and AU outputs carry on.
#pragma once

#include <string>
#include <vector>

// One kind of tag: the INFO chunk's id for it in a WAV file, its name in an AU annotation
// ("title=..."), and the AIFF chunk that holds it. AIFF has chunks of their own for four kinds;
// the others go into annotation chunks as "name=value".
struct TagKind {
  const char* infoId;     // "INAM"
  const char* name;       // "title"
  const char* aiffChunk;  // "NAME", "AUTH", "ANNO", "(c) "
  bool named;             // the AIFF chunk's text starts with "name=" (annotations of other kinds)
};

struct SoundTag {
  const TagKind* kind;  // one of the table's, never null
  std::string value;    // the text as the file holds it, without its terminating zeros
};

using SoundTags = std::vector<SoundTag>;

// The kind an INFO chunk's id names; null for ids not carried over.
const TagKind* TagKindOfInfoId(const char* id) noexcept;
