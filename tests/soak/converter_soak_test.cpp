// The soak: the converter's graph (the WAV file source, the wrapper, the byte-stream file
// writer) on a large generated file, with the process's resident memory watched through the
// run: its peak over the rest of the run stays within a small slack of its peak over the first
// tenth. Then every output byte is checked.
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
#include <thread>
#include <vector>

#include "filter/pcm_wrapper_filter.h"
#include "host/file_writer_filter.h"
#include "host/wav_source_filter.h"
#include "platform/com_ptr.h"
#include "standin/filter_graph.h"
#include "tests/support/stress_support.h"

namespace {

using standin::FilterGraph;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
// What the peak may grow by after the first tenth: far less than any per-sample leak of the
// run would add, far more than the noise of a page here and there.
constexpr std::uint64_t kSlackBytes = 16 * kMiB;

std::uint64_t DataBytes() {
  if (const char* bytes = std::getenv("VELMORA_SOAK_BYTES"); bytes && *bytes)
    return std::strtoull(bytes, nullptr, 10) & ~std::uint64_t{3};
  if (const char* soak = std::getenv("VELMORA_SOAK"); soak && std::strcmp(soak, "1") == 0)
    return 3 * 1024 * kMiB;
  return 32 * kMiB;
}

// The data: a fixed pseudo-random sequence, made again in the same order to check the output.
class Pattern {
 public:
  void Fill(BYTE* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
      out[i] = static_cast<BYTE>(state_ >> 56);
    }
  }

 private:
  std::uint64_t state_ = 0x5EED;
};

template <class T>
void Put(std::ofstream& out, T value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof(value));
}

// A 16-bit stereo 48 kHz PCM WAV file of `dataBytes` bytes of the pattern.
void WriteWav(const std::string& path, std::uint64_t dataBytes) {
  std::ofstream out(path, std::ios::binary);
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 48000;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 48000u * 4;
  const std::uint32_t formatBytes = 16;  // the PCM part of WAVEFORMATEX
  out.write("RIFF", 4);
  Put<std::uint32_t>(out, static_cast<std::uint32_t>(4 + 8 + formatBytes + 8 + dataBytes));
  out.write("WAVEfmt ", 8);
  Put<std::uint32_t>(out, formatBytes);
  out.write(reinterpret_cast<const char*>(&format), formatBytes);
  out.write("data", 4);
  Put<std::uint32_t>(out, static_cast<std::uint32_t>(dataBytes));
  Pattern pattern;
  std::vector<BYTE> chunk(kMiB);
  for (std::uint64_t left = dataBytes; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    pattern.Fill(chunk.data(), n);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  ASSERT_TRUE(out.good()) << "could not write " << path;
}

// The process's resident memory now, from /proc/self/status.
std::uint64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

// Bytes in the folder's files other than `except`: the writer's output as it grows.
std::uint64_t WrittenBytes(const fs::path& folder, const fs::path& except) {
  std::uint64_t total = 0;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path() != except && entry.is_regular_file(ignored))
      total += entry.file_size(ignored);
  }
  return total;
}

template <class Filter>
struct Held {
  Held() : filter(new Filter), reference(filter->BaseFilter()) {}
  Filter* operator->() const { return filter; }
  Filter* filter;
  ComPtr<IBaseFilter> reference;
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
  // A hang is a failure: a minute, and a minute more per GiB (a slow disk is not one).
  Watchdog watchdog("the soak", std::chrono::seconds(60 + 60 * (dataBytes / (1024 * kMiB))));
  const fs::path input = folder / "input.wav";
  const fs::path output = folder / "output.raw";
  WriteWav(input, dataBytes);
  if (HasFatalFailure()) return;

  Held<WavSourceFilter> source;
  Held<FileWriterFilter> writer;
  HRESULT untouched = S_OK;
  ComPtr<IUnknown> wrapper(CreatePcmWrapperFilter(nullptr, &untouched));
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(QueryInto(wrapper.get(), IID_IBaseFilter, filter), S_OK);
  ASSERT_EQ(source->Load(input.c_str()), S_OK) << source->LoadProblem();
  ASSERT_EQ(writer->SetOutput(output.c_str(), OutputContainer::Raw, nullptr), S_OK);
  ComPtr<FilterGraph> graph;
  ASSERT_EQ(FilterGraph::Create(graph.put()), S_OK);
  ASSERT_EQ(graph->AddFilter(source.reference.get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(filter.get(), u"Wrapper"), S_OK);
  ASSERT_EQ(graph->AddFilter(writer.reference.get(), u"Writer"), S_OK);
  ComPtr<IPin> sourceOut, wrapperIn, wrapperOut, writerIn;
  ASSERT_EQ(source.reference->FindPin(u"Output", sourceOut.put()), S_OK);
  ASSERT_EQ(filter->FindPin(u"In", wrapperIn.put()), S_OK);
  ASSERT_EQ(filter->FindPin(u"Out", wrapperOut.put()), S_OK);
  ASSERT_EQ(writer.reference->FindPin(u"Input", writerIn.put()), S_OK);
  ASSERT_EQ(graph->ConnectDirect(sourceOut.get(), wrapperIn.get(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(wrapperOut.get(), writerIn.get(), nullptr), S_OK);

  // Resident memory, sampled while the file converts: the peak over the first tenth of the
  // data, and the peak over the rest.
  std::uint64_t startPeak = ResidentBytes();
  std::uint64_t restPeak = 0;
  ASSERT_EQ(graph->Run(), S_OK);
  LONG code = 0;
  for (;;) {
    const HRESULT waited = graph->WaitForCompletion(20, &code, nullptr);
    const std::uint64_t resident = ResidentBytes();
    if (WrittenBytes(folder, input) < dataBytes / 10) {
      startPeak = std::max(startPeak, resident);
    } else {
      restPeak = std::max(restPeak, resident);
    }
    if (waited == S_OK) break;
  }
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(writer->OutputResult(), S_OK);
  std::printf("[ SOAK     ] %llu MiB: resident peak %llu KiB over the first tenth, %llu KiB "
              "over the rest\n",
              static_cast<unsigned long long>(dataBytes / kMiB),
              static_cast<unsigned long long>(startPeak / 1024),
              static_cast<unsigned long long>(restPeak / 1024));
  EXPECT_LE(restPeak, startPeak + kSlackBytes) << "resident memory grew through the run";
  graph.reset();

  // Every byte: the pattern with the two bytes of each 16-bit word exchanged.
  std::error_code ignored;
  ASSERT_EQ(fs::file_size(output, ignored), dataBytes);
  std::ifstream converted(output, std::ios::binary);
  Pattern pattern;
  std::vector<BYTE> expected(kMiB);
  std::vector<BYTE> got(kMiB);
  for (std::uint64_t offset = 0; offset < dataBytes;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(dataBytes - offset, expected.size()));
    pattern.Fill(expected.data(), n);
    for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(expected[i], expected[i + 1]);
    converted.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(n));
    ASSERT_TRUE(converted.good()) << "the output ends early, at " << offset;
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n),
                           expected.begin()))
        << "the output differs in the MiB at " << offset;
    offset += n;
  }
}

}  // namespace
