// The WAV source and the file writer together. The source's output pin connects to a fake
// input pin and a fake output pin connects to the writer's input pin; the two fakes relay the
// samples and the stream events, as a filter between them would (the source offers PCM audio,
// the writer takes a byte stream). Where the writer is to store big-endian samples, the relay
// reverses the bytes of each sample as the PCM wrapper does.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "host/file_writer_filter.h"
#include "platform/result_codes.h"
#include "platform/seeking_interfaces.h"
#include "host/wav_source_filter.h"
#include "platform/guids.h"
#include "standin/test_control.h"
#include "tests/host/host_harness.h"
#include "tests/host/wav_maker.h"
#include "tests/support/fake_objects.h"

namespace {

class SourceToWriterTest : public testing::Test {
 protected:
  SourceToWriterTest() {
    source->JoinFilterGraph(&graph, u"source");
    writer->JoinFilterGraph(&graph, u"writer");
    MediaTypeValue type;
    MakeStreamType(&type);
    EXPECT_EQ(writer->InputPin()->ReceiveConnection(&relayOut, &type), S_OK);

    IPin* writerPin = writer->InputPin()->PinInterface();
    IMemInputPin* writerInput = writer->InputPin()->MemInputPin();
    relayIn.onReceive = [this, writerInput](IMediaSample* sample) {
      if (reverseBytes) ReverseEachSample(sample);
      const HRESULT hr = writerInput->Receive(sample);
      if (holding) held.emplace_back(sample);
      return hr;
    };
    relayIn.onEndOfStream = [writerPin] { return writerPin->EndOfStream(); };
    relayIn.onBeginFlush = [this, writerPin] {
      // What a filter holds goes when a flush begins.
      holding = false;
      held.clear();
      return writerPin->BeginFlush();
    };
    relayIn.onEndFlush = [writerPin] { return writerPin->EndFlush(); };
    relayIn.onNewSegment = [writerPin](REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
      return writerPin->NewSegment(start, stop, rate);
    };
    graph.onEvent = [this](const FakeGraph::Event& event) {
      if (event.code == EC_COMPLETE || event.code == EC_ERRORABORT) finished.Set();
    };
  }

  ~SourceToWriterTest() override {
    // Downstream first, as a graph stops its filters.
    writer->Stop();
    source->Stop();
    held.clear();
    source->OutputPin()->Disconnect();
    writer->InputPin()->Disconnect();
    source->JoinFilterGraph(nullptr, nullptr);
    writer->JoinFilterGraph(nullptr, nullptr);
    relayIn.connectedTo.reset();
    relayIn.notifiedAllocator.reset();
    source.reference.reset();
    writer.reference.reset();
    EXPECT_EQ(relayIn.RefCount(), 0);
    EXPECT_EQ(relayOut.RefCount(), 0);
    EXPECT_EQ(graph.RefCount(), 0);
  }

  // Reverses the bytes of every sample in place, as the wrapper turns little-endian PCM into
  // big-endian.
  void ReverseEachSample(IMediaSample* sample) {
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    const int width = source->Format()->wBitsPerSample / 8;
    const LONG length = sample->GetActualDataLength();
    for (LONG at = 0; at + width <= length; at += width) std::reverse(data + at, data + at + width);
  }

  void LoadAndConnect(const std::vector<BYTE>& wav) {
    WriteBytes(input, wav);
    ASSERT_EQ(source->Load(input.c_str()), S_OK) << source->LoadProblem();
    ASSERT_EQ(source->OutputPin()->Connect(&relayIn, nullptr), S_OK);
    ASSERT_EQ(QueryInto(source->OutputPin()->PinInterface(), IID_IMediaSeeking, seeking), S_OK);
  }

  void SetOutput(OutputContainer container) {
    ASSERT_EQ(writer->SetOutput(target.c_str(), container, source->Format()), S_OK);
  }

  // Downstream pauses first, then the source; both stop once the writer has told the graph.
  void Convert() {
    ASSERT_EQ(writer->Pause(), S_OK);
    ASSERT_EQ(source->Pause(), S_OK);
    ASSERT_TRUE(finished.Wait()) << "the writer never finished";
    ASSERT_EQ(writer->Stop(), S_OK);
    ASSERT_EQ(source->Stop(), S_OK);
  }

  TestFolder folder;
  const std::string input = folder / "in.wav";
  const std::string target = folder / "out";
  FakeGraph graph;
  FakePin relayIn{PINDIR_INPUT};
  FakePin relayOut{PINDIR_OUTPUT};
  Held<WavSourceFilter> source;
  Held<FileWriterFilter> writer;
  ComPtr<IMediaSeeking> seeking;
  Signal finished;
  bool reverseBytes = false;
  std::atomic<bool> holding{false};
  std::vector<ComPtr<IMediaSample>> held;  // streaming thread only, or while it waits
};

struct Layout {
  const char* name;
  WORD bits;
  WORD channels;
  DWORD rate;
  std::size_t frames;
};

// Failures name the case, not its bytes.
void PrintTo(const Layout& row, std::ostream* out) { *out << row.name; }

// Each spans several buffers and ends in a partial one.
const Layout kLayouts[] = {
    {"Mono8", 8, 1, 8000, 2801},      {"Stereo8", 8, 2, 22050, 7717},
    {"FiveChannels8", 8, 5, 44100, 15433},
    {"Mono16", 16, 1, 11025, 3859},   {"Stereo16", 16, 2, 44100, 15435},
    {"FiveChannels16", 16, 5, 48000, 16801},
    {"Mono24", 24, 1, 96000, 33601},  {"Stereo24", 24, 2, 8000, 2803},
    {"FiveChannels24", 24, 5, 22050, 7719},
    {"Mono32", 32, 1, 16000, 5601},   {"Stereo32", 32, 2, 44100, 15437},
    {"FiveChannels32", 32, 5, 96000, 33599},
};

class LayoutTest : public SourceToWriterTest, public testing::WithParamInterface<Layout> {};

TEST_P(LayoutTest, RawOutputIsTheDataChunkByteForByte) {
  const Layout& row = GetParam();
  const WAVEFORMATEX format = PcmFormat(row.channels, row.rate, row.bits);
  const std::vector<BYTE> data = PatternBytes(row.frames * format.nBlockAlign, row.bits);
  LoadAndConnect(PlainWav(format, data));
  SetOutput(OutputContainer::Raw);
  Convert();
  EXPECT_EQ(ReadBytes(target), data);
  EXPECT_GT(relayIn.delivered.size(), 2u);
  EXPECT_EQ(writer->OutputResult(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

struct ContainerLayout {
  const char* name;
  OutputContainer container;
  WORD bits;
  WORD channels;
};

void PrintTo(const ContainerLayout& row, std::ostream* out) { *out << row.name; }

const ContainerLayout kContainerLayouts[] = {
    {"Aiff8", OutputContainer::Aiff, 8, 2},   {"Aiff16", OutputContainer::Aiff, 16, 3},
    {"Aiff24", OutputContainer::Aiff, 24, 2}, {"Aiff32", OutputContainer::Aiff, 32, 1},
    {"Au8", OutputContainer::Au, 8, 1},       {"Au16", OutputContainer::Au, 16, 2},
    {"Au24", OutputContainer::Au, 24, 3},     {"Au32", OutputContainer::Au, 32, 2},
};

class ContainerLayoutTest : public SourceToWriterTest,
                            public testing::WithParamInterface<ContainerLayout> {};

TEST_P(ContainerLayoutTest, ReadsBackAsTheSamplesOfTheWavFile) {
  const ContainerLayout& row = GetParam();
  const WAVEFORMATEX format = PcmFormat(row.channels, 22050, row.bits);
  LoadAndConnect(PlainWav(format, PatternBytes(5003 * format.nBlockAlign, row.bits)));
  SetOutput(row.container);
  reverseBytes = true;
  Convert();

  const SoundFileFacts wav = ReadWithLibsndfile(input);
  const SoundFileFacts written = ReadWithLibsndfile(target);
  ASSERT_TRUE(written.opened);
  EXPECT_EQ(written.channels, row.channels);
  EXPECT_EQ(written.rate, 22050);
  EXPECT_EQ(written.frames, 5003);
  // libsndfile scales every depth to 32 bits alike, so equal numbers are equal samples.
  EXPECT_EQ(written.samples, wav.samples);
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerLayoutTest, testing::ValuesIn(kContainerLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SourceToWriterTest, ASeekRangeGivesTheWriterExactlyTheBytesOfThatRange) {
  const WAVEFORMATEX format = PcmFormat(2, 44100, 24);  // 6 bytes a frame
  const std::vector<BYTE> data = PatternBytes(44100 * 6);
  LoadAndConnect(PlainWav(format, data));
  SetOutput(OutputContainer::Raw);
  LONGLONG start = 2'500'000;  // names frame 11,025
  LONGLONG stop = 7'000'000;   // names frame 30,870, the first one left out
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                  AM_SEEKING_AbsolutePositioning),
            S_OK);
  Convert();
  EXPECT_EQ(ReadBytes(target),
            std::vector<BYTE>(data.begin() + 6 * 11025, data.begin() + 6 * 30870));
}

// The same seek with the writer's bytes written in Receive, and with the writer's own thread
// writing from the first sample (the seek's flush then meets samples that thread holds).
class OverlappedSourceToWriterTest : public SourceToWriterTest,
                                     public testing::WithParamInterface<bool> {};

TEST_P(OverlappedSourceToWriterTest, ASeekWhileStreamingStartsTheOutputOverAtTheNewFrame) {
  if (GetParam()) writer->SetOverlapFrom(0);
  const WAVEFORMATEX format = PcmFormat(1, 8000, 16);
  const std::vector<BYTE> data = PatternBytes(8000 * 2);  // ten buffers
  LoadAndConnect(PlainWav(format, data));
  SetOutput(OutputContainer::Raw);
  // The relay passes four buffers to the writer and keeps them, so the source waits.
  holding = true;
  ASSERT_EQ(writer->Pause(), S_OK);
  ASSERT_EQ(source->Pause(), S_OK);
  FinishesInTime("the streaming thread's fifth GetBuffer",
                 [] { StandinTestWaitForBlockedGetBuffers(1); });
  LONGLONG start = 7'000'000;  // frame 5,600
  FinishesInTime("SetPositions", [&] {
    EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                    AM_SEEKING_NoPositioning),
              S_OK);
  });
  ASSERT_TRUE(finished.Wait());
  ASSERT_EQ(writer->Stop(), S_OK);
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(ReadBytes(target), std::vector<BYTE>(data.begin() + 2 * 5600, data.end()));
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"in.wav", "out"}));
}

INSTANTIATE_TEST_SUITE_P(Writers, OverlappedSourceToWriterTest, testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "OnItsOwnThread" : "InReceive");
                         });

TEST_F(SourceToWriterTest, ATruncatedDataChunkConvertsWhatIsThereAndSaysSo) {
  const WAVEFORMATEX format = PcmFormat(2, 8000, 16);
  const std::vector<BYTE> present = PatternBytes(4 * 3000 + 2);
  LoadAndConnect(RiffFile({{"fmt ", FormatChunkBody(format)}, {"data", present, 4 * 8000, false}}));
  EXPECT_TRUE(source->DataIncomplete());
  EXPECT_EQ(source->DeclaredDataBytes(), 4 * 8000);
  EXPECT_EQ(source->ConvertibleBytes(), 4 * 3000);
  SetOutput(OutputContainer::Raw);
  Convert();
  EXPECT_EQ(ReadBytes(target), std::vector<BYTE>(present.begin(), present.begin() + 4 * 3000));
}

TEST_F(SourceToWriterTest, AWriteFailureEndsTheStreamAndLeavesNoOutput) {
  const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
  LoadAndConnect(PlainWav(format, PatternBytes(4 * 44100)));
  SetOutput(OutputContainer::Aiff);
  {
    FileSizeLimit limit(64 * 1024);
    Convert();
  }
  EXPECT_EQ(writer->OutputResult(), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
  ASSERT_EQ(graph.events.size(), 1u);
  EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
  // The source stopped delivering at the refusal, without an end of stream.
  EXPECT_EQ(relayIn.CallCount("EndOfStream"), 0);
  EXPECT_LT(relayIn.delivered.size(), 10u);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.wav"});
}

}  // namespace
