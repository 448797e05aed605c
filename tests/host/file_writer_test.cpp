// The file writer on its own: the stand-in's samples handed to its input pin as an upstream
// filter would, and the files it leaves (or does not leave) read back byte by byte and through
// libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/wide_string.h"
#include "host/file_writer_filter.h"
#include "platform/result_codes.h"
#include "platform/seeking_interfaces.h"
#include "platform/guids.h"
#include "standin/test_control.h"
#include "tests/host/container_checks.h"
#include "tests/host/host_harness.h"
#include "tests/host/wav_maker.h"
#include "tests/support/failing_new.h"
#include "tests/support/fake_objects.h"
#include "tests/support/real_samples.h"

// Failures name the container, not its number.
static const char* ContainerName(OutputContainer container) {
  // The last branch takes whatever is neither Raw nor Aiff, so a new container would print as "Au"
  // until it gets a branch here.
  return container == OutputContainer::Raw    ? "Raw"
         : container == OutputContainer::Aiff ? "Aiff"
                                              : "Au";
}
// Kept outside the unnamed namespace because googletest finds PrintTo by argument-dependent
// lookup, in the namespace of the printed type.
void PrintTo(OutputContainer container, std::ostream* out) { *out << ContainerName(container); }

namespace {

// Flipping the top bit equals subtracting 128 modulo 256: 0x00 becomes 0x80 (-128), 0x80 becomes
// 0x00 and 0xFF becomes 0x7F (127). The argument is a copy, so the caller's bytes stay unsigned.
std::vector<BYTE> Signed8(std::vector<BYTE> bytes) {
  for (BYTE& byte : bytes) byte ^= 0x80;
  return bytes;
}

// Gives each test a stopped writer that is joined to a fake graph and connected to a fake upstream
// pin, but has no output yet. A test must call SetOutput before Pause or WriteRun can succeed.
class FileWriterTest : public testing::Test {
 protected:
  FileWriterTest() {
    writer->JoinFilterGraph(&graph, u"writer");
    MediaTypeValue type;
    MakeStreamType(&type);
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and does not
    // compile in a constructor.
    EXPECT_EQ(pin()->ReceiveConnection(&upstream, &type), S_OK);
  }

  // Undoes the setup in reverse, starting with Stop because a test may end while the writer is
  // still paused. The counts are read after the fixture has let go of the writer, so a reference
  // it failed to release shows up here in whichever test caused it.
  ~FileWriterTest() override {
    writer->Stop();
    pin()->Disconnect();
    writer->JoinFilterGraph(nullptr, nullptr);
    writer.reference.reset();
    EXPECT_EQ(upstream.RefCount(), 0);
    EXPECT_EQ(graph.RefCount(), 0);
  }

  FileWriterInputPin* pin() { return writer->InputPin(); }

  // Returns the writer's own answer, so tests can check refusals as well as successes. The local
  // reference to the sample is dropped on return.
  HRESULT Deliver(const std::vector<BYTE>& bytes) {
    ComPtr<IMediaSample> sample = samples.Make(bytes);
    return pin()->MemInputPin()->Receive(sample.get());
  }
  HRESULT End() { return pin()->EndOfStream(); }

  // Writes `data` as a whole run, cut into pieces at `cuts` (byte offsets).
  void WriteRun(const std::vector<BYTE>& data, const std::vector<std::size_t>& cuts = {}) {
    // Pausing is enough for the writer to take samples; these tests do not need a running graph.
    // The assertions return from this helper alone, so a test goes on after a failed run.
    ASSERT_EQ(writer->Pause(), S_OK);
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(data.size());
    // Cuts must ascend and stay within the data, since each piece runs from the previous cut to
    // the next. Cuts {3} in 43 bytes give pieces of 3 and 40 bytes; a repeated cut gives an empty
    // sample.
    for (std::size_t to : ends) {
      ASSERT_EQ(Deliver(std::vector<BYTE>(data.begin() + from, data.begin() + to)), S_OK);
      from = to;
    }
    // The end of the stream must come before Stop, because a stop without it discards the output.
    ASSERT_EQ(End(), S_OK);
    ASSERT_EQ(writer->Stop(), S_OK);
  }

  std::vector<LONG> EventCodes() const {
    std::vector<LONG> codes;
    for (const FakeGraph::Event& event : graph.events) codes.push_back(event.code);
    return codes;
  }

  TestFolder folder;
  // Built from `folder`, so it must be declared after it: members are initialized in order of
  // declaration.
  const std::string target = folder / "out.raw";
  FakeGraph graph;
  FakePin upstream{PINDIR_OUTPUT};
  // The largest piece delivered in these tests is 65536 bytes, the second number here. A test with
  // longer pieces needs more cuts or a larger pool.
  SamplePool samples{4, 65536};
  // Declared last and so destroyed first, while the graph, the pin and the samples it may refer to
  // still exist.
  Held<FileWriterFilter> writer;
};

TEST_F(FileWriterTest, AcceptsByteStreamsOfAnySubtypeAndNothingElse) {
  MediaTypeValue type;
  MakeStreamType(&type);
  EXPECT_EQ(pin()->QueryAccept(&type), S_OK);
  type.PutSubtype(MEDIASUBTYPE_PCM);
  EXPECT_EQ(pin()->QueryAccept(&type), S_OK);
  // The subtype is still PCM from the step before, so the refusal can come from the major type
  // alone. The answer is S_FALSE, which is a success code: a caller testing with SUCCEEDED would
  // take it for a yes.
  type.PutMajorType(MEDIATYPE_Audio);
  EXPECT_EQ(pin()->QueryAccept(&type), S_FALSE);

  ComPtr<IPin> found;
  EXPECT_EQ(writer->FindPin(u"Input", found.put()), S_OK);
  EXPECT_EQ(found.get(), pin()->PinInterface());
  // Emptied before the pointer is handed out again, so the reference from the first search is
  // given back.
  found.reset();
  EXPECT_EQ(writer->FindPin(u"Output", found.put()), VFW_E_NOT_FOUND);
}

TEST_F(FileWriterTest, WritesExactlyTheBytesOfEachSamplesActualLengthInOrder) {
  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  const std::vector<BYTE> data = PatternBytes(1 + 777 + 4096 + 65536);
  // The cuts give pieces of 1, 0, 777, 4096 and 65536 bytes. The empty one must neither end the
  // stream nor shift what follows.
  WriteRun(data, {1, 1, 778, 778 + 4096});  // with an empty sample among them

  EXPECT_EQ(ReadBytes(target), data);
  EXPECT_EQ(writer->OutputResult(), S_OK);
  ASSERT_EQ(graph.events.size(), 1u);
  EXPECT_EQ(graph.events[0].code, EC_COMPLETE);
  EXPECT_EQ(graph.events[0].param1, S_OK);
  EXPECT_EQ(graph.events[0].param2, reinterpret_cast<LONG_PTR>(writer->BaseFilter()));
  // The exact list also proves that no working file is left beside the target.
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.raw"});
}

TEST_F(FileWriterTest, TheTargetAppearsOnlyAtTheEndOfTheStream) {
  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  // S_FALSE stands for "no result yet", both before the run and during it.
  EXPECT_EQ(writer->OutputResult(), S_FALSE);
  ASSERT_EQ(writer->Pause(), S_OK);
  ASSERT_EQ(Deliver(PatternBytes(100)), S_OK);

  const std::vector<std::string> during = folder.Entries();
  ASSERT_EQ(during.size(), 1u);
  // Searching backwards from position 0 can match at the start only, so this is a prefix test.
  // What follows "out.raw." is left open.
  EXPECT_EQ(during[0].rfind("out.raw.", 0), 0u) << during[0] << " lies beside the target";
  EXPECT_NE(during[0], "out.raw");
  EXPECT_EQ(writer->OutputResult(), S_FALSE);

  ASSERT_EQ(End(), S_OK);
  // Checked before any Stop: the target is put in place inside EndOfStream, so it is complete when
  // that call returns.
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.raw"});
  EXPECT_EQ(writer->OutputResult(), S_OK);
}

TEST_F(FileWriterTest, AStopBeforeTheEndLeavesNothingAndKeepsAnOldTarget) {
  WriteBytes(target, {'o', 'l', 'd'});
  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  ASSERT_EQ(writer->Pause(), S_OK);
  ASSERT_EQ(Deliver(PatternBytes(100)), S_OK);
  // No EndOfStream came first, so the writer cannot take the 100 bytes for a whole stream. It
  // drops them and reports E_ABORT.
  ASSERT_EQ(writer->Stop(), S_OK);

  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.raw"});
  EXPECT_EQ(ReadBytes(target), (std::vector<BYTE>{'o', 'l', 'd'}));
  EXPECT_EQ(writer->OutputResult(), E_ABORT);
  // A stop is asked for from outside, so it is neither a completion nor an error to tell the graph
  // about.
  EXPECT_TRUE(graph.events.empty());
}

// One SetOutput serves both runs, so the settings outlive a Stop. The second run is shorter than
// the first, 200 bytes against 300, so a file that was overwritten but not cut would show a
// leftover tail.
TEST_F(FileWriterTest, EveryRunFromStoppedMakesANewOutput) {
  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  WriteRun(PatternBytes(300, 1));
  const std::vector<BYTE> second = PatternBytes(200, 2);
  WriteRun(second);
  EXPECT_EQ(ReadBytes(target), second);
  EXPECT_EQ(EventCodes(), (std::vector<LONG>{EC_COMPLETE, EC_COMPLETE}));
}

// Each state has its own answer: an error while stopped, S_FALSE during a flush, and a distinct
// error once the stream has ended. The order of the steps matters, as each moves the same writer
// into the next state.
TEST_F(FileWriterTest, RefusesSamplesWhileStoppedFlushingOrAfterTheEnd) {
  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  EXPECT_EQ(Deliver(PatternBytes(10)), VFW_E_WRONG_STATE);
  ASSERT_EQ(writer->Pause(), S_OK);
  ASSERT_EQ(pin()->BeginFlush(), S_OK);
  EXPECT_EQ(Deliver(PatternBytes(10)), S_FALSE);
  // An end that arrives during a flush does not count, which is why the next End after EndFlush
  // still completes the stream.
  EXPECT_EQ(End(), S_FALSE);
  ASSERT_EQ(pin()->EndFlush(), S_OK);
  ASSERT_EQ(End(), S_OK);
  EXPECT_EQ(Deliver(PatternBytes(10)), VFW_E_SAMPLE_REJECTED_EOS);
  // A repeated end succeeds but raises no second event.
  EXPECT_EQ(End(), S_OK);
  EXPECT_EQ(EventCodes(), std::vector<LONG>{EC_COMPLETE}) << "one completion per stream";
  // A stream without accepted samples still makes a file, of zero bytes.
  EXPECT_TRUE(ReadBytes(target).empty());
}

// The flush takes back 5000 bytes already delivered, and writing goes on without a new Pause. The
// later 3000 bytes must stand alone, with nothing of the longer first part before or after them.
TEST_F(FileWriterTest, AFlushStartsTheOutputOver) {
  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  ASSERT_EQ(writer->Pause(), S_OK);
  ASSERT_EQ(Deliver(PatternBytes(5000, 1)), S_OK);
  ASSERT_EQ(pin()->BeginFlush(), S_OK);
  ASSERT_EQ(pin()->EndFlush(), S_OK);
  const std::vector<BYTE> after = PatternBytes(3000, 2);
  ASSERT_EQ(Deliver(after), S_OK);
  ASSERT_EQ(End(), S_OK);
  EXPECT_EQ(ReadBytes(target), after);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.raw"});
}

TEST_F(FileWriterTest, SamplesOfOtherStreamsAreNotWritten) {
  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  ASSERT_EQ(writer->Pause(), S_OK);
  ComPtr<IMediaSample> control = samples.Make(PatternBytes(64, 3));
  ComPtr<IMediaSample2> control2;
  ASSERT_EQ(QueryInto(control.get(), IID_IMediaSample2, control2), S_OK);
  AM_SAMPLE2_PROPERTIES props{};
  // The properties are read first and written back whole, so that the stream id is the one thing
  // that changes.
  ASSERT_EQ(control2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  props.dwStreamId = AM_STREAM_CONTROL;
  ASSERT_EQ(control2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)), S_OK);
  control2.reset();
  const std::vector<BYTE> media = PatternBytes(32, 4);
  // The sample is answered with S_OK although its bytes are dropped, so an upstream filter has no
  // reason to stop sending.
  ASSERT_EQ(pin()->MemInputPin()->Receive(control.get()), S_OK);
  control.reset();
  ASSERT_EQ(Deliver(media), S_OK);
  ASSERT_EQ(End(), S_OK);
  EXPECT_EQ(ReadBytes(target), media);
}

// --- Containers -----------------------------------------------------------------------------

// Parameter rows print as their names.
struct ContainerCase {
  // Also used as the test's name, so it must be unique in the table and hold just letters, digits
  // and underscores.
  const char* name;
  OutputContainer container;
  WORD bits;
  WORD channels;
  DWORD rate;
};

void PrintTo(const ContainerCase& row, std::ostream* out) { *out << row.name; }

// Both containers meet all four sample widths. The AIFF rows with 1, 3 and 5 channels give odd
// data lengths (1001, 9009 and 5005 bytes), and rates of 96000 and 192000 do not fit in 16 bits.
const ContainerCase kContainers[] = {
    {"Aiff8Mono8000", OutputContainer::Aiff, 8, 1, 8000},
    {"Aiff16Stereo44100", OutputContainer::Aiff, 16, 2, 44100},
    {"Aiff24ThreeChannels96000", OutputContainer::Aiff, 24, 3, 96000},
    {"Aiff32SixChannels22050", OutputContainer::Aiff, 32, 6, 22050},
    {"Aiff8FiveChannels192000", OutputContainer::Aiff, 8, 5, 192000},
    {"Au8Mono8000", OutputContainer::Au, 8, 1, 8000},
    {"Au16Stereo44100", OutputContainer::Au, 16, 2, 44100},
    {"Au24ThreeChannels96000", OutputContainer::Au, 24, 3, 96000},
    {"Au32SixChannels22050", OutputContainer::Au, 32, 6, 22050},
    {"Au16SevenChannels11025", OutputContainer::Au, 16, 7, 11025},
};

class ContainerTest : public FileWriterTest, public testing::WithParamInterface<ContainerCase> {};

TEST_P(ContainerTest, HeaderFieldsDescribeTheAudioAndTheDataFollowsThem) {
  const ContainerCase& row = GetParam();
  const WAVEFORMATEX format = PcmFormat(row.channels, row.rate, row.bits);
  const std::size_t frames = 1001;  // an odd number: odd data lengths need a pad byte in AIFF
  const std::vector<BYTE> data = PatternBytes(frames * format.nBlockAlign, row.bits);
  const std::string path = folder / "out.container";
  ASSERT_EQ(writer->SetOutput(path.c_str(), row.container, &format), S_OK);
  // Pieces that cut frames apart.
  WriteRun(data, {1, data.size() / 2, data.size() - 5});

  // The stored bytes: 8-bit samples become signed, the others stay as they came.
  const std::vector<BYTE> stored = row.bits == 8 ? Signed8(data) : data;
  ExpectContainerFile(row.container, ReadBytes(path), {row.channels, row.rate, row.bits, frames},
                      stored);

  const SoundFileFacts facts = ReadWithLibsndfile(path);
  ASSERT_TRUE(facts.opened);
  const int type = row.container == OutputContainer::Aiff ? SF_FORMAT_AIFF : SF_FORMAT_AU;
  const int encoding = row.bits == 8    ? SF_FORMAT_PCM_S8
                       : row.bits == 16 ? SF_FORMAT_PCM_16
                       : row.bits == 24 ? SF_FORMAT_PCM_24
                                        : SF_FORMAT_PCM_32;
  EXPECT_EQ(facts.format & SF_FORMAT_TYPEMASK, type);
  EXPECT_EQ(facts.format & SF_FORMAT_SUBMASK, encoding);
  EXPECT_EQ(facts.channels, row.channels);
  EXPECT_EQ(facts.rate, static_cast<int>(row.rate));
  EXPECT_EQ(facts.frames, static_cast<std::int64_t>(frames));
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerTest, testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.name); });

struct EightBitCase {
  const char* name;
  OutputContainer container;
  // The last bytes expected in the file, given outright instead of through Signed8, so the
  // conversion is checked against fixed values.
  std::vector<BYTE> stored;
};

void PrintTo(const EightBitCase& row, std::ostream* out) { *out << row.name; }

class EightBitTest : public FileWriterTest, public testing::WithParamInterface<EightBitCase> {};

TEST_P(EightBitTest, UnsignedSamplesBecomeSignedInAiffAndAuOnly) {
  // Unsigned 8-bit as WAV keeps it: 0x80 is silence.
  const std::vector<BYTE> input = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF};
  const WAVEFORMATEX format = PcmFormat(1, 8000, 8);
  const std::string path = folder / "eight";
  // Raw gets the same 8-bit format as the others, which shows that a format alone does not start
  // the conversion.
  ASSERT_EQ(writer->SetOutput(path.c_str(), GetParam().container, &format), S_OK);
  WriteRun(input);
  const std::vector<BYTE> file = ReadBytes(path);
  ASSERT_GE(file.size(), input.size());
  // The samples can be taken from the end of the file whatever the header's length, because six
  // bytes are an even number and AIFF adds no pad byte.
  EXPECT_EQ(std::vector<BYTE>(file.end() - static_cast<long>(input.size()), file.end()),
            GetParam().stored);
  if (GetParam().container != OutputContainer::Raw) {
    // libsndfile reads the stored samples as the values the unsigned ones stand for.
    const SoundFileFacts facts = ReadWithLibsndfile(path);
    std::vector<int> values;
    // libsndfile returns samples scaled to the full 32-bit range. 0x00 becomes -128 * 2^24,
    // exactly the smallest int, 0x80 becomes 0, and 0xFF becomes 127 * 2^24.
    for (BYTE u : input) values.push_back((int{u} - 128) * (1 << 24));
    EXPECT_EQ(facts.samples, values);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, EightBitTest,
    testing::Values(
        EightBitCase{"Raw", OutputContainer::Raw, {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF}},
        EightBitCase{"Aiff", OutputContainer::Aiff, {0x80, 0x81, 0xFF, 0x00, 0x01, 0x7F}},
        EightBitCase{"Au", OutputContainer::Au, {0x80, 0x81, 0xFF, 0x00, 0x01, 0x7F}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileWriterTest, AContainerLeavesOutAnIncompleteLastFrame) {
  const WAVEFORMATEX format = PcmFormat(2, 8000, 16);
  const std::string path = folder / "out.au";
  ASSERT_EQ(writer->SetOutput(path.c_str(), OutputContainer::Au, &format), S_OK);
  const std::vector<BYTE> data = PatternBytes(4 * 10 + 3);
  WriteRun(data, {3});
  ExpectContainerFile(OutputContainer::Au, ReadBytes(path), {2, 8000, 16, 10},
                      std::vector<BYTE>(data.begin(), data.begin() + 40));
}

TEST_F(FileWriterTest, SetOutputRefusesWhatTheContainerCannotHold) {
  EXPECT_EQ(writer->Pause(), E_UNEXPECTED) << "no output set";
  const std::string path = folder / "out.aiff";
  EXPECT_EQ(writer->SetOutput(nullptr, OutputContainer::Raw, nullptr), E_POINTER);
  // A raw file needs no format, but a container header cannot be filled in without one.
  EXPECT_EQ(writer->SetOutput(path.c_str(), OutputContainer::Aiff, nullptr), E_INVALIDARG);
  WAVEFORMATEX twelve = PcmFormat(2, 8000, 12);
  EXPECT_EQ(writer->SetOutput(path.c_str(), OutputContainer::Aiff, &twelve), E_INVALIDARG);
  WAVEFORMATEX floating = PcmFormat(2, 8000, 32);
  // The width of 32 bits would be acceptable, so it is the format tag that causes the refusal.
  floating.wFormatTag = 3;
  EXPECT_EQ(writer->SetOutput(path.c_str(), OutputContainer::Au, &floating), E_INVALIDARG);
  WAVEFORMATEX misaligned = PcmFormat(2, 8000, 16);
  // Two channels of 16 bits make 4 bytes per frame. A block size of 3 contradicts them.
  misaligned.nBlockAlign = 3;
  EXPECT_EQ(writer->SetOutput(path.c_str(), OutputContainer::Au, &misaligned), E_INVALIDARG);
  WAVEFORMATEX silent = PcmFormat(0, 8000, 16);
  EXPECT_EQ(writer->SetOutput(path.c_str(), OutputContainer::Au, &silent), E_INVALIDARG);

  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  ASSERT_EQ(writer->Pause(), S_OK);
  // Path and format are both valid here, which leaves the paused state as the sole reason for the
  // refusal.
  const WAVEFORMATEX good = PcmFormat(2, 8000, 16);
  EXPECT_EQ(writer->SetOutput(path.c_str(), OutputContainer::Aiff, &good), VFW_E_NOT_STOPPED);
}

// SetOutput must be all or nothing. After each failed attempt a complete run still goes to the old
// raw target, so no half of the new settings, such as the path without the container, may have
// been taken over.
TEST_F(FileWriterTest, SetOutputWithoutMemoryFailsAndKeepsTheSettingsBefore) {
  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  const std::string other = folder / "other.aiff";
  const WAVEFORMATEX format = PcmFormat(1, 8000, 8);
  // Each allocation of the settings in turn, until none is left to fail.
  HRESULT hr = E_OUTOFMEMORY;
  int nth = 0;
  // The bound of ten keeps the test from looping forever should SetOutput go on reporting a lack
  // of memory.
  while (hr == E_OUTOFMEMORY && nth < 10) {
    FailNthNothrowNew(++nth);
    hr = writer->SetOutput(other.c_str(), OutputContainer::Aiff, &format);
    // Disarmed at once, so that the run below does not meet a planned failure of its own.
    FailNthNothrowNew(0);
    if (hr == E_OUTOFMEMORY) {
      // The seed changes with each round, so a file left from the round before cannot pass for
      // this one.
      const std::vector<BYTE> data = PatternBytes(10, static_cast<std::uint32_t>(nth));
      WriteRun(data);
      EXPECT_EQ(ReadBytes(target), data) << "allocation " << nth << " failed";
    }
  }
  EXPECT_EQ(hr, S_OK);
  // At least one allocation must have failed, or the loop would have proved nothing.
  EXPECT_GT(nth, 1);
}

// --- Where the writes land ------------------------------------------------------------------

struct Write {
  unsigned long long offset;
  std::size_t bytes;
};
std::vector<Write> writes;  // what the probe was told, on the test's thread only

void RecordWrite(unsigned long long offset, std::size_t bytes) noexcept {
  writes.push_back({offset, bytes});
}

struct Landing {
  const char* name;
  OutputContainer container;
  WORD channels;
  WORD bits;
  std::size_t piece;  // bytes of each sample
  std::size_t total;  // of sound data
};

void PrintTo(const Landing& row, std::ostream* out) { *out << row.name; }

const Landing kLandings[] = {
    // Samples of whole blocks: every write one block, nothing held back.
    {"RawInBlocks", OutputContainer::Raw, 2, 16, 65536, 5 * 65536 + 100},
    // The 54-byte header goes out with the first block's rest of data; each later write is the
    // previous sample's last 54 bytes and the next one's first.
    {"AiffInBlocks", OutputContainer::Aiff, 2, 16, 65536, 5 * 65536 + 100},
    // 192 KiB of 6-byte frames, three blocks at a time.
    {"Raw24BitInThreeBlocks", OutputContainer::Raw, 2, 24, 196608, 4 * 196608 + 6},
    // 65,535 bytes of 15-byte frames: no sample is whole blocks, every write still ends on one.
    {"AuFiveChannelsOddPieces", OutputContainer::Au, 5, 24, 65535, 10 * 65535},
};

class LandingTest : public FileWriterTest, public testing::WithParamInterface<Landing> {
 protected:
  ~LandingTest() override { OutputFile::writeProbe = nullptr; }
};

TEST_P(LandingTest, EveryWriteButTheLastEndsOnABlockBoundary) {
  const Landing& row = GetParam();
  const WAVEFORMATEX format = PcmFormat(row.channels, 44100, row.bits);
  const std::vector<BYTE> data = PatternBytes(row.total, 5);
  ASSERT_EQ(writer->SetOutput(target.c_str(), row.container, &format), S_OK);
  writes.clear();
  OutputFile::writeProbe = &RecordWrite;
  SamplePool pool(2, static_cast<LONG>(row.piece));
  ASSERT_EQ(writer->Pause(), S_OK);
  for (std::size_t from = 0; from < data.size(); from += row.piece) {
    const std::size_t to = std::min(data.size(), from + row.piece);
    ComPtr<IMediaSample> sample = pool.Make(
        std::vector<BYTE>(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to)));
    ASSERT_EQ(pin()->MemInputPin()->Receive(sample.get()), S_OK);
  }
  ASSERT_EQ(End(), S_OK);
  OutputFile::writeProbe = nullptr;

  const std::vector<BYTE> written = ReadBytes(target);
  ASSERT_GE(written.size(), data.size());
  EXPECT_EQ(std::vector<BYTE>(written.end() - static_cast<long>(data.size()), written.end()), data);
  ASSERT_FALSE(writes.empty());
  unsigned long long next = 0;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].offset, next) << "write " << i << " follows the one before";
    next = writes[i].offset + writes[i].bytes;
    if (i + 1 < writes.size()) {
      EXPECT_EQ(next % OutputFile::kBlockBytes, 0u) << "write " << i << " ends at " << next;
    }
    if (row.piece % OutputFile::kBlockBytes == 0 && i + 1 < writes.size()) {
      EXPECT_EQ(writes[i].bytes % OutputFile::kBlockBytes, 0u) << "write " << i;
    }
  }
  EXPECT_EQ(next, written.size()) << "every byte of the file went out through the writes";
}

INSTANTIATE_TEST_SUITE_P(Layouts, LandingTest, testing::ValuesIn(kLandings),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The writer's own thread -----------------------------------------------------------------

// Holds the writer's thread at its hook the first time it takes samples off its queue: the
// test learns that the thread holds them (entered) and lets it go on (release).
class WriterGate {
 public:
  static void Hook(void* context) noexcept {
    auto* gate = static_cast<WriterGate*>(context);
    if (!gate->armed_.exchange(false)) return;
    gate->entered.Set();
    gate->release.Wait();
  }

  Signal entered;
  Signal release;

 private:
  std::atomic<bool> armed_{true};
};

// The one temporary output in the folder; empty when there is none.
std::string PartFile(const TestFolder& folder) {
  for (const std::string& name : folder.Entries()) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) return folder / name;
  }
  return {};
}

class OverlapTest : public FileWriterTest {
 protected:
  OverlapTest() {
    writer->SetOverlapFrom(0);
    writer->SetWriterHook(&WriterGate::Hook, &gate);
  }
  // The thread lets go of the gate and of the pair's samples before they go.
  ~OverlapTest() override {
    gate.release.Set();
    writer->Stop();
  }

  // Two samples of their own pool, both out, so that a GetBuffer on it waits until the writer
  // lets one go.
  SamplePool pair{2, 65536};
  WriterGate gate;
};

// Sizes that are not whole blocks, a container whose header shifts every block, more samples
// than the pool has: the queue, the held tail and the order of the bytes.
TEST_F(OverlapTest, EveryByteArrivesInOrderThroughTheWritersThread) {
  gate.release.Set();
  const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
  const std::vector<BYTE> data = PatternBytes(4 * 120'000, 7);
  const std::size_t pieces[] = {4, 65532, 4464, 60000, 65536, 1, 65535};
  for (OutputContainer container : {OutputContainer::Raw, OutputContainer::Aiff}) {
    const std::string path = folder / (container == OutputContainer::Raw ? "out.raw" : "out.aiff");
    ASSERT_EQ(writer->SetOutput(path.c_str(), container, &format), S_OK);
    ASSERT_EQ(writer->Pause(), S_OK);
    for (std::size_t from = 0, i = 0; from < data.size(); ++i) {
      const std::size_t to = std::min(data.size(), from + pieces[i % std::size(pieces)]);
      ComPtr<IMediaSample> sample = samples.MakeWaiting(
          std::vector<BYTE>(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to)));
      ASSERT_EQ(pin()->MemInputPin()->Receive(sample.get()), S_OK);
      from = to;
    }
    ASSERT_EQ(End(), S_OK);
    ASSERT_EQ(writer->Stop(), S_OK);
    const std::vector<BYTE> written = ReadBytes(path);
    if (container == OutputContainer::Raw) {
      EXPECT_EQ(written, data);
    } else {
      ASSERT_GT(written.size(), data.size());
      EXPECT_EQ(std::vector<BYTE>(written.end() - static_cast<long>(data.size()), written.end()),
                data)
          << "the sound data after the header";
      EXPECT_EQ(ReadWithLibsndfile(path).frames, 120'000);
    }
  }
  EXPECT_EQ(EventCodes(), (std::vector<LONG>{EC_COMPLETE, EC_COMPLETE}));
}

TEST_F(OverlapTest, TheFirstBytesOfARunAreWrittenInReceiveThenTheThreadTakesOver) {
  writer->SetOverlapFrom(OutputFile::kBlockBytes);
  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  ASSERT_EQ(writer->Pause(), S_OK);
  const std::vector<BYTE> first = PatternBytes(OutputFile::kBlockBytes, 1);
  const std::vector<BYTE> second = PatternBytes(OutputFile::kBlockBytes, 2);
  ASSERT_EQ(Deliver(first), S_OK);
  // On the disk when Receive returns, and no thread has been started for it.
  EXPECT_EQ(ReadBytes(PartFile(folder)), first);
  EXPECT_EQ(Deliver(second), S_OK);
  ASSERT_TRUE(gate.entered.Wait()) << "the writer's thread took the second sample";
  EXPECT_EQ(ReadBytes(PartFile(folder)), first) << "held by the thread, not yet written";
  gate.release.Set();
  ASSERT_EQ(End(), S_OK);
  std::vector<BYTE> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(ReadBytes(target), both);
}

// A flush begins while the writer's thread holds one sample and another waits in its queue:
// the queued one goes back to its pool at once (an upstream GetBuffer waiting for it returns),
// the held one is finished into the output that the flush's end starts over.
TEST_F(OverlapTest, AFlushReleasesTheQueueAndStartsOverAfterTheSampleBeingWritten) {
  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  ASSERT_EQ(writer->Pause(), S_OK);
  {
    ComPtr<IMediaSample> held = pair.Make(PatternBytes(5000, 1));
    ComPtr<IMediaSample> queued = pair.Make(PatternBytes(6000, 2));
    ASSERT_EQ(pin()->MemInputPin()->Receive(held.get()), S_OK);
    ASSERT_TRUE(gate.entered.Wait());
    ASSERT_EQ(pin()->MemInputPin()->Receive(queued.get()), S_OK);
  }
  ComPtr<IMediaSample> returned;
  std::thread upstream([&] { pair.allocator()->GetBuffer(returned.put(), nullptr, nullptr, 0); });
  StandinTestWaitForBlockedGetBuffers(1);
  ASSERT_EQ(pin()->BeginFlush(), S_OK);
  FinishesInTime("the queued sample's return", [&] { upstream.join(); });
  ASSERT_TRUE(returned);
  returned.reset();
  HRESULT ended = E_FAIL;
  std::thread flushEnd([&] { ended = pin()->EndFlush(); });
  // The flush's end waits for the sample being written before it starts the output over.
  FinishesInTime("the flush's end waiting for the writer's thread",
                 [] { StandinTestWaitForBlockedKernelWaits(1); });
  gate.release.Set();
  flushEnd.join();
  EXPECT_EQ(ended, S_OK);
  const std::vector<BYTE> after = PatternBytes(3000, 3);
  ASSERT_EQ(Deliver(after), S_OK);
  ASSERT_EQ(End(), S_OK);
  EXPECT_EQ(ReadBytes(target), after);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.raw"});
}

// Stop while the writer's thread holds one sample and another waits: the queue goes back at
// once, Stop waits for the thread, and no output is left.
TEST_F(OverlapTest, AStopReleasesTheQueueWaitsForTheThreadAndLeavesNothing) {
  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  ASSERT_EQ(writer->Pause(), S_OK);
  {
    ComPtr<IMediaSample> held = pair.Make(PatternBytes(5000, 1));
    ComPtr<IMediaSample> queued = pair.Make(PatternBytes(6000, 2));
    ASSERT_EQ(pin()->MemInputPin()->Receive(held.get()), S_OK);
    ASSERT_TRUE(gate.entered.Wait());
    ASSERT_EQ(pin()->MemInputPin()->Receive(queued.get()), S_OK);
  }
  ComPtr<IMediaSample> returned;
  std::thread upstream([&] { pair.allocator()->GetBuffer(returned.put(), nullptr, nullptr, 0); });
  StandinTestWaitForBlockedGetBuffers(1);
  HRESULT stopped = E_FAIL;
  std::thread stop([&] { stopped = writer->Stop(); });
  // The queued sample comes back while the thread still holds the other.
  FinishesInTime("the queued sample's return", [&] { upstream.join(); });
  ASSERT_TRUE(returned);
  returned.reset();
  ASSERT_FALSE(PartFile(folder).empty()) << "the output stays until the thread is done";
  gate.release.Set();
  stop.join();
  EXPECT_EQ(stopped, S_OK);
  EXPECT_EQ(writer->OutputResult(), E_ABORT);
  EXPECT_TRUE(folder.Entries().empty());
  EXPECT_TRUE(graph.events.empty());
}

// A write that fails on the writer's thread: the graph hears of it, the temporary file goes,
// and the next sample and the end of stream are refused with the code.
TEST_F(OverlapTest, AWriteFailureOnTheThreadIsReportedAndRemovesTheOutput) {
  gate.release.Set();
  Signal aborted;
  graph.onEvent = [&aborted](const FakeGraph::Event& event) {
    if (event.code == EC_ERRORABORT) aborted.Set();
  };
  const HRESULT tooLarge = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  {
    FileSizeLimit limit(100'000);
    ASSERT_EQ(writer->Pause(), S_OK);
    ASSERT_EQ(Deliver(PatternBytes(OutputFile::kBlockBytes)), S_OK);
    ASSERT_EQ(Deliver(PatternBytes(OutputFile::kBlockBytes)), S_OK) << "queued; written later";
    ASSERT_TRUE(aborted.Wait());
    EXPECT_EQ(Deliver(PatternBytes(4)), tooLarge);
    EXPECT_EQ(End(), tooLarge);
  }
  EXPECT_EQ(writer->OutputResult(), tooLarge);
  ASSERT_EQ(graph.events.size(), 1u);
  EXPECT_EQ(graph.events[0].param1, tooLarge);
  EXPECT_TRUE(folder.Entries().empty());
  ASSERT_EQ(writer->Stop(), S_OK);
}

TEST_F(FileWriterTest, ItsOwnAllocatorGrantsEnoughBuffersForTheThread) {
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(pin()->MemInputPin()->GetAllocator(allocator.put()), S_OK);
  ALLOCATOR_PROPERTIES asked{1, 4096, 1, 0};
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_EQ(allocator->SetProperties(&asked, &granted), S_OK);
  EXPECT_EQ(granted.cBuffers, FileWriterFilter::kWriterBuffers);  // asked for 1
  EXPECT_EQ(granted.cbBuffer, 4096);
  asked.cBuffers = 9;
  ASSERT_EQ(allocator->SetProperties(&asked, &granted), S_OK);
  EXPECT_EQ(granted.cBuffers, 9);  // more than that stays as asked
  ComPtr<IMemAllocator> again;
  ASSERT_EQ(pin()->MemInputPin()->GetAllocator(again.put()), S_OK);
  EXPECT_EQ(again.get(), allocator.get()) << "one allocator for the connection";
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
  EXPECT_GE(sample->GetSize(), 4096);
  sample.reset();
  EXPECT_EQ(allocator->Decommit(), S_OK);
}

// --- Failures -------------------------------------------------------------------------------

TEST_F(FileWriterTest, AMissingFolderFailsPauseAndCreatesNothing) {
  const std::string path = folder / "missing/out.raw";
  ASSERT_EQ(writer->SetOutput(path.c_str(), OutputContainer::Raw, nullptr), S_OK);
  // The working file is opened in Pause, so a bad path is known before any sample is sent. The
  // writer stays stopped and OutputResult keeps the same code.
  EXPECT_EQ(writer->Pause(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(writer->OutputResult(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(writer->State(), State_Stopped);
  EXPECT_TRUE(folder.Entries().empty());
}

TEST_F(FileWriterTest, AFileInPlaceOfTheFolderFailsPause) {
  WriteBytes(folder / "plain", {1});
  const std::string path = folder / "plain/out.au";
  const WAVEFORMATEX format = PcmFormat(1, 8000, 16);
  ASSERT_EQ(writer->SetOutput(path.c_str(), OutputContainer::Au, &format), S_OK);
  // A file used as a folder gives the same code as a missing folder, and the file itself is left
  // alone.
  EXPECT_EQ(writer->Pause(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"plain"});
}

TEST_F(FileWriterTest, AFolderAtTheTargetFailsPauseAndLeavesNothing) {
  const std::string path = folder / "taken";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  ASSERT_EQ(writer->SetOutput(path.c_str(), OutputContainer::Raw, nullptr), S_OK);
  EXPECT_EQ(writer->Pause(), E_ACCESSDENIED);
  EXPECT_EQ(writer->OutputResult(), E_ACCESSDENIED);
  EXPECT_TRUE(graph.events.empty());
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"taken"});
}

TEST_F(FileWriterTest, ATargetThatCannotBeReplacedFailsTheEndAndLeavesNothing) {
  // A folder that appears at the target while the output is written.
  const std::string path = folder / "taken";
  ASSERT_EQ(writer->SetOutput(path.c_str(), OutputContainer::Raw, nullptr), S_OK);
  ASSERT_EQ(writer->Pause(), S_OK);
  ASSERT_EQ(Deliver(PatternBytes(100)), S_OK);
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  EXPECT_EQ(End(), E_ACCESSDENIED);
  EXPECT_EQ(writer->OutputResult(), E_ACCESSDENIED);
  ASSERT_EQ(graph.events.size(), 1u);
  EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
  EXPECT_EQ(graph.events[0].param1, E_ACCESSDENIED);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"taken"});
}

class FailingWriteTest : public FileWriterTest,
                         public testing::WithParamInterface<OutputContainer> {};

TEST_P(FailingWriteTest, IsReportedEverywhereAndRemovesTheOutput) {
  const WAVEFORMATEX format = PcmFormat(2, 8000, 16);
  const std::string path = folder / "out";
  ASSERT_EQ(writer->SetOutput(path.c_str(), GetParam(), &format), S_OK);
  const HRESULT tooLarge = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
  {
    // Whole blocks of the file, so that each sample's write reaches the disk with it (a
    // shorter one waits for the rest of its block).
    FileSizeLimit limit(100'000);
    ASSERT_EQ(writer->Pause(), S_OK);
    ASSERT_EQ(Deliver(PatternBytes(OutputFile::kBlockBytes)), S_OK);
    EXPECT_EQ(Deliver(PatternBytes(OutputFile::kBlockBytes)), tooLarge);
    EXPECT_EQ(Deliver(PatternBytes(4)), tooLarge) << "later samples are refused";
    EXPECT_EQ(End(), tooLarge);
  }
  EXPECT_EQ(writer->OutputResult(), tooLarge);
  ASSERT_EQ(graph.events.size(), 1u) << "one report, no completion";
  EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
  EXPECT_EQ(graph.events[0].param1, tooLarge);
  EXPECT_TRUE(folder.Entries().empty());
  ASSERT_EQ(writer->Stop(), S_OK);
  EXPECT_EQ(writer->OutputResult(), tooLarge) << "a stop does not hide the failure";
}

INSTANTIATE_TEST_SUITE_P(Containers, FailingWriteTest,
                         testing::Values(OutputContainer::Raw, OutputContainer::Aiff,
                                         OutputContainer::Au),
                         [](const auto& info) { return std::string(ContainerName(info.param)); });


// --- Flushes that meet the end of stream and later runs ---------------------------------------

// The end of stream waits for the writer's thread while a flush begins and releases the queue:
// the stream that ends is the one being flushed, and the queued sample never reached the
// output. Completing that output would put a file that lacks the sample at the target and tell
// the graph the stream is complete.
TEST_F(OverlapTest, AFlushDuringTheEndOfStreamDoesNotCompleteAnOutputItDiscardedFrom) {
  ASSERT_EQ(writer->SetOutput(target.c_str(), OutputContainer::Raw, nullptr), S_OK);
  ASSERT_EQ(writer->Pause(), S_OK);
  const std::vector<BYTE> first = PatternBytes(5000, 1);
  {
    ComPtr<IMediaSample> held = pair.Make(first);
    ComPtr<IMediaSample> queued = pair.Make(PatternBytes(6000, 2));
    ASSERT_EQ(pin()->MemInputPin()->Receive(held.get()), S_OK);
    ASSERT_TRUE(gate.entered.Wait());
    ASSERT_EQ(pin()->MemInputPin()->Receive(queued.get()), S_OK);
  }
  std::thread streaming([&] { End(); });
  FinishesInTime("the end of stream waiting for the writer's thread",
                 [] { StandinTestWaitForBlockedKernelWaits(1); });
  ASSERT_EQ(pin()->BeginFlush(), S_OK);
  gate.release.Set();
  streaming.join();
  EXPECT_TRUE(graph.events.empty()) << "no completion for a flushed stream";
  EXPECT_FALSE(ReadBytes(target) == first) << "the target lacks the discarded sample";
  ASSERT_EQ(pin()->EndFlush(), S_OK);
  const std::vector<BYTE> after = PatternBytes(3000, 3);
  ASSERT_EQ(Deliver(after), S_OK);
  ASSERT_EQ(End(), S_OK);
  EXPECT_EQ(ReadBytes(target), after);
  EXPECT_EQ(EventCodes(), std::vector<LONG>{EC_COMPLETE});
}

}  // namespace
