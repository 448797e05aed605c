/*
 * Finds the tag kind for a WAV INFO chunk's id by searching one constant table, and returns a
 * pointer into it that the caller must not free.
 */
#include "host/sound_tags.h"

#include <cstring>

namespace {

const TagKind kTagKinds[] = {
    {"INAM", "title", "NAME", false},        {"IART", "artist", "AUTH", false},
    {"ICMT", "comment", "ANNO", false},      {"ICOP", "copyright", "(c) ", false},
    {"IPRD", "album", "ANNO", true},         {"IGNR", "genre", "ANNO", true},
    {"ICRD", "date", "ANNO", true},          {"ITRK", "tracknumber", "ANNO", true},
    {"ISFT", "software", "ANNO", true},      {"ISBJ", "subject", "ANNO", true},
    {"IKEY", "keywords", "ANNO", true},      {"IENG", "engineer", "ANNO", true},
    {"ITCH", "technician", "ANNO", true},    {"ISRC", "source", "ANNO", true},
};

}  // namespace

const TagKind* TagKindOfInfoId(const char* id) noexcept {
  for (const TagKind& kind : kTagKinds) {
    // Compares exactly four bytes, case included, so the id needs no terminating zero.
    if (std::memcmp(kind.infoId, id, 4) == 0) return &kind;
  }
  return nullptr;
}
