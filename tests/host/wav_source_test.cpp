// The WAV source on its own: what it loads and refuses, what it offers, how it streams (buffers,
// times, end of stream), how it seeks, and that Stop and a seek never hang on a downstream pin
// that keeps every buffer. Downstream is a recording fake pin; the allocator and the samples
// are the stand-in's.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/wide_string.h"
#include "host/media_time.h"
#include "host/output_file.h"
#include "platform/result_codes.h"
#include "platform/seeking_interfaces.h"
#include "host/wav_source_filter.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "standin/test_control.h"
#include "tests/host/host_harness.h"
#include "tests/host/wav_maker.h"
#include "tests/support/fake_objects.h"

namespace {

// Puts a real source filter between a fake graph and a fake input pin. A test loads a file,
// connects, pauses or runs, and then inspects what the fake pin recorded. The filter delivers on
// its own thread, so callbacks set on `downstream` run beside the test's thread: signals tell when
// something happened, and plain containers are read once the thread has stopped or is known to be
// blocked.
class WavSourceTest : public testing::Test {
 protected:
  // This is the default handler for the end of the stream. A test that replaces onEndOfStream has
  // to signal by other means, since `ended` is then no longer set.
  WavSourceTest() {
    source->JoinFilterGraph(&graph, u"source");
    downstream.onEndOfStream = [this] {
      ended.Set();
      return S_OK;
    };
  }

  // The order matters. Stopping ends the streaming thread's use of `held`, then the connection and
  // every reference go, and only then are the counts checked. The fakes are plain members, not
  // heap objects, so a reference that outlived them would point at destroyed memory; a count above
  // zero shows such a leak.
  ~WavSourceTest() override {
    source->Stop();
    pin()->Disconnect();
    source->JoinFilterGraph(nullptr, nullptr);
    held.clear();
    seeking.reset();
    downstream.connectedTo.reset();
    downstream.notifiedAllocator.reset();
    downstream.allocatorToOffer.reset();
    source.reference.reset();
    EXPECT_EQ(downstream.RefCount(), 0);
    EXPECT_EQ(graph.RefCount(), 0);
    EXPECT_EQ(offered.RefCount(), 0);
  }

  WavSourcePin* pin() { return source->OutputPin(); }

  // Writing the same name again replaces the file. The default name is relied on by the test that
  // shortens in.wav after loading it.
  std::string Write(const std::vector<BYTE>& bytes, const std::string& name = "in.wav") {
    const std::string path = folder / name;
    WriteBytes(path, bytes);
    return path;
  }

  // Loading has to come before connecting, because the source refuses a new file once its pin is
  // connected. The seeking interface is asked of the pin, not of the filter. A failed ASSERT
  // returns from this helper only, so the test's next lines still run.
  void LoadAndConnect(const std::vector<BYTE>& wav) {
    ASSERT_EQ(source->Load(Write(wav).c_str()), S_OK) << source->LoadProblem();
    ASSERT_EQ(pin()->Connect(&downstream, nullptr), S_OK);
    ASSERT_EQ(QueryInto(pin()->PinInterface(), IID_IMediaSeeking, seeking), S_OK);
  }

  // Pauses, waits for the end of the stream and stops.
  void StreamToEnd() {
    // Pausing is enough to stream everything: the fake pin does not block as a paused renderer
    // would, so Run is not needed.
    ASSERT_EQ(source->Pause(), S_OK);
    // Waiting before Stop is essential, as Stop would cut the stream short.
    ASSERT_TRUE(ended.Wait()) << "no end of stream";
    ASSERT_EQ(source->Stop(), S_OK);
  }

  // Downstream keeps every sample it receives while `holding` is set.
  void HoldSamples() {
    // A kept reference keeps the buffer from returning to its allocator, so once all of them are
    // held the source blocks in GetBuffer. Call this before Pause, so that the first sample is
    // caught too.
    downstream.onReceive = [this](IMediaSample* sample) {
      if (holding) held.emplace_back(sample);
      return S_OK;
    };
  }

  // The method names downstream saw from index `from` on, Receive calls collapsed into one.
  std::vector<std::string> EventsFrom(std::size_t from) const {
    // How many Receive calls there are depends on the buffer size, so a run of them counts once:
    // NewSegment, Receive, Receive, EndOfStream gives three entries. Calls outside the five names
    // are dropped.
    std::vector<std::string> events;
    for (std::size_t i = from; i < downstream.calls.size(); ++i) {
      const std::string& call = downstream.calls[i];
      if (call == "Receive" && !events.empty() && events.back() == "Receive") continue;
      if (call == "Receive" || call == "BeginFlush" || call == "EndFlush" ||
          call == "NewSegment" || call == "EndOfStream") {
        events.push_back(call);
      }
    }
    return events;
  }

  // Declared first and so destroyed last, after the filter that may have a file open in it.
  TestFolder folder;
  FakeGraph graph;
  FakeAllocator offered;  // what downstream offers, when a test says so
  FakePin downstream{PINDIR_INPUT};
  Held<WavSourceFilter> source;
  ComPtr<IMediaSeeking> seeking;
  Signal ended;
  // Atomic because the test's thread clears it while the streaming thread reads it. It has no
  // effect until HoldSamples installs its callback.
  std::atomic<bool> holding{true};
  std::vector<ComPtr<IMediaSample>> held;  // touched by the streaming thread while it runs
};

// --- What loads and what is refused -------------------------------------------------------

struct RefusedFile {
  // Also becomes the end of the test's name, so it must be unique in the table and made of letters
  // and digits.
  const char* name;
  // A function and not a ready path, because the table is built before any test has a folder.
  std::function<std::string(const TestFolder&)> make;  // the path to load
  HRESULT expected;
};

// Failures name the case, not its bytes.
void PrintTo(const RefusedFile& row, std::ostream* out) { *out << row.name; }

std::string Put(const TestFolder& folder, const std::vector<BYTE>& bytes) {
  const std::string path = folder / "file.wav";
  WriteBytes(path, bytes);
  return path;
}

// The file is named .wav whatever container is asked for, so the AIFF case shows that the contents
// decide and not the extension.
std::string Encoded(const TestFolder& folder, int soundFormat) {
  const std::string path = folder / "encoded.wav";
  WriteWithLibsndfile(path, soundFormat, 1, 8000, 505);
  return path;
}

// Four bytes a frame at 8,000 frames a second: 40 bytes of data are 10 frames, and one frame lasts
// 1,250 units of 100 ns.
const WAVEFORMATEX kStereo16 = PcmFormat(2, 8000, 16);

// The codes follow how far the reader gets. Path errors keep their system meaning; something that
// is no RIFF/WAVE file is an unknown file type; a recognised container with a needed chunk missing
// or broken is an invalid format; and a sound file whose samples are not integer PCM is
// unsupported audio.
const RefusedFile kRefusedFiles[] = {
    {"Missing", [](const TestFolder& f) { return f / "absent.wav"; },
     HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    {"InsideAFile",
     [](const TestFolder& f) { return Put(f, PlainWav(kStereo16, PatternBytes(40))) + "/x.wav"; },
     HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    {"AFolder", [](const TestFolder& f) { return f.path(); }, E_ACCESSDENIED},
    {"Empty", [](const TestFolder& f) { return Put(f, {}); }, VFW_E_UNKNOWN_FILE_TYPE},
    {"Text",
     [](const TestFolder& f) {
       // The text starts with the RIFF letters on purpose, so the first four bytes alone must not
       // be enough. Where the form word belongs, at bytes 8 to 11, it has ", no". The terminating
       // zero is left out of the file.
       const char text[] = "RIFFraff, not a sound file at all\n";
       return Put(f, std::vector<BYTE>(text, text + sizeof(text) - 1));
     },
     VFW_E_UNKNOWN_FILE_TYPE},
    {"Aiff", [](const TestFolder& f) { return Encoded(f, SF_FORMAT_AIFF | SF_FORMAT_PCM_16); },
     VFW_E_UNKNOWN_FILE_TYPE},
    {"BigEndianRifx",
     [](const TestFolder& f) {
       return Encoded(f, SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG);
     },
     VFW_E_UNKNOWN_FILE_TYPE},
    {"RiffButNotWave",
     [](const TestFolder& f) {
       // Both chunks are valid here; only the form word differs from a WAV file.
       return Put(f, RiffFile({{"fmt ", FormatChunkBody(kStereo16)}, {"data", PatternBytes(40)}},
                              "RIFF", "AVI "));
     },
     VFW_E_UNKNOWN_FILE_TYPE},
    {"NoFormatChunk",
     [](const TestFolder& f) { return Put(f, RiffFile({{"data", PatternBytes(40)}})); },
     VFW_E_INVALID_FILE_FORMAT},
    {"NoDataChunk",
     [](const TestFolder& f) {
       // The format is fine and another chunk follows it, so the search for data runs to the end
       // of the file.
       return Put(f, RiffFile({{"fmt ", FormatChunkBody(kStereo16)}, {"LIST", PatternBytes(4)}}));
     },
     VFW_E_INVALID_FILE_FORMAT},
    {"FloatingPoint",
     [](const TestFolder& f) {
       // Frames are 2 x 4 = 8 bytes, so the 80 data bytes are 10 frames, as the fact chunk says.
       // Tag 3 is IEEE float, and since it is not PCM, FormatChunkBody also writes a cbSize of 0.
       WAVEFORMATEX floating = PcmFormat(2, 8000, 32);
       floating.wFormatTag = 3;
       return Put(f, RiffFile({{"fmt ", FormatChunkBody(floating)},
                               {"fact", {10, 0, 0, 0}},
                               {"data", PatternBytes(80)}}));
     },
     VFW_E_UNSUPPORTED_AUDIO},
    {"ExtensibleFloatingPoint",
     [](const TestFolder& f) {
       // The tag is the extensible one, as in the accepted extensible files, so the refusal has to
       // come from the subformat.
       return Put(f, RiffFile({{"fmt ", ExtensibleChunkBody(PcmFormat(2, 8000, 32), 32, true)},
                               {"fact", {10, 0, 0, 0}},
                               {"data", PatternBytes(80)}}));
     },
     VFW_E_UNSUPPORTED_AUDIO},
    {"Double", [](const TestFolder& f) { return Encoded(f, SF_FORMAT_WAV | SF_FORMAT_DOUBLE); },
     VFW_E_UNSUPPORTED_AUDIO},
    {"ImaAdpcm",
     [](const TestFolder& f) { return Encoded(f, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM); },
     VFW_E_UNSUPPORTED_AUDIO},
    {"MsAdpcm", [](const TestFolder& f) { return Encoded(f, SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM); },
     VFW_E_UNSUPPORTED_AUDIO},
    {"MuLaw", [](const TestFolder& f) { return Encoded(f, SF_FORMAT_WAV | SF_FORMAT_ULAW); },
     VFW_E_UNSUPPORTED_AUDIO},
    {"Gsm", [](const TestFolder& f) { return Encoded(f, SF_FORMAT_WAV | SF_FORMAT_GSM610); },
     VFW_E_UNSUPPORTED_AUDIO},
    // A Wave64 chunk claiming the largest size there is: skipping it must not wrap around to an
    // earlier place in the file (and read the same chunks for ever).
    {"Wave64ChunkOfTheLargestSize",
     [](const TestFolder& f) {
       const BYTE riffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
       const BYTE chunkTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
       std::vector<BYTE> bytes{'r', 'i', 'f', 'f'};
       bytes.insert(bytes.end(), riffTail, riffTail + 12);
       bytes.insert(bytes.end(), {0xE0, 0, 0, 0, 0, 0, 0, 0, 'w', 'a', 'v', 'e'});
       bytes.insert(bytes.end(), chunkTail, chunkTail + 12);
       bytes.insert(bytes.end(), {'j', 'u', 'n', 'k'});
       bytes.insert(bytes.end(), chunkTail, chunkTail + 12);
       // Eight bytes of 0xFF are 2^64 - 1. Added in 64 bits to offset 40, where this chunk starts,
       // they would give 39, just before the chunk itself.
       bytes.insert(bytes.end(), 8, 0xFF);  // its size
       bytes.insert(bytes.end(), 64, 0);
       return Put(f, bytes);
     },
     VFW_E_INVALID_FILE_FORMAT},
    {"Rf64WithoutDs64",
     [](const TestFolder& f) {
       // A data size of 0xFFFFFFFF in an RF64 file refers to the ds64 chunk; without that chunk
       // the length is unknown.
       return Put(f, RiffFile({{"fmt ", FormatChunkBody(kStereo16)},
                               {"data", PatternBytes(40), 0xFFFFFFFF, false}},
                              "RF64"));
     },
     VFW_E_INVALID_FILE_FORMAT},
};

class RefusedFileTest : public WavSourceTest, public testing::WithParamInterface<RefusedFile> {};

// Each case runs on a source that already holds a file, so the checks for a null format and zero
// frames prove that the old file was dropped. That file has its own name so that the case's file
// does not overwrite it.
TEST_P(RefusedFileTest, IsRefusedWithItsCodeAndLeavesNothingLoaded) {
  // A good file first, so that the refusal is seen to unload it.
  ASSERT_EQ(source->Load(Write(PlainWav(kStereo16, PatternBytes(40)), "good.wav").c_str()), S_OK);

  const std::string path = GetParam().make(folder);
  EXPECT_EQ(source->Load(path.c_str()), GetParam().expected);
  EXPECT_STRNE(source->LoadProblem(), "");
  EXPECT_EQ(source->Format(), nullptr);
  EXPECT_EQ(source->Frames(), 0);
  // Without a file the pin proposes nothing, so it connects to nothing.
  EXPECT_EQ(pin()->Connect(&downstream, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
}

// The generator turns each row's name into the test's suffix, so a failure reads as the case and
// not as an index.
INSTANTIATE_TEST_SUITE_P(Files, RefusedFileTest, testing::ValuesIn(kRefusedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Files opened on several threads at once (a converter's graphs) each get their own verdict,
// while outputs are made beside them: nothing of one file's reading or writing is kept for the
// process. Many opens on several threads give a shared state every chance to show.
TEST(WavFileThreads, OpensOnSeveralThreadsAtOnceEachGetTheirOwnVerdict) {
  // Works on WavFile and OutputFile directly, with no filter or graph. Five threads read and the
  // sixth makes outputs.
  TestFolder folder;
  const std::string good = folder / "good.wav";
  const std::string text = folder / "text.wav";
  WriteBytes(good, PlainWav(kStereo16, PatternBytes(400)));
  WriteBytes(text, {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', '\n'});
  const WAVEFORMATEX format = PcmFormat(2, 8000, 16);
  // The threads only count wrong results; the one check follows the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; the rest is
    // shared by reference and outlives them thanks to the joins.
    threads.emplace_back([&, t] {
      OutputFile output;
      OutputSettings settings;
      const std::string path = folder / "out.aiff";
      settings.path = path.c_str();
      settings.container = OutputContainer::Aiff;
      settings.format = &format;
      if (t == 5) output.Configure(settings);
      for (int i = 0; i < 300; ++i) {
        if (t == 5) {
          // Outputs are made meanwhile too.
          if (FAILED(output.Create())) ++wrong;
          output.Abandon();
          continue;
        }
        // A new object for each round, so a verdict carried over from another open could only come
        // from state outside the object.
        WavFile file;
        // Neighbouring threads take opposite files in the same round: in round 0 thread 0 opens
        // the text and thread 1 the good file. Each reader also alternates between the two.
        const bool refused = (t + i) % 2 == 0;
        const HRESULT hr = file.Open((refused ? text : good).c_str());
        if (hr != (refused ? VFW_E_UNKNOWN_FILE_TYPE : S_OK)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The three sizes differ only for damaged data. A last frame cut short has 403 bytes in the file,
// 400 streamed and 403 declared; a chunk that claims too much has 1,001, 1,000 and 100,000.
struct AcceptedFile {
  const char* name;
  // Takes the data from the test, which can then compare the delivered bytes with what it put in.
  std::function<std::vector<BYTE>(const std::vector<BYTE>& data)> wav;  // around `data`
  WAVEFORMATEX offered;
  std::size_t dataBytes;   // the data chunk's bytes in the file
  std::size_t streamed;    // of those, the whole frames that stream
  LONGLONG declared;       // what the data chunk claims
};

void PrintTo(const AcceptedFile& row, std::ostream* out) { *out << row.name; }

// Sizes are written as bytes per frame times frames. Many do not divide evenly into buffers, so
// the last one is partial: 9,999 frames at 44.1 kHz go out as 4,410 + 4,410 + 1,179.
const AcceptedFile kAcceptedFiles[] = {
    {"Mono8", [](const auto& d) { return PlainWav(PcmFormat(1, 8000, 8), d); },
     PcmFormat(1, 8000, 8), 8001, 8001, 8001},
    {"Stereo16", [](const auto& d) { return PlainWav(PcmFormat(2, 44100, 16), d); },
     PcmFormat(2, 44100, 16), 4 * 9999, 4 * 9999, 4 * 9999},
    {"ThreeChannels24", [](const auto& d) { return PlainWav(PcmFormat(3, 96000, 24), d); },
     PcmFormat(3, 96000, 24), 9 * 12345, 9 * 12345, 9 * 12345},
    {"SixChannels32", [](const auto& d) { return PlainWav(PcmFormat(6, 22050, 32), d); },
     PcmFormat(6, 22050, 32), 24 * 3001, 24 * 3001, 24 * 3001},
    {"FormatChunkWithEmptyExtension",
     [](const auto& d) {
       // FormatChunkBody writes no cbSize for PCM, so it is added by hand, giving a chunk of 18
       // bytes where the plain case has 16.
       std::vector<BYTE> body = FormatChunkBody(PcmFormat(2, 8000, 16));
       body.push_back(0);  // cbSize 0, as many writers add to PCM
       body.push_back(0);
       return RiffFile({{"fmt ", body}, {"data", d}});
     },
     PcmFormat(2, 8000, 16), 400, 400, 400},
    {"OddAndUnknownChunksSkipped",
     [](const auto& d) {
       // The chunks of 3, 17 and 5 bytes are each followed by a pad byte. A reader that forgot the
       // pad after the first would look for the fmt chunk one byte too early. The empty chunk is a
       // header alone, and chunks after the data must not be streamed.
       return RiffFile({{"junk", PatternBytes(3, 7)},
                        {"fmt ", FormatChunkBody(PcmFormat(2, 8000, 16))},
                        {"xtra", PatternBytes(17, 8)},
                        {"abcd", {}},
                        {"data", d},
                        {"LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b',
                                  'c', 0}},
                        {"zzzz", PatternBytes(5, 9)}});
     },
     PcmFormat(2, 8000, 16), 4000, 4000, 4000},
    {"OddDataChunkThenAnotherChunk",
     [](const auto& d) {
       // The 999 data bytes are odd, so a pad byte follows them. It must not reach the stream, and
       // the chunk after it must do no harm.
       return RiffFile({{"fmt ", FormatChunkBody(PcmFormat(3, 8000, 8))},
                        {"data", d},
                        {"note", PatternBytes(9, 3)}});
     },
     PcmFormat(3, 8000, 8), 3 * 333, 3 * 333, 3 * 333},
    {"LastFrameCutShort", [](const auto& d) { return PlainWav(PcmFormat(2, 8000, 16), d); },
     PcmFormat(2, 8000, 16), 4 * 100 + 3, 4 * 100, 4 * 100 + 3},
    {"DataChunkClaimsMoreThanTheFileHolds",
     [](const auto& d) {
       // Only the data chunk's own size is false; RiffFile still writes the true outer size. With
       // no pad, the file ends at byte 1,001 of the data, one byte into a frame.
       return RiffFile({{"fmt ", FormatChunkBody(PcmFormat(2, 8000, 16))},
                        {"data", d, 100000, false}});
     },
     PcmFormat(2, 8000, 16), 4 * 250 + 1, 4 * 250, 100000},
    {"ExtensiblePcm24",
     [](const auto& d) {
       return RiffFile({{"fmt ", ExtensibleChunkBody(PcmFormat(2, 48000, 24), 24, false)},
                        {"data", d}});
     },
     PcmFormat(2, 48000, 24), 6 * 4800, 6 * 4800, 6 * 4800},
    {"ExtensiblePcm20In24",
     [](const auto& d) {
       // Samples with 20 valid bits sit in 3-byte containers, and the expected type describes the
       // container: 24 bits and 12 bytes a frame.
       return RiffFile({{"fmt ", ExtensibleChunkBody(PcmFormat(4, 44100, 24), 20, false)},
                        {"data", d}});
     },
     PcmFormat(4, 44100, 24), 12 * 1000, 12 * 1000, 12 * 1000},
    {"Extensible8", [](const auto& d) {
       return RiffFile({{"fmt ", ExtensibleChunkBody(PcmFormat(1, 11025, 8), 8, false)},
                        {"data", d}});
     },
     PcmFormat(1, 11025, 8), 1103, 1103, 1103},
};

class AcceptedFileTest : public WavSourceTest, public testing::WithParamInterface<AcceptedFile> {};

// Runs one row through the whole path: load, compare the sizes, check the agreed media type,
// stream and compare the bytes.
TEST_P(AcceptedFileTest, OffersPlainPcmAndStreamsTheWholeFramesOfItsData) {
  const AcceptedFile& file = GetParam();
  const std::vector<BYTE> data = PatternBytes(file.dataBytes, 42);
  LoadAndConnect(file.wav(data));
  EXPECT_EQ(source->DeclaredDataBytes(), file.declared);
  EXPECT_EQ(source->ConvertibleBytes(), static_cast<LONGLONG>(file.streamed));
  // Declaring more than the whole frames hold counts as incomplete, so a cut last frame is enough:
  // 403 against 400.
  EXPECT_EQ(source->DataIncomplete(), file.declared > static_cast<LONGLONG>(file.streamed));

  AM_MEDIA_TYPE type{};
  ASSERT_EQ(pin()->ConnectionMediaType(&type), S_OK);
  EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
  ASSERT_EQ(type.cbFormat, sizeof(WAVEFORMATEX));
  // The format is copied out because the record is cleared before the fields are compared.
  WAVEFORMATEX offered;
  std::memcpy(&offered, type.pbFormat, sizeof(offered));
  ClearMediaTypeRecord(&type);
  EXPECT_EQ(offered.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(offered.nChannels, file.offered.nChannels);
  EXPECT_EQ(offered.nSamplesPerSec, file.offered.nSamplesPerSec);
  EXPECT_EQ(offered.nAvgBytesPerSec, file.offered.nAvgBytesPerSec);
  EXPECT_EQ(offered.nBlockAlign, file.offered.nBlockAlign);
  EXPECT_EQ(offered.wBitsPerSample, file.offered.wBitsPerSample);
  // Also holds for the extensible files: what is offered is the plain structure without an
  // extension.
  EXPECT_EQ(offered.cbSize, 0);

  StreamToEnd();
  // Bytes of a frame cut short at the end of the data are left out of the expected stream.
  const std::vector<BYTE> expected(data.begin(), data.begin() + file.streamed);
  EXPECT_EQ(DeliveredBytes(downstream), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, AcceptedFileTest, testing::ValuesIn(kAcceptedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// The pin stays connected throughout, yet the answer changes once the source is paused, so the
// state is judged before the connection.
TEST_F(WavSourceTest, LoadsOnlyWhileStoppedAndUnconnected) {
  LoadAndConnect(PlainWav(kStereo16, PatternBytes(400)));
  // Mono, unlike the loaded stereo file, so the channel count at the end tells which of the two is
  // loaded.
  const std::string other = Write(PlainWav(PcmFormat(1, 8000, 8), PatternBytes(10)), "other.wav");
  EXPECT_EQ(source->Load(other.c_str()), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(source->Pause(), S_OK);
  EXPECT_EQ(source->Load(other.c_str()), VFW_E_NOT_STOPPED);
  ASSERT_TRUE(ended.Wait());
  ASSERT_EQ(source->Stop(), S_OK);
  // The file of the connection is still the one loaded.
  EXPECT_EQ(source->Format()->nChannels, 2);
}

TEST_F(WavSourceTest, FindsItsOutputPinByIdentifier) {
  ComPtr<IPin> found;
  EXPECT_EQ(source->FindPin(u"Output", found.put()), S_OK);
  EXPECT_EQ(found.get(), pin()->PinInterface());
  // Emptied first, so that the null check after the failed search speaks for that call.
  found.reset();
  EXPECT_EQ(source->FindPin(u"Input", found.put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(found.get(), nullptr);
  EXPECT_EQ(source->FindPin(u"Output", nullptr), E_POINTER);
  // The identifier that QueryId gives is the one FindPin accepts. The string is allocated for the
  // caller, who frees it with CoTaskMemFree.
  LPWSTR id = nullptr;
  ASSERT_EQ(pin()->QueryId(&id), S_OK);
  EXPECT_EQ(CompareWideStrings(id, u"Output"), 0);
  CoTaskMemFree(id);
}

// --- Streaming ------------------------------------------------------------------------------

TEST_F(WavSourceTest, StreamsBuffersOfATenthOfASecondWithTimesFromTheFramePosition) {
  // One second of 8 kHz mono 16-bit: ten buffers of 800 frames.
  const std::vector<BYTE> data = PatternBytes(16000);
  LoadAndConnect(PlainWav(PcmFormat(1, 8000, 16), data));
  EXPECT_EQ(pin()->FramesPerBuffer(), 800);
  // Filled on the streaming thread and read only after StreamToEnd has stopped the source.
  std::vector<std::pair<LONGLONG, LONGLONG>> mediaTimes;
  // Media times are frame numbers, unlike the sample's start and stop, which count units of 100
  // ns. The -1 values would show a call that wrote nothing. EXPECT is used because an ASSERT
  // cannot return from a callback that has a result.
  downstream.onReceive = [&](IMediaSample* sample) {
    LONGLONG start = -1;
    LONGLONG stop = -1;
    EXPECT_EQ(sample->GetMediaTime(&start, &stop), S_OK);
    mediaTimes.emplace_back(start, stop);
    return S_OK;
  };
  StreamToEnd();

  EXPECT_EQ(EventsFrom(0), (std::vector<std::string>{"NewSegment", "Receive", "EndOfStream"}));
  EXPECT_EQ(downstream.segmentStart, 0);
  EXPECT_EQ(downstream.segmentStop, 10'000'000);
  EXPECT_EQ(downstream.segmentRate, 1.0);
  ASSERT_EQ(downstream.delivered.size(), 10u);
  // Each buffer holds 800 frames of 2 bytes and lasts 1,000,000 units. Only the first one is
  // marked as a discontinuity; any later mark would claim a gap that is not there.
  for (std::size_t i = 0; i < 10; ++i) {
    const DeliveredSample& sample = downstream.delivered[i];
    EXPECT_EQ(sample.data.size(), 1600u) << "sample " << i;
    EXPECT_EQ(sample.timeResult, S_OK);
    EXPECT_EQ(sample.start, static_cast<LONGLONG>(i) * 1'000'000) << "sample " << i;
    EXPECT_EQ(sample.stop, static_cast<LONGLONG>(i + 1) * 1'000'000) << "sample " << i;
    EXPECT_TRUE(sample.syncPoint);
    EXPECT_EQ(sample.discontinuity, i == 0) << "sample " << i;
    EXPECT_EQ(mediaTimes[i], std::make_pair(LONGLONG(i * 800), LONGLONG((i + 1) * 800)));
  }
  EXPECT_EQ(DeliveredBytes(downstream), data);
}

TEST_F(WavSourceTest, KeepsBuffersAtSixtyFourKibibytesForWideFormats) {
  // 8 channels of 32 bits at 48 kHz: a tenth of a second would be 153,600 bytes.
  LoadAndConnect(PlainWav(PcmFormat(8, 48000, 32), PatternBytes(32 * 5000)));
  // A frame is 32 bytes, so 65,536 bytes hold 2,048 frames, fewer than the 4,800 of a tenth of a
  // second; the smaller number wins.
  EXPECT_EQ(pin()->FramesPerBuffer(), 2048);
  StreamToEnd();
  ASSERT_EQ(downstream.delivered.size(), 3u);  // 2048 + 2048 + 904 frames
  EXPECT_EQ(downstream.delivered[0].data.size(), 65536u);
  EXPECT_EQ(downstream.delivered[2].data.size(), 904u * 32);
  // 2048 frames at 48 kHz start the second buffer at 42.666 ms, rounded down.
  EXPECT_EQ(downstream.delivered[1].start, 426666);
}

TEST_F(WavSourceTest, HonoursTheDownstreamPinsBufferRequirements) {
  // Number of buffers, bytes in each, alignment and prefix. Without such a request the source
  // streams with four buffers, as the blocking tests below rely on.
  downstream.requirementsResult = S_OK;
  downstream.requirements = {6, 10000, 16, 0};
  LoadAndConnect(PlainWav(PcmFormat(1, 8000, 16), PatternBytes(8000)));
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_EQ(downstream.notifiedAllocator->GetProperties(&granted), S_OK);
  EXPECT_EQ(granted.cBuffers, 6);
  EXPECT_EQ(granted.cbBuffer, 10000);
  EXPECT_EQ(granted.cbAlign, 16);
  StreamToEnd();
  // Bigger buffers still carry a tenth of a second each.
  ASSERT_EQ(downstream.delivered.size(), 5u);
  EXPECT_EQ(downstream.delivered[0].data.size(), 1600u);
  // `size` is the buffer's capacity, while `data` holds just the bytes that were filled in.
  EXPECT_EQ(downstream.delivered[0].size, 10000);
}

TEST_F(WavSourceTest, BuffersAimAtTheBytesSetBeforeTheConnection) {
  // A negative size is refused even while unconnected, when a change would otherwise be allowed.
  EXPECT_EQ(source->SetBufferBytes(-1), E_INVALIDARG);
  // 65,536 bytes of 16-bit stereo: 16,384 frames, two seconds at 8 kHz.
  ASSERT_EQ(source->SetBufferBytes(65536), S_OK);
  const std::vector<BYTE> data = PatternBytes(4 * 40000);
  LoadAndConnect(PlainWav(kStereo16, data));
  EXPECT_EQ(pin()->FramesPerBuffer(), 16384);
  // Even a valid size is refused now, because the buffers were agreed on when the pins connected.
  EXPECT_EQ(source->SetBufferBytes(0), VFW_E_ALREADY_CONNECTED);
  StreamToEnd();
  ASSERT_EQ(downstream.delivered.size(), 3u);  // 16,384 + 16,384 + 7,232 frames
  EXPECT_EQ(downstream.delivered[0].data.size(), 65536u);
  // 16,384 frames at 8 kHz last 2.048 seconds. Start times come from the frame position, so they
  // are exact for large buffers too.
  EXPECT_EQ(downstream.delivered[1].start, 20'480'000);
  EXPECT_EQ(downstream.delivered[2].data.size(), 4u * 7232);
  EXPECT_EQ(DeliveredBytes(downstream), data);
  // Less than a frame still makes buffers of one; 0 goes back to a tenth of a second.
  pin()->Disconnect();
  // Disconnecting the source's pin does not clear the fake's side of the connection, so the test
  // does it.
  downstream.connectedTo.reset();
  ASSERT_EQ(source->SetBufferBytes(3), S_OK);
  EXPECT_EQ(pin()->FramesPerBuffer(), 1);
  ASSERT_EQ(source->SetBufferBytes(0), S_OK);
  EXPECT_EQ(pin()->FramesPerBuffer(), 800);
}

// With no frames there is no Receive call, yet downstream must still hear the end or it would wait
// for ever.
TEST_F(WavSourceTest, AnEmptyDataChunkStreamsASegmentAndItsEnd) {
  LoadAndConnect(PlainWav(kStereo16, {}));
  StreamToEnd();
  EXPECT_EQ(EventsFrom(0), (std::vector<std::string>{"NewSegment", "EndOfStream"}));
}

TEST_F(WavSourceTest, ADownstreamRefusalEndsTheStreamWithoutEndOfStream) {
  LoadAndConnect(PlainWav(PcmFormat(1, 8000, 16), PatternBytes(16000)));
  Signal refused;
  downstream.onReceive = [&](IMediaSample*) {
    refused.Set();
    // S_FALSE is a success code by which a pin says it wants no more data. The source stops
    // quietly: one sample delivered, no end of stream sent and no error event for the graph.
    return S_FALSE;
  };
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(refused.Wait());
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(downstream.delivered.size(), 1u);
  EXPECT_EQ(downstream.CallCount("EndOfStream"), 0);
  EXPECT_TRUE(graph.events.empty());
}

TEST_F(WavSourceTest, AFileThatCannotBeReadAbortsTheStreamAndTellsTheGraph) {
  const std::vector<BYTE> wav = PlainWav(PcmFormat(1, 8000, 16), PatternBytes(16000));
  LoadAndConnect(wav);
  // The file loses its data after it was opened.
  ASSERT_EQ(truncate((folder / "in.wav").c_str(), 44), 0);
  Signal told;
  graph.onEvent = [&](const FakeGraph::Event&) { told.Set(); };
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(told.Wait());
  ASSERT_EQ(source->Stop(), S_OK);
  ASSERT_EQ(graph.events.size(), 1u);
  EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
  // The event's first parameter carries the failure itself, so the graph learns why the stream
  // broke off.
  EXPECT_EQ(graph.events[0].param1, HRESULT_FROM_WIN32(ERROR_READ_FAULT));
  // Nothing downstream may take the stream for complete.
  EXPECT_EQ(downstream.CallCount("EndOfStream"), 0);
}

TEST_F(WavSourceTest, APauseWhoseCommitFailsStartsNoStream) {
  offered.commitResult = E_OUTOFMEMORY;
  // Set before connecting, because the allocator is chosen during the connection. The check after
  // it confirms that the source took this one, without which the failing commit would prove
  // nothing.
  downstream.allocatorToOffer.assign(&offered);
  LoadAndConnect(PlainWav(kStereo16, PatternBytes(400)));
  ASSERT_EQ(downstream.notifiedAllocator.get(), static_cast<IMemAllocator*>(&offered));
  // Pause passes on the allocator's own code and leaves the source stopped rather than half
  // started.
  EXPECT_EQ(source->Pause(), E_OUTOFMEMORY);
  EXPECT_EQ(source->State(), State_Stopped);
  EXPECT_EQ(downstream.CallCount("NewSegment"), 0) << "no thread was started";
}

TEST_F(WavSourceTest, ABufferThatCannotBeHadAbortsTheStreamAndTellsTheGraph) {
  downstream.allocatorToOffer.assign(&offered);  // its GetBuffer always fails
  LoadAndConnect(PlainWav(kStereo16, PatternBytes(400)));
  Signal told;
  // The event comes from the streaming thread: Pause succeeds here, and the failure shows only
  // when the thread asks for its first buffer. Compare the test below in which Stop interrupts
  // that wait and no event is sent.
  graph.onEvent = [&](const FakeGraph::Event&) { told.Set(); };
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(told.Wait());
  ASSERT_EQ(source->Stop(), S_OK);
  ASSERT_EQ(graph.events.size(), 1u);
  EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
  EXPECT_EQ(graph.events[0].param1, VFW_E_NOT_COMMITTED);
  EXPECT_EQ(downstream.CallCount("EndOfStream"), 0);
}

TEST_F(WavSourceTest, AConnectionSurvivesEachFailedTaskAllocation) {
  const std::vector<BYTE> data = PatternBytes(4000);
  ASSERT_EQ(source->Load(Write(PlainWav(kStereo16, data)).c_str()), S_OK);
  // Starts as a failure so that the loop is entered. Each round makes a later allocation fail
  // until the connection needs fewer than `nth` and succeeds; the limit of 20 ends the loop if
  // that never happens.
  HRESULT hr = E_FAIL;
  int nth = 0;
  while (FAILED(hr) && nth < 20) {
    StandinTestFailTaskAllocation(++nth);
    hr = pin()->Connect(&downstream, nullptr);
    // Switched off before the checks, so that only allocations made by Connect are hit.
    StandinTestFailTaskAllocation(0);
    if (FAILED(hr)) {
      // A failed attempt must leave neither side connected, or the next round would start from a
      // half-made connection.
      EXPECT_FALSE(pin()->IsConnected()) << "allocation " << nth;
      EXPECT_EQ(downstream.connectedTo.get(), nullptr) << "allocation " << nth;
    }
  }
  ASSERT_EQ(hr, S_OK);
  // A success in the first round would mean that no allocation had failed and nothing had been
  // tested.
  EXPECT_GT(nth, 1);
  ASSERT_EQ(QueryInto(pin()->PinInterface(), IID_IMediaSeeking, seeking), S_OK);
  StreamToEnd();
  EXPECT_EQ(DeliveredBytes(downstream), data);
}

TEST_F(WavSourceTest, StopReturnsWhileTheStreamingThreadIsBlockedForABuffer) {
  // Installed before Pause; the source is then sure to run out of buffers, since not one comes
  // back.
  HoldSamples();
  LoadAndConnect(PlainWav(PcmFormat(1, 8000, 16), PatternBytes(16000)));
  ASSERT_EQ(source->Pause(), S_OK);
  // Downstream keeps all four buffers; the thread waits in GetBuffer for a fifth.
  FinishesInTime("the streaming thread's fifth GetBuffer",
                 [] { StandinTestWaitForBlockedGetBuffers(1); });
  // The call runs under a time limit, so a Stop that waits for the blocked thread fails the test
  // instead of hanging it.
  FinishesInTime("Stop", [&] { EXPECT_EQ(source->Stop(), S_OK); });
  EXPECT_EQ(held.size(), 4u);
  EXPECT_EQ(downstream.CallCount("EndOfStream"), 0);
  EXPECT_TRUE(graph.events.empty()) << "a stop is no error";
}

TEST_F(WavSourceTest, RunsAgainFromTheStartAfterAStop) {
  const std::vector<BYTE> data = PatternBytes(4000);
  LoadAndConnect(PlainWav(kStereo16, data));
  StreamToEnd();
  downstream.delivered.clear();
  // A signal of its own, so that the end of the first run cannot be taken for the end of the
  // second.
  Signal endedAgain;
  downstream.onEndOfStream = [&] {
    endedAgain.Set();
    return S_OK;
  };
  // After the stop the position is back at the beginning, not at the end the first run reached.
  LONGLONG current = -1;
  ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 0);
  // Goes straight from stopped to running, which starts the stream just as Pause does elsewhere.
  ASSERT_EQ(source->Run(0), S_OK);
  ASSERT_TRUE(endedAgain.Wait());
  ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 1'250'000) << "the stream reached the end: 1,000 frames at 8 kHz";
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(DeliveredBytes(downstream), data);
}

// --- Seeking --------------------------------------------------------------------------------

TEST_F(WavSourceTest, AnswersTimeFormatAndCapabilityQueriesInMediaTime) {
  LoadAndConnect(PlainWav(kStereo16, PatternBytes(32000)));
  GUID format = GUID_NULL;
  EXPECT_EQ(seeking->GetTimeFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
  EXPECT_EQ(seeking->QueryPreferredFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  // Asking about an unknown format is answered with S_FALSE, while choosing one below is an error.
  EXPECT_EQ(seeking->IsFormatSupported(&GUID_NULL), S_FALSE);
  EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking->SetTimeFormat(&MEDIASUBTYPE_PCM), E_INVALIDARG);
  EXPECT_EQ(seeking->IsFormatSupported(nullptr), E_POINTER);

  LONGLONG converted = 0;
  // A null format stands for the one in use, here media time on both sides, so the value passes
  // through unchanged.
  EXPECT_EQ(seeking->ConvertTimeFormat(&converted, nullptr, 1234, &TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(converted, 1234);
  EXPECT_EQ(seeking->ConvertTimeFormat(&converted, &MEDIASUBTYPE_PCM, 1234, nullptr), E_INVALIDARG);

  DWORD capabilities = 0;
  ASSERT_EQ(seeking->GetCapabilities(&capabilities), S_OK);
  EXPECT_EQ(capabilities, 0x3Fu);  // absolute, forwards, backwards, current, stop, duration
  // Bit 0x40 lies outside the six supported ones. When part of the request is supported the answer
  // is S_FALSE and the argument is cut down to that part; when none is, the answer is E_FAIL.
  DWORD asked = AM_SEEKING_CanSeekAbsolute | 0x40;
  EXPECT_EQ(seeking->CheckCapabilities(&asked), S_FALSE);
  EXPECT_EQ(asked, AM_SEEKING_CanSeekAbsolute);
  asked = 0x40;
  EXPECT_EQ(seeking->CheckCapabilities(&asked), E_FAIL);

  EXPECT_EQ(seeking->SetRate(1.0), S_OK);
  // Normal speed is the one rate taken, and the refused call leaves it in force.
  EXPECT_EQ(seeking->SetRate(2.0), E_INVALIDARG);
  double rate = 0;
  EXPECT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);

  LONGLONG duration = 0;
  LONGLONG earliest = -1;
  LONGLONG latest = -1;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 10'000'000);  // 8,000 frames at 8 kHz
  EXPECT_EQ(seeking->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, duration);
  LONGLONG current = -1;
  LONGLONG stop = -1;
  EXPECT_EQ(seeking->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(stop, duration);
}

struct PositionCase {
  const char* name;
  DWORD rate;
  REFERENCE_TIME asked;
  REFERENCE_TIME reported;  // the start of the frame the position names
};

void PrintTo(const PositionCase& row, std::ostream* out) { *out << row.name; }

const PositionCase kPositions[] = {
    {"Zero", 8000, 0, 0},
    {"ExactFrame", 8000, 1250, 1250},          // frame 1
    {"JustAfterAFrameStarts", 8000, 1251, 2500},  // the next frame: 2
    {"FirstUnitAt44100", 44100, 1, 226},      // frame 1 starts at 226.7 units
    {"RoundedFrameStart", 44100, 226, 226},   // 226 units still name frame 1
    {"JustAfterIt", 44100, 227, 453},         // frame 2
    {"PastTheEnd", 8000, 99'000'000'000, 5'000'000},  // kept at the end: 4,000 frames
    {"FarPastTheEnd", 44100, 0x7FFFFFFFFFFFFFFF, FramesToTime(4000, 44100)},
};

class PositionTest : public WavSourceTest, public testing::WithParamInterface<PositionCase> {};

TEST_P(PositionTest, APositionNamesTheFirstFrameStartingAtOrAfterIt) {
  // With one byte a frame, the 4,000 bytes are 4,000 frames at every rate in the table.
  LoadAndConnect(PlainWav(PcmFormat(1, GetParam().rate, 8), PatternBytes(4000)));
  LONGLONG current = GetParam().asked;
  LONGLONG stop = GetParam().asked;
  // The ReturnTime flags make the call write the frame's start back over the time asked for.
  // Reading the positions again shows that the rounded value was stored, not just returned.
  ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime,
                                  &stop, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime),
            S_OK);
  EXPECT_EQ(current, GetParam().reported);
  EXPECT_EQ(stop, GetParam().reported);
  EXPECT_EQ(seeking->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, GetParam().reported);
  EXPECT_EQ(stop, GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(Positions, PositionTest, testing::ValuesIn(kPositions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WavSourceTest, PositionsRelativeIncrementalOrLeftAlone) {
  LoadAndConnect(PlainWav(PcmFormat(1, 8000, 8), PatternBytes(8000)));  // 1 s
  // All the times in this test are multiples of 1,250 units, whole frames at 8 kHz, so no rounding
  // blurs the sums.
  LONGLONG current = 2'000'000;
  LONGLONG stop = 9'000'000;
  ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                  AM_SEEKING_AbsolutePositioning),
            S_OK);
  current = 1'000'000;  // from the current position
  stop = -2'000'000;    // from the stop position
  // Each value is added to its own old position: 2,000,000 + 1,000,000 and 9,000,000 - 2,000,000.
  ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_RelativePositioning, &stop,
                                  AM_SEEKING_RelativePositioning),
            S_OK);
  EXPECT_EQ(seeking->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 3'000'000);
  EXPECT_EQ(stop, 7'000'000);

  stop = 500'000;  // from the new current position
  // A null pointer is fine for a position that is left alone. The old stop of 7,000,000 plays no
  // part: 3,000,000 + 500,000 is the result.
  ASSERT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                  AM_SEEKING_IncrementalPositioning),
            S_OK);
  EXPECT_EQ(seeking->GetStopPosition(&stop), S_OK);
  EXPECT_EQ(stop, 3'500'000);
  EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 3'000'000);
}

TEST_F(WavSourceTest, RefusesPositionsItCannotTake) {
  LoadAndConnect(PlainWav(PcmFormat(1, 8000, 8), PatternBytes(8000)));
  LONGLONG position = 1'000'000;
  // The flags ask for a position, but there is no value to read.
  EXPECT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr,
                                  AM_SEEKING_NoPositioning),
            E_POINTER);
  // An incremental value counts from the current position, so it has a meaning for the stop
  // position only.
  EXPECT_EQ(seeking->SetPositions(&position, AM_SEEKING_IncrementalPositioning, nullptr,
                                  AM_SEEKING_NoPositioning),
            E_INVALIDARG);
  LONGLONG negative = -1;
  EXPECT_EQ(seeking->SetPositions(&negative, AM_SEEKING_AbsolutePositioning, nullptr,
                                  AM_SEEKING_NoPositioning),
            E_INVALIDARG);
  LONGLONG huge = 0x7FFFFFFFFFFFFFFF;
  // Moves off zero first, so that adding the largest 64-bit number below overflows.
  EXPECT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                  AM_SEEKING_NoPositioning),
            S_OK);
  // The sum cannot be represented, so it is refused, unlike an absolute position past the end,
  // which is moved back to the end.
  EXPECT_EQ(seeking->SetPositions(&huge, AM_SEEKING_RelativePositioning, nullptr,
                                  AM_SEEKING_NoPositioning),
            E_INVALIDARG);
  // A refused request changes nothing.
  LONGLONG current = -1;
  EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 1'000'000);
}

TEST_F(WavSourceTest, PositionsSetWhileStoppedGiveExactlyThatRange) {
  // Stereo 16-bit at 8 kHz: 4 bytes a frame, one second.
  const std::vector<BYTE> data = PatternBytes(32000);
  LoadAndConnect(PlainWav(kStereo16, data));
  LONGLONG current = 2'500'000;  // frame 2,000
  // 5,001,000 / 1,250 is 4,000.8, rounded up to 4,001, whose start is the 5,001,250 expected as
  // the segment's stop.
  LONGLONG stop = 5'001'000;     // names frame 4,001, the first not streamed
  ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                  AM_SEEKING_AbsolutePositioning),
            S_OK);
  StreamToEnd();

  EXPECT_EQ(downstream.segmentStart, 2'500'000);
  EXPECT_EQ(downstream.segmentStop, 5'001'250);
  // The stop frame is left out, so 2,001 frames or 8,004 bytes are delivered.
  const std::vector<BYTE> expected(data.begin() + 4 * 2000, data.begin() + 4 * 4001);
  EXPECT_EQ(DeliveredBytes(downstream), expected);
  ASSERT_FALSE(downstream.delivered.empty());
  EXPECT_EQ(downstream.delivered[0].start, 0) << "stream times start with the segment";
  EXPECT_TRUE(downstream.delivered[0].discontinuity);
}

TEST_F(WavSourceTest, ASeekWhileStreamingFlushesAndRestartsAtTheNewFrame) {
  const std::vector<BYTE> data = PatternBytes(16000);  // 8,000 frames of mono 16-bit
  HoldSamples();
  // A downstream pin lets go of what it holds when a flush begins.
  downstream.onBeginFlush = [this] {
    holding = false;
    held.clear();
    return S_OK;
  };
  LoadAndConnect(PlainWav(PcmFormat(1, 8000, 16), data));
  ASSERT_EQ(source->Pause(), S_OK);
  // Waiting for this point makes the state exact: four buffers are delivered and the thread is
  // blocked, so the counts and the position below do not depend on timing.
  FinishesInTime("the streaming thread's fifth GetBuffer",
                 [] { StandinTestWaitForBlockedGetBuffers(1); });
  // Marks the place in the call list, so that only calls made by the seek and after it are
  // compared.
  const std::size_t before = downstream.calls.size();
  ASSERT_EQ(downstream.delivered.size(), 4u);
  LONGLONG reached = -1;
  ASSERT_EQ(seeking->GetCurrentPosition(&reached), S_OK);
  EXPECT_EQ(reached, 4'000'000) << "four buffers of a tenth of a second delivered";

  LONGLONG current = 6'000'000;  // frame 4,800
  FinishesInTime("SetPositions", [&] {
    EXPECT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr,
                                    AM_SEEKING_NoPositioning),
              S_OK);
  });
  ASSERT_TRUE(ended.Wait());
  ASSERT_EQ(source->Stop(), S_OK);

  EXPECT_EQ(EventsFrom(before), (std::vector<std::string>{"BeginFlush", "EndFlush", "NewSegment",
                                                          "Receive", "EndOfStream"}));
  EXPECT_EQ(downstream.segmentStart, 6'000'000);
  EXPECT_EQ(downstream.segmentStop, 10'000'000);
  // The first four samples belong to the pass before the seek and are skipped.
  const std::vector<DeliveredSample> after(downstream.delivered.begin() + 4,
                                           downstream.delivered.end());
  std::vector<BYTE> bytes;
  for (const DeliveredSample& sample : after)
    bytes.insert(bytes.end(), sample.data.begin(), sample.data.end());
  // 6,000,000 / 1,250 is frame 4,800, which starts at byte 9,600. Nothing of the old position may
  // follow the flush.
  EXPECT_EQ(bytes, std::vector<BYTE>(data.begin() + 2 * 4800, data.end()));
  // Stream times count from the new segment's start, so they begin at 0 again and not at
  // 6,000,000.
  EXPECT_EQ(after.front().start, 0);
  EXPECT_TRUE(after.front().discontinuity);
  EXPECT_TRUE(graph.events.empty());
}

TEST_F(WavSourceTest, ASeekReturnsEvenWhenDownstreamKeepsItsBuffersThroughTheFlush) {
  // No onBeginFlush handler is set this time, so all four buffers stay taken and the seek has to
  // get the thread out of GetBuffer without their help.
  HoldSamples();
  LoadAndConnect(PlainWav(PcmFormat(1, 8000, 16), PatternBytes(16000)));
  ASSERT_EQ(source->Pause(), S_OK);
  FinishesInTime("the streaming thread's fifth GetBuffer",
                 [] { StandinTestWaitForBlockedGetBuffers(1); });
  LONGLONG current = 0;
  FinishesInTime("SetPositions", [&] {
    EXPECT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr,
                                    AM_SEEKING_NoPositioning),
              S_OK);
  });
  // The restarted thread waits for a buffer again; downstream lets go only now.
  holding = false;
  // `holding` is cleared before this, so the thread, awake as soon as a buffer comes back, adds
  // nothing to the list being emptied.
  held.clear();
  ASSERT_TRUE(ended.Wait());
  ASSERT_EQ(source->Stop(), S_OK);
  // The pass that the seek cut off must not have sent an end of its own.
  EXPECT_EQ(downstream.CallCount("EndOfStream"), 1);
}

TEST_F(WavSourceTest, ANewStopPositionWhileStreamingTakesEffectWithoutAFlush) {
  HoldSamples();
  LoadAndConnect(PlainWav(PcmFormat(1, 8000, 16), PatternBytes(16000)));
  ASSERT_EQ(source->Pause(), S_OK);
  FinishesInTime("the streaming thread's fifth GetBuffer",
                 [] { StandinTestWaitForBlockedGetBuffers(1); });
  // The fifth buffer would cover frames 3,200 to 3,999. The thread is still waiting for it, so the
  // new stop can shorten it.
  LONGLONG stop = 4'500'000;  // frame 3,600: half of the fifth buffer
  ASSERT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                  AM_SEEKING_AbsolutePositioning),
            S_OK);
  holding = false;
  held.clear();
  ASSERT_TRUE(ended.Wait());
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(downstream.CallCount("BeginFlush"), 0);
  // Four full buffers and 400 frames of the fifth: 3,200 + 400 = 3,600 frames of 2 bytes.
  EXPECT_EQ(DeliveredBytes(downstream).size(), 2u * 3600);
}

}  // namespace
