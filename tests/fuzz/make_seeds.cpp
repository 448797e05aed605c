// velmora_fuzz_seeds <corpus folder>: writes the seed inputs of every fuzz target into
// <corpus folder>/<target>/seed-<case>, from cases described here with the targets' own
// input encodings, the WAV builders of the host tests and real registry files the stand-in
// makes. scripts/fuzz.sh --seeds runs it over tests/fuzz/corpus; inputs that fuzzing found
// (named otherwise) stay as they are. The registry files (their keys carry the time they were
// written) and the floating-point WAV file (libsndfile stamps it) differ from run to run; the
// other seeds come out byte for byte the same.
#include <sndfile.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "standin/test_control.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/media_type_input.h"
#include "tests/fuzz/registry_input.h"
#include "tests/fuzz/sample_stream_input.h"
#include "tests/host/wav_maker.h"
#include "tests/support/media_types.h"

namespace {

// Set once, by main, before any seed function runs; WriteSeed builds every path from it.
std::string corpus;

// Every seed goes through here, and one with the same target and name is written at the same path
// on each run.
void WriteSeed(const std::string& target, const std::string& name, const std::vector<BYTE>& bytes) {
  const std::string folder = corpus + "/" + target;
  // mkdir makes one level only, so it relies on main having made the corpus folder already. Its
  // result is not looked at, because on a second run the target folder is simply there.
  mkdir(folder.c_str(), 0755);
  WriteBytes(folder + "/seed-" + name, bytes);
}

// --- media_type_fuzzer ----------------------------------------------------------------------

FuzzWriter& Op(FuzzWriter& out, TypeOp op) { return out.Put(static_cast<std::uint8_t>(op)); }

// The encoding has no separators or field names, so the fail flag takes its byte even when false.
// Leaving out a field, or writing one at another width, would shift the meaning of everything
// after it in the seed.
void AssignType(FuzzWriter& out, std::uint8_t slot, TypeGuid major, TypeGuid sub, TypeGuid format,
                const std::vector<BYTE>& block, std::uint8_t flags = 0, bool fail = false) {
  Op(out, TypeOp::kAssignRecord).Put(slot);
  PutType(out, major, sub, format, block, flags);
  out.PutFlag(fail);
}

void Pair(FuzzWriter& out, TypeOp op, std::uint8_t a, std::uint8_t b) { Op(out, op).Put(a).Put(b); }

// Writes five bytes: Next(out, 0, 5, true) gives the op, then 0, 5, 1 and 0 for the record that
// fails.
void Next(FuzzWriter& out, std::uint8_t walker, std::uint8_t requested, bool withFetched,
          std::uint8_t failRecord = 0) {
  Op(out, TypeOp::kNext).Put(walker).Put(requested).PutFlag(withFetched).Put(failRecord);
}

void MediaTypeSeeds() {
  const std::vector<BYTE> pcm16 = PcmSpec{.bits = 16, .channels = 2, .rate = 44100}.FormatBlock();
  const std::vector<BYTE> pcm24 = PcmSpec{.bits = 24, .channels = 1, .rate = 48000}.FormatBlock();
  // Format tag 3 is WAVE_FORMAT_IEEE_FLOAT, so this block contradicts the PCM subtype it is paired
  // with below.
  const std::vector<BYTE> floating =
      PcmSpec{.bits = 32, .channels = 2, .rate = 48000, .formatTag = 3}.FormatBlock();
  const std::vector<BYTE> pcm12 = PcmSpec{.bits = 12, .channels = 1, .rate = 8000}.FormatBlock();
  // In the layout of WAVEFORMATEX, 14 bytes end just after nBlockAlign, so the bits per sample and
  // cbSize are missing.
  const std::vector<BYTE> cut(pcm16.begin(), pcm16.begin() + 14);
  {
    // The wrapper's checks on its own kind of types and their near misses.
    FuzzWriter out;
    AssignType(out, 0, kAudio, kWave, kWaveFormatEx, pcm16);
    // The explicit type sets the width: a bare 0 is an int, and Put would write four bytes where
    // one is meant.
    Op(out, TypeOp::kAcceptInput).Put<std::uint8_t>(0);
    AssignType(out, 1, kStream, kNull, kNull, {});
    Pair(out, TypeOp::kAcceptTransform, 0, 1);
    Op(out, TypeOp::kPropose).Put<LONG>(0).Put<std::uint8_t>(2);
    Pair(out, TypeOp::kCompare, 2, 1);
    Op(out, TypeOp::kPropose).Put<LONG>(1).Put<std::uint8_t>(3);
    // A negative position is written as its two's complement bytes, all 0xFF here, and Take<LONG>
    // turns them back into -1.
    Op(out, TypeOp::kPropose).Put<LONG>(-1).Put<std::uint8_t>(3);
    // Differs from slot 1 only in its format GUID, which makes it the near miss for the output
    // side. It also replaces what slot 3 was used for above.
    AssignType(out, 3, kStream, kNull, kWaveFormatEx, {});
    Pair(out, TypeOp::kAcceptTransform, 0, 3);
    WriteSeed("media_type_fuzzer", "wrapper-accepts", out.Bytes());
  }
  {
    FuzzWriter out;
    // Each slot is wrong in one respect: a floating-point block, a block cut short, 12 bits per
    // sample, and a sound PCM block under the stream major type.
    AssignType(out, 0, kAudio, kPcm, kWaveFormatEx, floating);
    AssignType(out, 1, kAudio, kPcm, kWaveFormatEx, cut);
    AssignType(out, 2, kAudio, kPcm, kWaveFormatEx, pcm12);
    AssignType(out, 3, kStream, kPcm, kWaveFormatEx, pcm24);
    // The counter is a std::uint8_t so that Put(slot) deduces one byte; an int counter would write
    // four.
    for (std::uint8_t slot = 0; slot < 4; ++slot) Op(out, TypeOp::kAcceptInput).Put(slot);
    WriteSeed("media_type_fuzzer", "wrapper-refuses", out.Bytes());
  }
  {
    // Records that hold references and blocks that are not theirs; copies that fail.
    FuzzWriter out;
    AssignType(out, 0, kAudio, kPcm, kWaveFormatEx, pcm24, kWithUnknown);
    AssignType(out, 1, kStream, kNull, kNull, {}, kWithUnknown | kOtherUnknown | kStrayPointer);
    Op(out, TypeOp::kAssignSlot).Put<std::uint8_t>(2).Put<std::uint8_t>(0).PutFlag(true);
    Op(out, TypeOp::kAssignSlot).Put<std::uint8_t>(3).Put<std::uint8_t>(1).PutFlag(false);
    // Both operands are slot 0: a slot assigned from itself, which must not lose its own block or
    // reference on the way.
    Op(out, TypeOp::kAssignSlot).Put<std::uint8_t>(0).Put<std::uint8_t>(0).PutFlag(true);
    Op(out, TypeOp::kCloneRecord).Put<std::uint8_t>(0).PutFlag(true);
    Op(out, TypeOp::kCloneRecord).Put<std::uint8_t>(1).PutFlag(false);
    Op(out, TypeOp::kCopyOut).Put<std::uint8_t>(0).PutFlag(true);
    Op(out, TypeOp::kCopyOut).Put<std::uint8_t>(3).PutFlag(false);
    Op(out, TypeOp::kDetach).Put<std::uint8_t>(0);
    // Slot 0 is filled once more after the detach, this time with the fail flag set and a block of
    // another depth than it had before.
    AssignType(out, 0, kAudio, kPcm, kWaveFormatEx, pcm16, kWithUnknown, true);
    WriteSeed("media_type_fuzzer", "records", out.Bytes());
  }
  {
    // Patterns: wildcards, one-sided matches, same bytes at other addresses, other lengths.
    FuzzWriter out;
    AssignType(out, 0, kAudio, kPcm, kWaveFormatEx, pcm16);
    AssignType(out, 1, kAudio, kNull, kNull, {});
    // The same bytes as slot 0 but two fewer, so a comparison that looked only at the common part
    // would take them for equal.
    AssignType(out, 2, kAudio, kPcm, kWaveFormatEx,
               std::vector<BYTE>(pcm16.begin(), pcm16.end() - 2));
    AssignType(out, 3, kNull, kNull, kNull, {});
    // All 16 ordered pairs, because a wildcard may match in one direction and not in the other;
    // the pairs with a equal to b compare a slot with itself.
    for (std::uint8_t a = 0; a < 4; ++a) {
      for (std::uint8_t b = 0; b < 4; ++b) Pair(out, TypeOp::kCompare, a, b);
    }
    WriteSeed("media_type_fuzzer", "patterns", out.Bytes());
  }
  {
    // The enumerator: counts, skips, clones, resets, a version change and a failed record.
    FuzzWriter out;
    AssignType(out, 0, kAudio, kPcm, kWaveFormatEx, pcm16);
    AssignType(out, 1, kStream, kNull, kNull, {});
    AssignType(out, 2, kAudio, kWave, kWaveFormatEx, pcm24);
    Op(out, TypeOp::kServe).Put<std::uint8_t>(3);
    // Walker 0 asks for 1, then 2, which together equal the three slots filled above, and then for
    // 5 more, so the last request reaches past them.
    Next(out, 0, 1, false);
    Next(out, 0, 2, false);
    Next(out, 0, 5, true);
    Op(out, TypeOp::kReset).Put<std::uint8_t>(0);
    Op(out, TypeOp::kSkip).Put<std::uint8_t>(0).Put<ULONG>(1);
    Op(out, TypeOp::kClone).Put<std::uint8_t>(0);
    Next(out, 1, 3, true, 2);
    // The largest 32-bit count. Walker 0 has been reset and moved on by 1, and 1 + 0xFFFFFFFF
    // wraps to 0 in 32 bits, so a position check done by plain addition would let this through.
    Op(out, TypeOp::kSkip).Put<std::uint8_t>(0).Put<ULONG>(0xFFFFFFFF);
    Next(out, 0, 1, true);
    Op(out, TypeOp::kChangeVersion);
    // The same request as just before the version change, so the two differ only in what the
    // change does to a walker that already exists.
    Next(out, 0, 1, true);
    Op(out, TypeOp::kSkip).Put<std::uint8_t>(1).Put<ULONG>(0);
    Op(out, TypeOp::kClone).Put<std::uint8_t>(1);
    Op(out, TypeOp::kReset).Put<std::uint8_t>(1);
    Next(out, 1, 4, true, 1);
    WriteSeed("media_type_fuzzer", "enumerator", out.Bytes());
  }
}

// --- registry_fuzzer ------------------------------------------------------------------------

FuzzWriter& Call(FuzzWriter& out, RegistryOp op) { return out.Put(static_cast<std::uint8_t>(op)); }
// Key choices from kFirstRoot up name the predefined roots, and the small numbers used below name
// places where earlier calls left a key. Both constants are typed as one byte so that Put deduces
// the right width.
constexpr std::uint8_t kClassesRoot = kFirstRoot;
constexpr std::uint8_t kCurrentUser = kFirstRoot + 1;

void RegistryCallSeeds() {
  {
    // What registration does: a class key, its server key and values, read back and removed.
    FuzzWriter out;
    // The first byte of a registry input picks how the rest is read: as calls here, as a whole
    // file in FileSeed.
    out.Put(kRegistryCallsMode);
    // The last byte is the place the new key is kept in: 0 here, which the next calls name as
    // their key, and 1 for the server key opened further down.
    Call(out, RegistryOp::kCreate)
        .Put(kClassesRoot)
        .PutString("CLSID\\{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}")
        .Put<std::uint8_t>(0);
    // The 16-bit 20 is the length of the byte run after it, and the two must agree: with a larger
    // number the reader would take the following ops as data. The text is stored as REG_SZ without
    // a closing zero.
    Call(out, RegistryOp::kSetValue)
        .Put<std::uint8_t>(0)
        .PutString("")
        .Put<DWORD>(REG_SZ)
        .Put<std::uint16_t>(20)
        .PutBytes(std::vector<BYTE>(20, 'v'));
    Call(out, RegistryOp::kSetString)
        .Put<std::uint8_t>(0)
        .PutString("InprocServer32")
        .PutString("/opt/velmora/module.so");
    Call(out, RegistryOp::kOpen)
        .Put<std::uint8_t>(0)
        .PutString("InprocServer32")
        .Put<DWORD>(KEY_ALL_ACCESS)
        .Put<std::uint8_t>(1);
    // The length 5 counts the closing zero as well as the four letters.
    Call(out, RegistryOp::kSetValue)
        .Put<std::uint8_t>(1)
        .PutString("ThreadingModel")
        .Put<DWORD>(REG_SZ)
        .Put<std::uint16_t>(5)
        .PutBytes({'B', 'o', 't', 'h', 0});
    Call(out, RegistryOp::kQuery)
        .Put<std::uint8_t>(1)
        .PutString("ThreadingModel")
        .Put<std::uint16_t>(64)
        .Put<std::uint8_t>(0);
    Call(out, RegistryOp::kEnumKey)
        .Put<std::uint8_t>(0)
        .Put<std::uint8_t>(0)
        .Put<std::uint16_t>(64)
        .Put<std::uint8_t>(kWithClass);
    Call(out, RegistryOp::kEnumValue)
        .Put<std::uint8_t>(1)
        .Put<std::uint8_t>(0)
        .Put<std::uint16_t>(64)
        .Put<std::uint16_t>(64)
        .Put<std::uint8_t>(0);
    Call(out, RegistryOp::kDeleteValue).Put<std::uint8_t>(1).PutString("ThreadingModel");
    // The server key is deleted while place 1 still holds it open, and only then closed. The class
    // key goes last, once nothing is below it; on Windows RegDeleteKey refuses a key that has
    // subkeys.
    Call(out, RegistryOp::kDeleteKey).Put<std::uint8_t>(0).PutString("InprocServer32");
    Call(out, RegistryOp::kClose).Put<std::uint8_t>(1);
    Call(out, RegistryOp::kDeleteKey)
        .Put(kClassesRoot)
        .PutString("CLSID\\{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}");
    Call(out, RegistryOp::kWalk).Put(kClassesRoot);
    WriteSeed("registry_fuzzer", "registration", out.Bytes());
  }
  {
    // Rights, buffers too small, names the paths refuse, stale handles.
    FuzzWriter out;
    out.Put(kRegistryCallsMode);
    Call(out, RegistryOp::kSetString)
        .Put(kCurrentUser)
        .PutString("Software\\Velmora")
        .PutString("a value longer than the buffers it is read into");
    // The path is spelled in another case than the one it was created with, which the registry
    // treats as the same key. KEY_READ leaves out the right to set values, which the next call
    // tries to do.
    Call(out, RegistryOp::kOpen)
        .Put(kCurrentUser)
        .PutString("software\\VELMORA")
        .Put<DWORD>(KEY_READ)
        .Put<std::uint8_t>(0);
    // The DWORD serves as the four data bytes themselves: 7 goes out little-endian as 7, 0, 0, 0,
    // matching the length 4.
    Call(out, RegistryOp::kSetValue)
        .Put<std::uint8_t>(0)
        .PutString("denied")
        .Put<DWORD>(REG_DWORD)
        .Put<std::uint16_t>(4)
        .Put<DWORD>(7);
    Call(out, RegistryOp::kQuery)
        .Put<std::uint8_t>(0)
        .PutString("")
        .Put<std::uint16_t>(3)
        .Put<std::uint8_t>(0);
    Call(out, RegistryOp::kQuery)
        .Put<std::uint8_t>(0)
        .PutString("")
        .Put<std::uint16_t>(0)
        .Put<std::uint8_t>(kNoData);
    Call(out, RegistryOp::kEnumKey)
        .Put(kCurrentUser)
        .Put<std::uint8_t>(0)
        .Put<std::uint16_t>(2)
        .Put<std::uint8_t>(0);
    Call(out, RegistryOp::kEnumValue)
        .Put<std::uint8_t>(0)
        .Put<std::uint8_t>(0)
        .Put<std::uint16_t>(1)
        .Put<std::uint16_t>(1)
        .Put<std::uint8_t>(0);
    Call(out, RegistryOp::kCreate).Put(kCurrentUser).PutString("\\leading").Put<std::uint8_t>(1);
    Call(out, RegistryOp::kCreate)
        .Put(kCurrentUser)
        .PutString("two\\\\backslashes")
        .Put<std::uint8_t>(1);
    Call(out, RegistryOp::kCreate).Put(kCurrentUser).PutString("trailing\\").Put<std::uint8_t>(1);
    // 255 characters is the longest key name Windows allows, and also the longest string PutString
    // can encode, since its length is one byte.
    Call(out, RegistryOp::kCreate)
        .Put(kCurrentUser)
        .PutString(std::string(255, 'k'))
        .Put<std::uint8_t>(2);
    // Place 0 was filled before this, so the query that follows names a handle from before the
    // reopening.
    Call(out, RegistryOp::kReopen);
    Call(out, RegistryOp::kQuery)
        .Put<std::uint8_t>(0)
        .PutString("")
        .Put<std::uint16_t>(64)
        .Put<std::uint8_t>(0);
    Call(out, RegistryOp::kClose).Put<std::uint8_t>(0);
    Call(out, RegistryOp::kClose).Put<std::uint8_t>(kKeyChoices - 1);
    Call(out, RegistryOp::kWalk).Put(kCurrentUser);
    WriteSeed("registry_fuzzer", "edges", out.Bytes());
  }
  {
    // Names that differ only in ASCII case, or outside it, and how they enumerate.
    FuzzWriter out;
    out.Put(kRegistryCallsMode);
    // In Latin-1, C9 and E9 are the two cases of one letter, so folding ASCII only must keep those
    // names apart while "ALPHA" lands in "alpha". The underscore (5F) lies between Z (5A) and a
    // (61): it sorts after "Zeta" when names are folded to upper case, but before "alpha" when
    // folded to lower.
    for (const char* name :
         {"Beta", "alpha", "ALPHA\\Sub", "\xC9t\xE9", "\xE9t\xE9", "_", "Zeta", "a b"}) {
      // Each round puts its key in place 0 again, so after the loop place 0 is "a b". That is the
      // key walked by number below, and the one whose value is deleted as "A B".
      Call(out, RegistryOp::kCreate).Put(kCurrentUser).PutString(name).Put<std::uint8_t>(0);
      Call(out, RegistryOp::kSetValue)
          .Put<std::uint8_t>(0)
          .PutString(name)
          .Put<DWORD>(REG_BINARY)
          .Put<std::uint16_t>(2)
          .PutBytes({0, 1});
    }
    Call(out, RegistryOp::kWalk).Put(kCurrentUser);
    Call(out, RegistryOp::kWalk).Put<std::uint8_t>(0);
    // The subkey goes before its parent, in a case that matches neither spelling used to create
    // it.
    Call(out, RegistryOp::kDeleteKey).Put(kCurrentUser).PutString("ALPHA\\SUB");
    Call(out, RegistryOp::kDeleteKey).Put(kCurrentUser).PutString("alpha");
    Call(out, RegistryOp::kDeleteValue).Put<std::uint8_t>(0).PutString("A B");
    Call(out, RegistryOp::kWalk).Put(kCurrentUser);
    WriteSeed("registry_fuzzer", "names", out.Bytes());
  }
  {
    // Injected failures in the middle of writes.
    FuzzWriter out;
    out.Put(kRegistryCallsMode);
    // The failure is set up before the call it should hit. The same create then follows twice, so
    // that place 0 can still be filled for the set value below when the first attempt fails.
    Call(out, RegistryOp::kFailCall).Put<std::uint8_t>(1).Put<std::uint8_t>(0);
    Call(out, RegistryOp::kCreate)
        .Put(kClassesRoot)
        .PutString("Velmora\\Failing")
        .Put<std::uint8_t>(0);
    Call(out, RegistryOp::kCreate)
        .Put(kClassesRoot)
        .PutString("Velmora\\Failing")
        .Put<std::uint8_t>(0);
    Call(out, RegistryOp::kFailCall).Put<std::uint8_t>(0).Put<std::uint8_t>(2);
    Call(out, RegistryOp::kSetValue)
        .Put<std::uint8_t>(0)
        .PutString("v")
        .Put<DWORD>(REG_BINARY)
        .Put<std::uint16_t>(3)
        .PutBytes({1, 2, 3});
    // Names the parent while "Failing" may still be below it, unlike the inside-out removal in the
    // registration seed.
    Call(out, RegistryOp::kDeleteKey).Put(kClassesRoot).PutString("Velmora");
    WriteSeed("registry_fuzzer", "failures", out.Bytes());
  }
}

// Runs the statements in order on one connection, creating the file if there is none. Any failure
// ends the whole program with status 2, so callers need no check of their own.
void RunSql(const std::string& path, const std::vector<const char*>& statements) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(2);
  for (const char* sql : statements) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
      std::exit(2);
    }
  }
  sqlite3_close(db);
}

// A registry file the stand-in made, on small pages (so the seed stays small), with a few keys.
void MakeRegistryFile(const std::string& path) {
  std::remove(path.c_str());
  RunSql(path, {"PRAGMA page_size = 512", "VACUUM"});
  StandinTestUseRegistryFile(path.c_str());
  HKEY key = nullptr;
  RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora\\Keys", &key);
  const BYTE data[] = {'d', 'a', 't', 'a', 0};
  RegSetValueExA(key, "Value", 0, REG_SZ, data, sizeof(data));
  RegCloseKey(key);
  RegSetValueA(HKEY_CURRENT_USER, "Software\\Velmora", REG_SZ, "text", 0);
  // Turns the registry away from this path before RegistryFileSeeds reads, alters and removes the
  // file.
  StandinTestUseRegistryFile(nullptr);
}

// The braces make a vector of one element, the mode byte; parentheses would make it a length. The
// file follows unchanged, so an empty file gives an input of that single byte.
void FileSeed(const std::string& name, const std::vector<BYTE>& file) {
  std::vector<BYTE> input{kRegistryFileMode};
  input.insert(input.end(), file.begin(), file.end());
  WriteSeed("registry_fuzzer", name, input);
}

void RegistryFileSeeds(const TestFolder& scratch) {
  const std::string path = scratch / "registry.db";
  MakeRegistryFile(path);
  // Kept in memory because the damaged and shortened variants start from the unaltered bytes,
  // while the later statements change the file on disk.
  const std::vector<BYTE> ours = ReadBytes(path);
  FileSeed("file-ours", ours);
  FileSeed("file-empty", {});
  {
    std::vector<BYTE> damaged = ours;
    // With 512-byte pages, offset 1024 is the start of the third page, so the first two, with the
    // database header, stay intact. XOR with a nonzero value changes each of the 64 bytes for
    // certain.
    for (std::size_t i = 1024; i < damaged.size() && i < 1024 + 64; ++i) damaged[i] ^= 0x5A;
    FileSeed("file-damaged-page", damaged);
  }
  // 700 bytes are the first page and 188 bytes of the second. The file must be at least that long
  // for this range to be valid.
  FileSeed("file-cut-short", std::vector<BYTE>(ours.begin(), ours.begin() + 700));
  // Changes only the version number in the header; the keys stored above stay in the file.
  RunSql(path, {"PRAGMA user_version = 2"});
  FileSeed("file-newer-schema", ReadBytes(path));
  std::remove(path.c_str());
  // Starts from a new file, so the page size takes effect when CREATE TABLE first writes it. The
  // result is a valid database with a table of another kind in place of the registry's.
  RunSql(path, {"PRAGMA page_size = 512", "CREATE TABLE songs (title TEXT)",
                "INSERT INTO songs VALUES ('Velmora')"});
  FileSeed("file-foreign", ReadBytes(path));
  std::remove(path.c_str());
  // No tables at all: the application id is the only thing that marks this database as belonging
  // to something else.
  RunSql(path, {"PRAGMA page_size = 512", "PRAGMA application_id = 1234"});
  FileSeed("file-marked-foreign", ReadBytes(path));
  const std::string text = "This is not a registry.\n";
  FileSeed("file-text", std::vector<BYTE>(text.begin(), text.end()));
}

// --- wav_source_fuzzer ----------------------------------------------------------------------

void WavSeed(const std::string& name, const std::vector<BYTE>& file) {
  WriteSeed("wav_source_fuzzer", name, file);
}

// Every call writes over the same scratch file and reads it back at once, so the bytes must be
// taken before the next call. The container comes from soundFormat, not from the file name.
std::vector<BYTE> Encoded(const TestFolder& scratch, int soundFormat, int frames = 40) {
  const std::string path = scratch / "encoded";
  WriteWithLibsndfile(path, soundFormat, 1, 8000, frames);
  return ReadBytes(path);
}

void WavSeeds(const TestFolder& scratch) {
  // The data is whole frames at each depth: 48 bytes at 8 bits mono are 48 frames, and 96 bytes at
  // 16 bits stereo are 24 frames of 4 bytes. The WORD cast is needed because braces do not allow
  // the narrowing from int.
  for (WORD bits : {8, 16, 24, 32}) {
    WavSeed("pcm" + std::to_string(bits),
            PlainWav(PcmSpec{.bits = bits, .channels = WORD(bits == 16 ? 2 : 1), .rate = 8000}
                         .Format(),
                     PatternBytes(bits * 6u)));
  }
  const WAVEFORMATEX stereo = PcmSpec{.bits = 16, .channels = 2, .rate = 22050}.Format();
  WavSeed("extensible",
          RiffFile({{"fmt ", ExtensibleChunkBody(stereo, 16, false)}, {"data", PatternBytes(96)}}));
  // RIFF pads a chunk of odd length to an even one, so a reader that skips just the 7 bytes lands
  // one byte before the data chunk's header.
  WavSeed("odd-chunk-before-data", RiffFile({{"fmt ", FormatChunkBody(stereo)},
                                             {"LIST", PatternBytes(7, 3)},
                                             {"data", PatternBytes(64)}}));
  RiffChunk claimsMore{"data", PatternBytes(64)};
  claimsMore.claimedSize = 4096;
  WavSeed("data-claims-more", RiffFile({{"fmt ", FormatChunkBody(stereo)}, claimsMore}));
  // A stereo 16-bit frame is 4 bytes, so 66 bytes are 16 frames and half of another.
  WavSeed("last-frame-cut",
          RiffFile({{"fmt ", FormatChunkBody(stereo)}, {"data", PatternBytes(66), -1, false}}));
  WavSeed("no-data", RiffFile({{"fmt ", FormatChunkBody(stereo)}}));
  WavSeed("no-format", RiffFile({{"data", PatternBytes(32)}}));
  WavSeed("float", Encoded(scratch, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
  WavSeed("ima-adpcm", Encoded(scratch, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 64));
  WavSeed("big-endian-rifx", Encoded(scratch, SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG));
  WavSeed("aiff", Encoded(scratch, SF_FORMAT_AIFF | SF_FORMAT_PCM_16));
  WavSeed("not-riff", RiffFile({{"fmt ", FormatChunkBody(stereo)}}, "RIFF", "AVI "));
  // The header's other forms and fields: RF64's ds64 and Wave64's GUIDs (as libsndfile writes
  // them), INFO tags, the streaming placeholder, samples in wider slots, a fmt chunk whose
  // fields contradict each other, a file cut inside a chunk header.
  WavSeed("rf64", Encoded(scratch, SF_FORMAT_RF64 | SF_FORMAT_PCM_16));
  WavSeed("wave64", Encoded(scratch, SF_FORMAT_W64 | SF_FORMAT_PCM_24));
  WavSeed("info-tags", RiffFile({{"fmt ", FormatChunkBody(stereo)},
                                 {"LIST", InfoListBody({{"INAM", "a title"}, {"IART", "b"}})},
                                 {"data", PatternBytes(64)},
                                 {"LIST", InfoListBody({{"ICMT", "after the data"}})}}));
  WavSeed("placeholder",
          RiffFile({{"fmt ", FormatChunkBody(stereo)}, {"data", PatternBytes(64), 0xFFFFFFFF, false}}));
  // Each sample takes 32 bits of which 24 are valid, so a stereo frame is 8 bytes and the data
  // holds 8 frames.
  WavSeed("extensible-24-in-32", RiffFile({{"fmt ", ExtensibleChunkBody(PcmFormat(2, 8000, 32), 24, false)},
                                           {"data", PatternBytes(64)}}));
  WAVEFORMATEX misaligned = stereo;
  // Two channels of 16 bits need 4 bytes per frame, so 3 contradicts the other fields.
  misaligned.nBlockAlign = 3;
  WavSeed("block-align-contradicts", RiffFile({{"fmt ", FormatChunkBody(misaligned)}, {"data", PatternBytes(64)}}));
  std::vector<BYTE> cut = RiffFile({{"fmt ", FormatChunkBody(stereo)}});
  // A chunk header is 8 bytes, four of name and four of size; these three end inside the name.
  // They are added after the file is built, so its own sizes do not count them.
  cut.insert(cut.end(), {'d', 'a', 't'});
  WavSeed("cut-chunk-header", cut);
}

// --- sample_stream_fuzzer -------------------------------------------------------------------

// The connection: the depth's index in kStreamDepths, the upstream buffer size, and the factor
// of the large pool (1 + factorChoice).
FuzzWriter Connection(std::uint8_t depthChoice, std::uint16_t bufferBytes,
                      std::uint8_t factorChoice) {
  // Four bytes that open every stream seed, before its first event. The size is stored less one,
  // so 64 goes out as 63; bufferBytes must be at least 1, since 0 would wrap to 65535. The cast
  // keeps the int result of the subtraction to two bytes.
  FuzzWriter out;
  out.Put(depthChoice).Put(static_cast<std::uint16_t>(bufferBytes - 1)).Put(factorChoice);
  return out;
}

FuzzWriter& Event(FuzzWriter& out, StreamOp op) { return out.Put(static_cast<std::uint8_t>(op)); }

// The cases below fill the fields by position, so a type change has to spell out zeros for the
// times and the stream id. A field counts only if its flag is set: a start without kTimed is never
// written.
struct SampleSpec {
  std::uint8_t flags = kSyncPoint;
  std::uint16_t length = 0;
  LONGLONG start = 0;
  LONGLONG stop = 0;
  DWORD streamId = 0;
  StreamType type = StreamType::kPcm16;
};

// A sample with `data` as its first bytes; the fuzzer fills the rest of its length.
void PutSampleBody(FuzzWriter& out, const SampleSpec& sample,
                   const std::vector<BYTE>& data = {}) {
  // Flags come first because they decide which optional fields follow, always in this order. A
  // timed sample with 6 data bytes takes 1 + 2 + 8 + 8 + 2 + 6 = 27 bytes; the data count is
  // written even when it is 0.
  out.Put(sample.flags).Put(sample.length);
  if (sample.flags & kTimed) out.Put(sample.start).Put(sample.stop);
  if (sample.flags & kOtherStream) out.Put(sample.streamId);
  if (sample.flags & kTypeChange) out.Put(static_cast<std::uint8_t>(sample.type));
  out.Put(static_cast<std::uint16_t>(data.size())).PutBytes(data);
}

// The event byte is kept apart from the body because kReceiveMultiple puts several bodies behind a
// single event.
void PutSample(FuzzWriter& out, const SampleSpec& sample, const std::vector<BYTE>& data = {}) {
  Event(out, StreamOp::kSample);
  PutSampleBody(out, sample, data);
}

void SampleStreamSeeds() {
  {
    // 16 bits: times kept from sync points only, an empty sample's times, an odd length, end
    // of stream and what still passes after it, repeated flushes, a stop and a new pause.
    FuzzWriter out = Connection(1, 64, 2);
    PutSample(out, {kSyncPoint | kTimed, 6, 1000, 2000}, {1, 2, 3, 4, 5, 6});
    PutSample(out, {kTimed, 8, 2000, 3000});
    PutSample(out, {0, 4});
    PutSample(out, {kSyncPoint | kTimed, 0, 5000, 6000});
    // Seven bytes are three 16-bit samples and one byte over.
    PutSample(out, {kSyncPoint | kDiscontinuity | kPreroll, 7});
    Event(out, StreamOp::kNewSegment)
        .Put<LONGLONG>(0)
        .Put<LONGLONG>(900000)
        .Put<std::uint16_t>(100);
    Event(out, StreamOp::kEndOfStream);
    PutSample(out, {kSyncPoint, 10});
    PutSample(out, {kSyncPoint | kOtherStream, 10, 0, 0, 1});
    Event(out, StreamOp::kBeginFlush);
    Event(out, StreamOp::kBeginFlush);
    PutSample(out, {kSyncPoint, 10});
    Event(out, StreamOp::kEndFlush);
    PutSample(out, {kSyncPoint, 10});
    Event(out, StreamOp::kStop);
    Event(out, StreamOp::kPause);
    PutSample(out, {kSyncPoint, 12});
    WriteSeed("sample_stream_fuzzer", "pcm16-stream", out.Bytes());
  }
  {
    // 24 bits: samples larger than an output buffer go out in pieces of whole audio samples;
    // a refusal downstream ends a sample's pieces.
    FuzzWriter out = Connection(2, 100, 5);
    // The large pool's buffers are 100 * (1 + 5) = 600 bytes, so 550, 401, 599 and 403 all fit
    // one. None of the four is a multiple of 3, so each also ends inside a 24-bit sample.
    PutSample(out, {kSyncPoint | kTimed | kFromLargePool, 550, 10, 20});
    PutSample(out, {kSyncPoint | kFromLargePool, 401});
    Event(out, StreamOp::kDownstream).Put<std::uint8_t>(1);
    PutSample(out, {kSyncPoint | kFromLargePool, 599});
    Event(out, StreamOp::kDownstream).Put<std::uint8_t>(2);
    PutSample(out, {kSyncPoint, 99});
    PutSample(out, {kSyncPoint | kOtherStream, 30, 0, 0, 7});
    // Back to 0 before the last large sample, so the downstream answers chosen above do not decide
    // its fate.
    Event(out, StreamOp::kDownstream).Put<std::uint8_t>(0);
    PutSample(out, {kSyncPoint | kFromLargePool, 403});
    WriteSeed("sample_stream_fuzzer", "pcm24-pieces", out.Bytes());
  }
  {
    // Type changes: to each depth, a refused one and the run-time error until the end of a
    // flush, one on another stream, and a question that changes nothing.
    FuzzWriter out = Connection(1, 32, 0);
    // Twelve bytes are whole samples at every depth used here: 12, 6, 4 or 3 of them. The plain
    // sample after each change shows which type is in force.
    PutSample(out, {kSyncPoint | kTypeChange, 12, 0, 0, 0, StreamType::kPcm24});
    PutSample(out, {kSyncPoint, 12});
    Event(out, StreamOp::kQueryAccept).Put(static_cast<std::uint8_t>(StreamType::kPcm8));
    PutSample(out, {kSyncPoint, 12});
    PutSample(out, {kSyncPoint | kTypeChange, 12, 0, 0, 0, StreamType::kPcm32});
    PutSample(out, {kSyncPoint | kTypeChange | kOtherStream, 12, 0, 0, 3, StreamType::kPcm8});
    PutSample(out, {kSyncPoint, 12});
    PutSample(out, {kSyncPoint | kTypeChange, 12, 0, 0, 0, StreamType::kFloat});
    PutSample(out, {kSyncPoint, 12});
    Event(out, StreamOp::kEndOfStream);
    Event(out, StreamOp::kBeginFlush);
    Event(out, StreamOp::kEndFlush);
    PutSample(out, {kSyncPoint, 12});
    PutSample(out, {kSyncPoint | kTypeChange, 12, 0, 0, 0, StreamType::kShortBlock});
    // The kFloat change was followed by a flush; this last one is followed by a stop and a pause
    // instead, before the change to 8 bits.
    Event(out, StreamOp::kStop);
    Event(out, StreamOp::kPause);
    PutSample(out, {kSyncPoint | kTypeChange, 12, 0, 0, 0, StreamType::kPcm8});
    WriteSeed("sample_stream_fuzzer", "type-changes", out.Bytes());
  }
  {
    // While stopped: samples and end of stream refused, a flush that Pause keeps.
    FuzzWriter out = Connection(3, 16, 1);
    Event(out, StreamOp::kStop);
    PutSample(out, {kSyncPoint, 8});
    Event(out, StreamOp::kEndOfStream);
    Event(out, StreamOp::kBeginFlush);
    // The pause falls between the two halves of the flush, so the next sample arrives while the
    // filter is paused but still flushing.
    Event(out, StreamOp::kPause);
    PutSample(out, {kSyncPoint, 8});
    Event(out, StreamOp::kEndFlush);
    PutSample(out, {kSyncPoint | kTimed, 16, -5, 5});
    // Fills a large buffer exactly: 16 * (1 + 1) = 32.
    PutSample(out, {kSyncPoint | kFromLargePool, 32});
    WriteSeed("sample_stream_fuzzer", "stopped", out.Bytes());
  }
  {
    FuzzWriter out = Connection(0, 8, 7);
    PutSample(out, {kSyncPoint | kTimed, 8, 1, 2});
    // Again an exact fit, with 8 * (1 + 7) = 64 bytes.
    PutSample(out, {kSyncPoint | kFromLargePool, 64});
    WriteSeed("sample_stream_fuzzer", "pcm8", out.Bytes());
  }
  {
    // Several samples in one call, stopping at the first that is not taken; the input
    // connected again at other depths while the output connection stays.
    FuzzWriter out = Connection(1, 48, 3);
    Event(out, StreamOp::kReceiveMultiple).Put<std::uint8_t>(2);
    PutSampleBody(out, {kSyncPoint | kTimed, 10, 100, 200});
    // The large buffers hold 48 * (1 + 3) = 192 bytes, so 190 fits one but is far more than the
    // upstream size of 48.
    PutSampleBody(out, {kFromLargePool, 190});
    Event(out, StreamOp::kDownstream).Put<std::uint8_t>(1);
    Event(out, StreamOp::kReceiveMultiple).Put<std::uint8_t>(2);
    PutSampleBody(out, {kSyncPoint | kOtherStream, 8, 0, 0, 2});
    PutSampleBody(out, {kSyncPoint, 8});
    Event(out, StreamOp::kDownstream).Put<std::uint8_t>(0);
    Event(out, StreamOp::kReceiveMultiple).Put<std::uint8_t>(2);
    PutSampleBody(out, {kSyncPoint | kTypeChange, 9, 0, 0, 0, StreamType::kPcm12});
    PutSampleBody(out, {kSyncPoint, 8});
    PutSampleBody(out, {kSyncPoint, 8});
    Event(out, StreamOp::kReconnect).Put<std::uint8_t>(2);
    Event(out, StreamOp::kPause);
    PutSample(out, {kSyncPoint | kFromLargePool, 199});
    Event(out, StreamOp::kReconnect).Put<std::uint8_t>(0);
    // The same sample is sent before and after the pause, so the new connection is tried in both
    // states.
    PutSample(out, {kSyncPoint, 5});
    Event(out, StreamOp::kPause);
    PutSample(out, {kSyncPoint, 5});
    WriteSeed("sample_stream_fuzzer", "multiple-and-reconnect", out.Bytes());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  // The folder has to exist before the first WriteSeed, which makes only the target folders below
  // it.
  corpus = argv[1];
  mkdir(corpus.c_str(), 0755);
  // Shared by the registry and WAV seeds, so it has to outlive both calls.
  TestFolder scratch;
  // Never the user's registry: the stand-in's own default file is chosen nowhere here.
  setenv("VELMORA_REGISTRY", (scratch / "unused.db").c_str(), 1);
  MediaTypeSeeds();
  RegistryCallSeeds();
  // The only seeds that really call the registry; RegistryCallSeeds just encodes calls for the
  // fuzzer to make.
  RegistryFileSeeds(scratch);
  WavSeeds(scratch);
  SampleStreamSeeds();
  return 0;
}
