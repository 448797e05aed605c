// Arbitrary bytes as a WAV file through the WAV source: Load, and for a file it takes, a
// connection to a recording downstream pin and the whole stream (inputs are a few kilobytes,
// so the whole stream is a short one).
//
// Oracles: a file the source refuses is refused with one of the codes WavFile::Open documents
// and a reason; one it takes describes plain PCM at a depth it streams, with a frame size that
// fits its channels and depth. Streaming ends with an end of stream (never a hang, and never
// EC_ERRORABORT: the file does not change, so what Load counted can be read); every sample
// holds whole frames; the stream is ConvertibleBytes() long, and its bytes are a run of the
// file's own bytes (the source moves the data chunk's bytes unchanged). The run's
// -malloc_limit_mb makes any allocation out of proportion to the file a finding; nothing is
// left alive.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "host/wav_source_filter.h"
#include "platform/com_ptr.h"
#include "platform/result_codes.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/support/fake_objects.h"
#include "tests/support/fake_pin.h"

namespace {

std::string folder;
std::string wavPath;

void RemoveFolder() {
  std::remove(wavPath.c_str());
  rmdir(folder.c_str());
}

// Set once on the streaming thread, awaited on the fuzzer's. A wait this long is a hang.
class Ending {
 public:
  void Set() {
    std::lock_guard<std::mutex> hold(lock_);
    set_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [this] { return set_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

bool RefusalDocumented(HRESULT hr) {
  return hr == VFW_E_UNKNOWN_FILE_TYPE || hr == VFW_E_INVALID_FILE_FORMAT ||
         hr == VFW_E_UNSUPPORTED_AUDIO || hr == E_OUTOFMEMORY ||
         hr == HRESULT_FROM_WIN32(ERROR_READ_FAULT);
}

void CheckFormat(const WAVEFORMATEX& format) {
  FUZZ_CHECK_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
  const WORD bits = format.wBitsPerSample;
  FUZZ_CHECK(bits == 8 || bits == 16 || bits == 24 || bits == 32);
  FUZZ_CHECK(format.nChannels >= 1);
  FUZZ_CHECK(format.nSamplesPerSec >= 1);
  FUZZ_CHECK_EQ(format.nBlockAlign, format.nChannels * (bits / 8));
  FUZZ_CHECK_EQ(format.nAvgBytesPerSec, ULONGLONG{format.nBlockAlign} * format.nSamplesPerSec);
  FUZZ_CHECK_EQ(format.cbSize, 0);
}

void Stream(WavSourceFilter* source, const std::vector<BYTE>& file) {
  FakeGraph graph;
  FakePin downstream{PINDIR_INPUT};
  Ending ended;
  bool aborted = false;  // written on the streaming thread before Set, read after Wait
  downstream.onEndOfStream = [&] {
    ended.Set();
    return S_OK;
  };
  graph.onEvent = [&](const FakeGraph::Event& event) {
    if (event.code == EC_ERRORABORT) {
      aborted = true;
      ended.Set();
    }
  };
  FUZZ_CHECK_EQ(source->JoinFilterGraph(&graph, u"source"), S_OK);
  FUZZ_CHECK_EQ(source->OutputPin()->Connect(&downstream, nullptr), S_OK);
  FUZZ_CHECK_EQ(source->Pause(), S_OK);
  FUZZ_CHECK(ended.Wait());
  FUZZ_CHECK_EQ(source->Stop(), S_OK);
  FUZZ_CHECK_EQ(source->OutputPin()->Disconnect(), S_OK);
  FUZZ_CHECK_EQ(source->JoinFilterGraph(nullptr, nullptr), S_OK);
  downstream.connectedTo.reset();
  downstream.notifiedAllocator.reset();

  const WORD frame = source->Format()->nBlockAlign;
  std::vector<BYTE> stream;
  for (const DeliveredSample& sample : downstream.delivered) {
    FUZZ_CHECK(!sample.data.empty());
    FUZZ_CHECK_EQ(sample.data.size() % frame, 0);
    stream.insert(stream.end(), sample.data.begin(), sample.data.end());
  }
  // The file does not change while it streams, so every frame the source counted at Load is
  // there to read.
  FUZZ_CHECK(!aborted);
  FUZZ_CHECK_EQ(stream.size(), source->ConvertibleBytes());
  if (!stream.empty()) {
    FUZZ_CHECK(std::search(file.begin(), file.end(), stream.begin(), stream.end()) != file.end());
  }
  FUZZ_CHECK_EQ(downstream.RefCount(), 0);
  FUZZ_CHECK_EQ(graph.RefCount(), 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("cannot make a folder for the fuzzed files");
    std::exit(2);
  }
  folder = pattern;
  wavPath = folder + "/input.wav";
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NothingLeftAlive nothingLeft;
  const std::vector<BYTE> file(data, data + size);
  {
    std::ofstream out(wavPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(out.good());
  }
  auto* source = new WavSourceFilter;
  ComPtr<IBaseFilter> reference(source->BaseFilter());
  const HRESULT hr = source->Load(wavPath.c_str());
  if (FAILED(hr)) {
    FUZZ_CHECK(RefusalDocumented(hr));
    FUZZ_CHECK(source->LoadProblem()[0] != '\0');
    FUZZ_CHECK(source->Format() == nullptr);
    return 0;
  }
  FUZZ_CHECK_EQ(hr, S_OK);
  FUZZ_CHECK(source->Format() != nullptr);
  CheckFormat(*source->Format());
  FUZZ_CHECK(source->ConvertibleBytes() <= static_cast<LONGLONG>(size));
  Stream(source, file);
  return 0;
}
