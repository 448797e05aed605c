// The soak: velmora-convert, run as a user runs it, on a large generated WAV file, with the
// child's resident memory sampled through the run: its peak over the rest of the run stays
// within a small slack of its peak over the first tenth. Then the exit code, what it said, what
// it left in the folder, and every output byte.
//
// By default a small file (32 MiB) so that every run of the suite keeps the path soaked a
// little; VELMORA_SOAK=1 makes it 3 GiB, VELMORA_SOAK_BYTES any size (the WAV format caps it
// below 4 GiB). Skipped when the temporary folder's disk has too little room for the input and
// the output.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/records.h"
#include "tests/support/media_types.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
// What the peak may grow by after the first tenth: a 64th of the data (2 MiB at least), far
// less than a per-sample leak of an eighth of each buffer would add, far more than the noise of
// a page here and there (a few hundred KiB, under AddressSanitizer too). ThreadSanitizer's own
// memory (the shadow of each page as it is first touched, a record of every lock and atomic it
// meets) goes on growing for a while after the first tenth of a short run, by 1 to 2.5 MiB of
// the 32 MiB run's, bounded: its floor is 6 MiB, which the leak of an eighth of each buffer
// (4 MiB and its shadow) still passes.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_SOAK_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(VELMORA_SOAK_UNDER_TSAN)
constexpr std::uint64_t kSlackFloorKiB = 6 * 1024;
#else
constexpr std::uint64_t kSlackFloorKiB = 2 * 1024;
#endif
long SlackKiB(std::uint64_t dataBytes) {
  return static_cast<long>(std::max<std::uint64_t>(kSlackFloorKiB, dataBytes / 64 / 1024));
}
// Between two looks at the child. A short run passes its first tenth in a few milliseconds.
constexpr std::chrono::milliseconds kSampleInterval{5};

std::uint64_t DataBytes() {
  if (const char* bytes = std::getenv("VELMORA_SOAK_BYTES"); bytes && *bytes)
    return std::strtoull(bytes, nullptr, 10) & ~std::uint64_t{3};
  if (const char* soak = std::getenv("VELMORA_SOAK"); soak && std::strcmp(soak, "1") == 0)
    return 3 * kGiB;
  return 32 * kMiB;
}

// The data: eight bytes of a fixed pseudo-random sequence (splitmix64) for each eight of the
// file, a function of their place, so that a block displaced, repeated or lost shows anywhere.
std::uint64_t PatternWord(std::uint64_t index) {
  std::uint64_t z = (index + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The two bytes of each 16-bit word exchanged: what the wrapper makes of 16-bit samples. Lanes
// of 16 bits stay in place in memory whatever the machine's byte order.
std::uint64_t WordsSwapped(std::uint64_t x) {
  return ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
}

// `count` bytes of the data from `offset` (a multiple of 8), converted or as they are.
void FillPattern(std::uint64_t offset, BYTE* out, std::size_t count, bool converted) {
  for (std::size_t at = 0; at < count; at += 8) {
    std::uint64_t word = PatternWord((offset + at) / 8);
    if (converted) word = WordsSwapped(word);
    std::memcpy(out + at, &word, std::min<std::size_t>(8, count - at));
  }
}

template <class T>
void Put(std::ofstream& out, T value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof(value));
}

// A 16-bit stereo 48 kHz PCM WAV file of `dataBytes` bytes of the pattern, written a MiB at a
// time.
void WriteWav(const std::string& path, std::uint64_t dataBytes) {
  std::ofstream out(path, std::ios::binary);
  const WAVEFORMATEX format = PcmSpec{.bits = 16, .channels = 2, .rate = 48000}.Format();
  const std::uint32_t formatBytes = 16;  // the PCM part of WAVEFORMATEX, without cbSize
  out.write("RIFF", 4);
  Put<std::uint32_t>(out, static_cast<std::uint32_t>(4 + 8 + formatBytes + 8 + dataBytes));
  out.write("WAVEfmt ", 8);
  Put<std::uint32_t>(out, formatBytes);
  out.write(reinterpret_cast<const char*>(&format), formatBytes);
  out.write("data", 4);
  Put<std::uint32_t>(out, static_cast<std::uint32_t>(dataBytes));
  std::vector<BYTE> chunk(kMiB);
  for (std::uint64_t offset = 0; offset < dataBytes;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(dataBytes - offset, chunk.size()));
    FillPattern(offset, chunk.data(), n, false);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    offset += n;
  }
  out.close();
  ASSERT_TRUE(out.good()) << "could not write " << path;
}

// Bytes in the folder's files other than `except`: the converter's output as it grows, under
// its temporary name and then under its own.
std::uint64_t WrittenBytes(const fs::path& folder, const fs::path& except) {
  std::uint64_t total = 0;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path() != except && entry.is_regular_file(ignored))
      total += entry.file_size(ignored);
  }
  return total;
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The child's resident memory through the run, split where a tenth of the output is written.
struct MemoryWatch {
  long startPeakKiB = 0;  // the first tenth, and what came before the first output
  long restPeakKiB = 0;
  int startSamples = 0;
  int restSamples = 0;
  bool sawOutput = false;

  // `resident` was read before `written`, so it belongs to a moment with no more output.
  void Add(long resident, std::uint64_t written, std::uint64_t dataBytes) {
    if (resident < 0) return;  // ended between the two looks
    // A short run may pass its tenth between two looks; the first look at a stream under way
    // stands for the tenth then, rather than leave the start to the loader's few pages.
    const bool firstOutput = written > 0 && !sawOutput;
    sawOutput |= written > 0;
    if (written < dataBytes / 10 || firstOutput) {
      startPeakKiB = std::max(startPeakKiB, resident);
      ++startSamples;
    } else {
      restPeakKiB = std::max(restPeakKiB, resident);
      ++restSamples;
    }
  }
};

class ConverterSoak : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-soak-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
};

TEST_F(ConverterSoak, ALargeFileConvertsWholeWithFlatMemory) {
  const std::uint64_t dataBytes = DataBytes();
  struct statvfs disk {};
  ASSERT_EQ(statvfs(folder.c_str(), &disk), 0);
  const std::uint64_t room = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  if (room < 2 * dataBytes + 256 * kMiB)
    GTEST_SKIP() << "the disk has " << room / kMiB << " MiB free; the soak needs "
                 << (2 * dataBytes + 256 * kMiB) / kMiB;
  const fs::path input = folder / "input.wav";
  const fs::path output = folder / "output.raw";
  WriteWav(input, dataBytes);
  if (HasFatalFailure()) return;

  // A hang is a failure, not a CI run that never ends: past twice the converter's own time-out
  // (a minute and a second per 8 MiB) the child is killed. It bounds a wait, not the speed.
  const std::chrono::seconds limit(2 * (60 + dataBytes / (8 * kMiB)));
  const auto started = std::chrono::steady_clock::now();
  RunningProgram program({VELMORA_CONVERT_PROGRAM, input.string(), output.string()}, {});
  ASSERT_TRUE(program.Started());
  MemoryWatch memory;
  do {
    const long resident = program.ResidentKiB();
    memory.Add(resident, WrittenBytes(folder, input), dataBytes);
    if (std::chrono::steady_clock::now() - started > limit) {
      // The destructor kills and collects it.
      FAIL() << "velmora-convert did not end within " << limit.count() << " s";
    }
  } while (!program.WaitForEnd(kSampleInterval));
  const ProgramResult run = program.Finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[ SOAK     ] %llu MiB in %.1f s: resident peak %ld KiB over the first tenth (%d "
              "looks), %ld KiB over the rest (%d looks), %ld KiB over the whole run\n",
              static_cast<unsigned long long>(dataBytes / kMiB), seconds, memory.startPeakKiB,
              memory.startSamples, memory.restPeakKiB, memory.restSamples, run.maxResidentKiB);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.standardError, "");
  // The first look comes right after the start, long before the end.
  EXPECT_GT(memory.startSamples, 0) << "no look at the child found its resident memory";
  EXPECT_LE(memory.restPeakKiB, memory.startPeakKiB + SlackKiB(dataBytes))
      << "resident memory grew through the run";
  // The kernel's count of the peak sees between the looks too, to the child's last moment.
  EXPECT_LE(run.maxResidentKiB, memory.startPeakKiB + SlackKiB(dataBytes))
      << "resident memory grew through the run, between the looks or at the end";
  // Nothing left under a temporary name.
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"input.wav", "output.raw"}));

  // Every byte, a MiB at a time.
  std::error_code ignored;
  ASSERT_EQ(fs::file_size(output, ignored), dataBytes);
  std::ifstream converted(output, std::ios::binary);
  std::vector<BYTE> expected(kMiB);
  std::vector<BYTE> got(kMiB);
  for (std::uint64_t offset = 0; offset < dataBytes;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(dataBytes - offset, expected.size()));
    FillPattern(offset, expected.data(), n, true);
    converted.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(n));
    ASSERT_TRUE(converted.good()) << "the output ends early, at " << offset;
    if (std::memcmp(got.data(), expected.data(), n) != 0) {
      const auto differ = std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n),
                                        expected.begin());
      FAIL() << "the output differs first at byte " << offset + (differ.first - got.begin());
    }
    offset += n;
  }
}

}  // namespace
