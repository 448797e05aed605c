// One conversion through the graph API, in this process: the WAV source, the real module's
// wrapper (made by its class factory, or by class once registered) and the file writer in a
// stand-in filter graph. The output is checked byte for byte against the input with each
// sample's bytes reversed; the containers' headers field by field; a seek range against the
// frames it names; failures by fault injection, each leaving nothing behind.
#include "host/conversion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <csignal>
#include <string>
#include <vector>

#include "host/output_place.h"
#include "host/wrapper_maker.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/result_codes.h"
#include "standin/test_control.h"
#include "tests/host/container_checks.h"
#include "tests/host/convert_harness.h"
#include "tests/host/wav_maker.h"
#include "tests/standin/registry_helpers.h"
#include "tests/support/failing_new.h"

// Failures name the container, not its number.
void PrintTo(OutputContainer container, std::ostream* out) { *out << TraitsOf(container).label; }

namespace {

// Known to this test only as a client knows the filter.
constexpr CLSID kWrapper = MakeGuid("5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5");

// The fixture for single conversions. A test writes the input, builds a request with Request and
// runs it with Convert, then looks at the outcome, the folder and what the observer recorded. A
// test that needs a particular wrapper, or injects a fault, sets maker first; otherwise Convert
// prepares one from the module file.
class ConversionTest : public testing::Test {
 protected:
  ConversionTest() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~ConversionTest() override {
    // The maker goes while COM is still initialised on this thread. As a member it would otherwise
    // be destroyed after this body, and so after CoUninitialize.
    maker.reset();
    CoUninitialize();
    // Closes the registry's file, which COM activation opened, before the test main counts
    // the open descriptors.
    StandinTestUseRegistryFile(nullptr);
  }

  // The wrapper from the module file, as when it is not registered.
  void UseTheModule() {
    // Tests that inject faults call this themselves before arming the fault. Left to Convert, the
    // preparation would run with the fault armed and could fail in place of the conversion.
    maker = std::make_unique<WrapperMaker>();
    std::string problem;
    ASSERT_EQ(maker->Prepare(VELMORA_MODULE_FILE, "", &problem), S_OK) << problem;
  }

  ConversionOutcome Convert(const ConversionRequest& request) {
    // A maker the test has already set is kept, so a test can choose how the wrapper is made.
    if (!maker) UseTheModule();
    // The Conversion is a temporary, destroyed before this function returns. What the tests find
    // in the folder afterwards is therefore what remains once its objects are gone.
    return Conversion(request, maker.get(), &interruption, &observer).Run();
  }

  // Leaves the range and the timeout at their defaults; tests that need others set them on the
  // returned request.
  ConversionRequest Request(OutputContainer container, const std::string& name) {
    ConversionRequest request;
    request.input = input;
    request.output = folder / name;
    request.container = container;
    return request;
  }

  TestFolder folder;
  // Initialised from folder, so it must stay declared after it.
  const std::string input = folder / "in.wav";
  // A pointer, so that it can stay empty until a test chooses and can be destroyed at a set
  // moment, as the destructor and the unloading test need.
  std::unique_ptr<WrapperMaker> maker;
  std::atomic<int> interruption{0};
  RecordingObserver observer;
};

// --- Samples --------------------------------------------------------------------------------

struct Layout {
  const char* name;
  WORD bits;
  WORD channels;
  DWORD rate;
  std::size_t frames;
};

// googletest finds this by the argument's type and names the row in a failure; without it, the row
// would be printed as raw bytes.
void PrintTo(const Layout& row, std::ostream* out) { *out << row.name; }

// Odd frame counts, odd byte counts, one frame alone, and runs over many buffers.
const Layout kLayouts[] = {
    {.name = "Mono8OddLength", .bits = 8, .channels = 1, .rate = 8000, .frames = 4411},
    {.name = "Stereo8OneFrame", .bits = 8, .channels = 2, .rate = 22050, .frames = 1},
    {.name = "Mono16OneSample", .bits = 16, .channels = 1, .rate = 44100, .frames = 1},
    {.name = "Stereo16", .bits = 16, .channels = 2, .rate = 44100, .frames = 22051},
    {.name = "SixChannels16", .bits = 16, .channels = 6, .rate = 48000, .frames = 7919},
    {.name = "Mono24ThreeFrames", .bits = 24, .channels = 1, .rate = 8000, .frames = 3},
    {.name = "Stereo24", .bits = 24, .channels = 2, .rate = 96000, .frames = 17641},
    {.name = "FiveChannels24", .bits = 24, .channels = 5, .rate = 11025, .frames = 4409},
    {.name = "Mono32", .bits = 32, .channels = 1, .rate = 16000, .frames = 9973},
    {.name = "Stereo32SevenFrames", .bits = 32, .channels = 2, .rate = 44100, .frames = 7},
    {.name = "SevenChannels32", .bits = 32, .channels = 7, .rate = 32000, .frames = 4097},
};

class SampleTest : public ConversionTest, public testing::WithParamInterface<Layout> {};

TEST_P(SampleTest, RawOutputIsEverySampleWithItsBytesReversed) {
  const Layout& row = GetParam();
  const WAVEFORMATEX format = PcmFormat(row.channels, row.rate, row.bits);
  // The pattern differs from byte to byte position only as PatternBytes makes it, so the same
  // vector serves as input here and as the base of the expected output below.
  const std::vector<BYTE> data = PatternBytes(row.frames * format.nBlockAlign, row.bits);
  WriteBytes(input, PlainWav(format, data));
  const ConversionRequest request = Request(OutputContainer::Raw, "out.raw");
  const ConversionOutcome outcome = Convert(request);
  ASSERT_EQ(outcome.exitCode, kConvertDone) << outcome.problem;
  // The reversal is within a sample, not within a frame: the 24-bit sample 01 02 03 becomes 03 02
  // 01, and its channel keeps its place. Samples of 8 bits have one byte and come out as they went
  // in.
  EXPECT_EQ(ReadBytes(request.output), EachSampleReversed(data, row.bits));
  // Nothing but the input and the finished output: no working file stays behind.
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"in.wav", "out.raw"}));
  // back() on an empty vector is undefined, so the test stops here if no progress was reported.
  ASSERT_FALSE(observer.progress().empty());
  EXPECT_EQ(observer.progress().back(), 1.0);
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, SampleTest, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Containers -----------------------------------------------------------------------------

struct ContainerCase {
  const char* name;
  OutputContainer container;
  WORD bits;
  WORD channels;
  DWORD rate;
  std::size_t frames;
};

void PrintTo(const ContainerCase& row, std::ostream* out) { *out << row.name; }

const ContainerCase kContainers[] = {
    {"Aiff8Mono", OutputContainer::Aiff, 8, 1, 8000, 3001},
    {"Aiff16Stereo", OutputContainer::Aiff, 16, 2, 44100, 4410},
    {"Aiff24ThreeChannels", OutputContainer::Aiff, 24, 3, 96000, 1001},
    {"Aiff32SixChannels", OutputContainer::Aiff, 32, 6, 22050, 2205},
    {"Au8Stereo", OutputContainer::Au, 8, 2, 11025, 1103},
    {"Au16Mono", OutputContainer::Au, 16, 1, 16000, 1601},
    {"Au24Stereo", OutputContainer::Au, 24, 2, 48000, 4801},
    {"Au32FiveChannels", OutputContainer::Au, 32, 5, 32000, 3199},
};

class ContainerTest : public ConversionTest, public testing::WithParamInterface<ContainerCase> {};

TEST_P(ContainerTest, HeaderFieldsDescribeTheAudioAndTheReversedSamplesFollow) {
  const ContainerCase& row = GetParam();
  const WAVEFORMATEX format = PcmFormat(row.channels, row.rate, row.bits);
  const std::vector<BYTE> data = PatternBytes(row.frames * format.nBlockAlign, row.bits);
  WriteBytes(input, PlainWav(format, data));
  const ConversionRequest request = Request(row.container, "out.container");
  const ConversionOutcome outcome = Convert(request);
  ASSERT_EQ(outcome.exitCode, kConvertDone) << outcome.problem;

  // Big-endian samples; 8-bit ones signed as both containers keep them.
  const std::vector<BYTE> reversed = EachSampleReversed(data, row.bits);
  const std::vector<BYTE> stored = row.bits == 8 ? SignedEightBit(reversed) : reversed;
  ExpectContainerFile(row.container, ReadBytes(request.output),
                      {row.channels, row.rate, row.bits, row.frames}, stored);
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerTest, testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Ranges ---------------------------------------------------------------------------------

MediaPosition Time(REFERENCE_TIME units) { return {MediaPosition::Unit::kTime, units}; }
MediaPosition Samples(LONGLONG frames) { return {MediaPosition::Unit::kFrames, frames}; }
const MediaPosition kNone{};

struct RangeCase {
  const char* name;
  MediaPosition start;  // kNone: not given
  MediaPosition stop;
  // A position becomes a frame by dividing by 1,250 and rounding up. In BetweenFrames, 1,251 gives
  // frame 2 and 3,751 gives frame 4, so the output is frames 2 and 3. A stop past the end is cut
  // to the 10,000 frames there are.
  std::size_t firstFrame;  // the frames the output must hold: [firstFrame, endFrame)
  std::size_t endFrame;
};

void PrintTo(const RangeCase& row, std::ostream* out) { *out << row.name; }

// 8000 frames a second: a frame every 1,250 units; 10,000 frames in the file. A time names the
// nearest frame, one halfway between two frames the later, as sox's trim picks.
const RangeCase kRanges[] = {
    {"StartOnly", Time(5'000'000), kNone, 4000, 10000},
    {"StopOnly", kNone, Time(2'500'000), 0, 2000},
    {"Both", Time(1'000'000), Time(2'000'000), 800, 1600},
    {"JustPastAFrame", Time(1'251), Time(3'751), 1, 3},      // 1.0008 and 3.0008 frames
    {"HalfwayNamesTheLater", Time(625), Time(1'875), 1, 2},  // 0.5 and 1.5 frames
    {"JustBelowHalfway", Time(624), Time(1'874), 0, 1},      // 0.4992 and 1.4992 frames
    {"SampleCounts", Samples(7), Samples(11), 7, 11},
    {"ATimeAndASampleCount", Time(1'250), Samples(3), 1, 3},
    {"OneFrame", Time(12'500'000 - 1'250), kNone, 9999, 10000},
    {"LastSample", Samples(9999), kNone, 9999, 10000},
    {"StopPastTheEnd", Time(12'000'000), Time(900'000'000), 9600, 10000},
    {"StartAtZero", Time(0), kNone, 0, 10000},
};

class RangeTest : public ConversionTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, TheOutputHoldsExactlyTheFramesOfTheRange) {
  const RangeCase& row = GetParam();
  const WAVEFORMATEX format = PcmFormat(2, 8000, 24);  // 6 bytes a frame
  const std::vector<BYTE> data = PatternBytes(10000 * 6, 3);
  WriteBytes(input, PlainWav(format, data));
  ConversionRequest request = Request(OutputContainer::Raw, "range.raw");
  // A row's -1 goes into the request as it is, which is how a request says that this end of the
  // range is not given.
  request.start = row.start;
  request.stop = row.stop;
  const ConversionOutcome outcome = Convert(request);
  ASSERT_EQ(outcome.exitCode, kConvertDone) << outcome.problem;
  // Frame numbers become byte offsets at 6 bytes a frame: the row Both expects bytes 4800 up to
  // 9600 of the data.
  const std::vector<BYTE> range(data.begin() + 6 * row.firstFrame, data.begin() + 6 * row.endFrame);
  EXPECT_EQ(ReadBytes(request.output), EachSampleReversed(range, 24));
}

INSTANTIATE_TEST_SUITE_P(Ranges, RangeTest, testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConversionTest, AStartAtOrPastTheEndIsRefusedAndWritesNothing) {
  WriteBytes(input, PlainWav(PcmFormat(1, 8000, 16), PatternBytes(2 * 8000)));  // one second
  // One second, and the frame nearest to a second and a half unit after it; the sample past
  // the last.
  for (const MediaPosition start : {Time(10'000'000), Time(10'000'001), Samples(8000)}) {
    ConversionRequest request = Request(OutputContainer::Aiff, "out.aiff");
    request.start = start;
    const ConversionOutcome outcome = Convert(request);
    EXPECT_EQ(outcome.exitCode, kConvertUsage) << PositionText(start);
    EXPECT_EQ(outcome.problem, input + ": --start " + PositionText(start) +
                                   " is not before the end of the audio (1.000 s)");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.wav"});
  }
}

// --- What the conversion says ---------------------------------------------------------------

TEST_F(ConversionTest, ATruncatedDataChunkConvertsWhatIsThereWithAWarning) {
  const WAVEFORMATEX format = PcmFormat(2, 8000, 16);
  // 12003 bytes: 3000 whole frames of 4 bytes, and 3 bytes that make no frame.
  const std::vector<BYTE> present = PatternBytes(4 * 3000 + 3);  // and a part of a frame
  // The third value is the size the chunk's header claims, 32000 bytes, in place of the 12003 that
  // follow it.
  WriteBytes(input,
             RiffFile({{"fmt ", FormatChunkBody(format)}, {"data", present, 4 * 8000, false}}));
  const ConversionRequest request = Request(OutputContainer::Raw, "out.raw");
  const ConversionOutcome outcome = Convert(request);
  ASSERT_EQ(outcome.exitCode, kConvertDone) << outcome.problem;
  // The 3 odd bytes are dropped, so the output ends on a frame boundary.
  EXPECT_EQ(ReadBytes(request.output),
            EachSampleReversed({present.begin(), present.begin() + 4 * 3000}, 16));
  // Compared as a whole list: the shortfall is told once, and the exit code stays kConvertDone.
  EXPECT_EQ(observer.warnings(),
            std::vector<std::string>{input + ": warning: the data chunk claims 32000 bytes, the "
                                             "file holds 12000 bytes of whole frames; converting "
                                             "those"});
}

TEST_F(ConversionTest, NotesTellWhatIsConvertedAndWhatWasWritten) {
  WriteBytes(input, PlainWav(PcmFormat(2, 44100, 16), PatternBytes(4 * 44100)));
  ConversionRequest request = Request(OutputContainer::Aiff, "out.aiff");
  request.start = Time(2'500'000);
  const ConversionOutcome outcome = Convert(request);
  ASSERT_EQ(outcome.exitCode, kConvertDone) << outcome.problem;
  EXPECT_EQ(
      observer.notes(),
      (std::vector<std::string>{"converting " + input + " -> " + request.output +
                                    " (AIFF; 16-bit PCM, 2 channels, 44100 Hz; 0.750 s of 1.000 s; "
                                    "time-out 60.000 s)",
                                request.output + ": written"}));
  const std::vector<double> progress = observer.progress();
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 1.0);
}

TEST_F(ConversionTest, AnInterruptionBeforeTheStartWritesNothing) {
  WriteBytes(input, PlainWav(PcmFormat(2, 44100, 16), PatternBytes(4 * 4410)));
  // Set before Run, so the conversion must notice it without any streaming. SIGINT is 2, which
  // makes the exit code 130.
  interruption = SIGINT;
  const ConversionOutcome outcome = Convert(Request(OutputContainer::Raw, "out.raw"));
  EXPECT_EQ(outcome.exitCode, 128 + SIGINT);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.wav"});
}

// A signal that the conversion notices once the output is complete, but before it has seen
// the end of the stream, leaves the conversion a success. The interleaving is forced: the input
// is a FIFO whose writer holds its last bytes back, so the wait for completion times out; the
// observer's progress call in that wait (the second) lets them go, waits until the output is in
// place, and only then sets the interruption, which the conversion looks at next.
TEST_F(ConversionTest, AnInterruptionThatFindsTheOutputCompleteLeavesASuccess) {
  const WAVEFORMATEX format = PcmFormat(2, 8000, 16);
  const std::vector<BYTE> data = PatternBytes(4 * 800);
  ASSERT_EQ(mkfifo(input.c_str(), 0644), 0);
  FifoWriter writer(input, PlainWav(format, data), false, 4);
  const ConversionRequest request = Request(OutputContainer::Au, "out.au");

  class CompletingObserver final : public ConversionObserver {
   public:
    CompletingObserver(FifoWriter* writer, const std::string& output, std::atomic<int>* interruption)
        : writer(writer), output(output), interruption(interruption) {}
    void Note(const std::string&) override {}
    void Warning(const std::string&) override {}
    void Progress(double) override {
      if (++calls != 2) return;
      writer->Release();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (access(output.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      *interruption = SIGTERM;
    }
    int calls = 0;

   private:
    FifoWriter* const writer;
    const std::string output;
    std::atomic<int>* const interruption;
  } completing(&writer, request.output, &interruption);

  UseTheModule();
  const ConversionOutcome outcome =
      Conversion(request, maker.get(), &interruption, &completing).Run();
  EXPECT_EQ(outcome.exitCode, kConvertDone) << outcome.problem;
  // The start, the one in the wait that let the output complete, and the end.
  EXPECT_EQ(completing.calls, 3);
  EXPECT_EQ(ReadWithLibsndfile(request.output).frames, 800);
}

TEST_F(ConversionTest, AnExistingOutputIsReplacedOnlyByACompleteOne) {
  WriteBytes(input, PlainWav(PcmFormat(1, 8000, 16), PatternBytes(2 * 800)));
  const ConversionRequest request = Request(OutputContainer::Au, "out.au");
  // Three bytes that are no AU file, so an old file left in place cannot be mistaken for new
  // output.
  WriteBytes(request.output, {1, 2, 3});
  UseTheModule();
  // Fails once the writer has its settings: the old file stays as it was.
  StandinTestFailCreateInstance(CLSID_SeekingPassThru, E_OUTOFMEMORY);
  EXPECT_EQ(Convert(request).exitCode, kConvertFailed);
  // The second conversion needs the object that the first was denied.
  StandinTestClearFailures();
  EXPECT_EQ(ReadBytes(request.output), (std::vector<BYTE>{1, 2, 3}));
  ASSERT_EQ(Convert(request).exitCode, kConvertDone);
  // Read by libsndfile, a reader independent of the code under test, which must accept the file
  // and find all 800 frames.
  EXPECT_EQ(ReadWithLibsndfile(request.output).frames, 800);
}

// --- The automatic time-out -----------------------------------------------------------------

// Without --timeout a conversion is given one only where both ends go at the machine's speed:
// a file read into a file, a regular file or a block device. An output that its reader paces
// (a pipe into a player, a FIFO, a socket, a device) and a stream input get none: a minute
// and a second per 8 MiB would cut off a player's stream after a minute.
TEST(AutomaticTimeout, OnlyWhereBothEndsGoAtTheMachinesSpeed) {
  TestFolder folder;
  WriteBytes(folder / "existing.raw", {1, 2, 3});
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0644), 0);
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", (folder / "socket").c_str());
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // A private twin of the null device; only root may make one.
  const bool device = mknod((folder / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const int regular = open((folder / "opened.raw").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(regular, 0);
  const std::string pipeWriter = "/dev/fd/" + std::to_string(pipeEnds[1]);
  const std::string regularFile = "/dev/fd/" + std::to_string(regular);

  constexpr LONGLONG kBytes = 16 << 20;  // 16 MiB of audio: a minute and two seconds
  struct Case {
    std::string output;
    bool streamInput;
    DWORD expectedMs;
  };
  std::vector<Case> cases = {
      {folder / "new.raw", false, 62'000},       // a new file
      {folder / "existing.raw", false, 62'000},  // a file replaced
      {regularFile, false, 62'000},              // a descriptor of a regular file (> out.raw)
      {pipeWriter, false, 0},                    // a pipe (| play): its reader sets the pace
      {folder / "fifo", false, 0},               // a FIFO, likewise
      {folder / "socket", false, 0},             // a socket, likewise
      {folder / "new.raw", true, 0},             // a stream input comes as it is made
  };
  if (device) cases.push_back({folder / "null", false, 0});  // a character device
  for (const Case& c : cases) {
    OutputPlace place;
    ASSERT_EQ(FindOutputPlace(c.output, &place), S_OK) << c.output;
    EXPECT_EQ(AutomaticTimeoutMs(c.streamInput, place, kBytes), c.expectedMs)
        << c.output << (c.streamInput ? " from a stream" : "");
  }
  close(regular);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  close(listening);
}

// --- Failures by fault injection ------------------------------------------------------------

struct InjectedFailure {
  const char* name;
  CLSID clsid;
};

void PrintTo(const InjectedFailure& row, std::ostream* out) { *out << row.name; }

class ObjectFailureTest : public ConversionTest,
                          public testing::WithParamInterface<InjectedFailure> {};

// Each row makes the creation of one class fail while the graph is in use. The code must reach the
// outcome unchanged, and the text must give both its name and its number.
TEST_P(ObjectFailureTest, FailsTheConversionWithTheCodeAndLeavesNothing) {
  WriteBytes(input, PlainWav(PcmFormat(2, 44100, 16), PatternBytes(4 * 4410)));
  UseTheModule();
  StandinTestFailCreateInstance(GetParam().clsid, E_OUTOFMEMORY);
  const ConversionOutcome outcome = Convert(Request(OutputContainer::Aiff, "out.aiff"));
  // Disarmed before the checks, so that a failed one cannot leave the fault set for a later test.
  StandinTestClearFailures();
  EXPECT_EQ(outcome.exitCode, kConvertFailed);
  EXPECT_EQ(outcome.result, E_OUTOFMEMORY);
  EXPECT_TRUE(Contains(outcome.problem, "E_OUTOFMEMORY (0x8007000E)")) << outcome.problem;
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.wav"});
}

INSTANTIATE_TEST_SUITE_P(Objects, ObjectFailureTest,
                         testing::Values(InjectedFailure{"SeekingPassThru", CLSID_SeekingPassThru},
                                         InjectedFailure{"SystemClock", CLSID_SystemClock}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every task allocation of a conversion failing in turn: each run either succeeds with the
// right output or fails with a code and leaves nothing; none hangs or leaks (the test main
// counts the task memory after the test).
TEST_F(ConversionTest, EachFailingTaskAllocationFailsCleanlyOrIsSurvived) {
  const WAVEFORMATEX format = PcmFormat(2, 8000, 16);
  const std::vector<BYTE> data = PatternBytes(4 * 2000);
  WriteBytes(input, PlainWav(format, data));
  // Prepared once, before the loop, so that the maker's own preparation is not among the
  // allocations that fail.
  UseTheModule();
  int failures = 0;
  for (LONG nth = 1; nth <= 80; ++nth) {
    ConversionRequest request = Request(OutputContainer::Aiff, "out.aiff");
    request.timeoutMs = 20'000;  // a hang would be a fault: it fails the test, not the run
    // Armed anew for each run, and disarmed with 0 straight after it, so that reading the output
    // and building messages are not affected.
    StandinTestFailTaskAllocation(nth);
    const ConversionOutcome outcome = Convert(request);
    StandinTestFailTaskAllocation(0);
    if (outcome.exitCode == kConvertDone) {
      EXPECT_EQ(ReadWithLibsndfile(request.output).frames, 2000) << nth;
      // Removed so that both branches end with the input alone in the folder, and the next round
      // cannot find an old output.
      std::remove(request.output.c_str());
    } else {
      ++failures;
      EXPECT_NE(outcome.result, VFW_E_TIMEOUT) << nth << ": " << outcome.problem;
      // A conversion that reports failure must also carry the code of what failed.
      EXPECT_NE(outcome.result, S_OK) << nth;
      // No memory is not a format the wrapper refuses.
      EXPECT_NE(outcome.exitCode, kConvertFormatRefused) << nth << ": " << outcome.problem;
    }
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.wav"}) << nth;
  }
  // Without this the test would pass even if the injection reached nothing and all 80 runs
  // succeeded.
  EXPECT_GT(failures, 0);
}

// The same sweep as above for C++ allocations made with nothrow new, where a failure shows as a
// null pointer to be checked and not as an exception.
TEST_F(ConversionTest, EachFailingAllocationOfAFilterFailsCleanly) {
  SKIP_UNLESS_NOTHROW_NEW_FAILURES_REACH_THE_STANDIN();
  WriteBytes(input, PlainWav(PcmFormat(2, 8000, 16), PatternBytes(4 * 2000)));
  UseTheModule();
  int failures = 0;
  for (int nth = 1; nth <= 60; ++nth) {
    ConversionRequest request = Request(OutputContainer::Raw, "out.raw");
    request.timeoutMs = 20'000;
    FailNthNothrowNew(nth);
    const ConversionOutcome outcome = Convert(request);
    FailNthNothrowNew(0);
    if (outcome.exitCode == kConvertDone) {
      // Raw output has no header, so the size alone shows that no frame was lost: 2000 frames of 4
      // bytes.
      EXPECT_EQ(ReadBytes(request.output).size(), 4u * 2000) << nth;
      std::remove(request.output.c_str());
    } else {
      ++failures;
      EXPECT_NE(outcome.result, VFW_E_TIMEOUT) << nth << ": " << outcome.problem;
      EXPECT_NE(outcome.exitCode, kConvertFormatRefused) << nth << ": " << outcome.problem;
    }
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.wav"}) << nth;
  }
  EXPECT_GT(failures, 0);
}

// --- How the wrapper is made ----------------------------------------------------------------

TEST_F(ConversionTest, ARegisteredWrapperIsMadeByClassAndItsModuleUnloadedAtTheEnd) {
  RegisterServer(kWrapper, VELMORA_MODULE_FILE);
  WriteBytes(input, PlainWav(PcmFormat(2, 44100, 16), PatternBytes(4 * 441)));
  maker = std::make_unique<WrapperMaker>();
  std::string problem;
  ASSERT_EQ(maker->Prepare("", folder.path(), &problem), S_OK) << problem;
  EXPECT_EQ(maker->Chosen(), WrapperMaker::Way::kActivation);
  EXPECT_TRUE(Contains(maker->Description(), "COM activation, from " VELMORA_MODULE_FILE))
      << maker->Description();
  EXPECT_EQ(StandinTestLoadedModules(), 1);
  // The class is looked up once, by Prepare: a conversion makes no registry call (the
  // countdown, set beyond reach, stays where it was).
  StandinTestFailRegistryCall(1000, ERROR_REGISTRY_IO_FAILED);
  for (const char* name : {"out.raw", "out2.raw", "out3.raw"})
    ASSERT_EQ(Convert(Request(OutputContainer::Raw, name)).exitCode, kConvertDone) << name;
  EXPECT_EQ(StandinTestRegistryCallCountdown(), 1000);
  StandinTestClearFailures();
  maker.reset();
  EXPECT_EQ(StandinTestLoadedModules(), 0);
}

TEST_F(ConversionTest, AWrapperThatCannotBeMadeForAConversionIsExitCodeSix) {
  RegisterServer(kWrapper, VELMORA_MODULE_FILE);
  WriteBytes(input, PlainWav(PcmFormat(2, 8000, 16), PatternBytes(4 * 80)));
  maker = std::make_unique<WrapperMaker>();
  std::string problem;
  ASSERT_EQ(maker->Prepare("", folder.path(), &problem), S_OK) << problem;
  // Made once for the choice; the conversion's own wrapper then fails.
  StandinTestFailCreateInstance(kWrapper, E_OUTOFMEMORY);
  const ConversionOutcome outcome = Convert(Request(OutputContainer::Raw, "out.raw"));
  StandinTestClearFailures();
  EXPECT_EQ(outcome.exitCode, kConvertNoWrapper);
  EXPECT_EQ(outcome.problem,
            input + ": cannot create the PCM wrapper: E_OUTOFMEMORY (0x8007000E)");
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.wav"});
}

TEST_F(ConversionTest, WithoutRegistrationTheModuleBesideTheProgramMakesTheWrapper) {
  TestFolder bin;
  // A link puts the module into an otherwise empty folder under the file name the maker looks for
  // beside the program.
  ASSERT_EQ(symlink(VELMORA_MODULE_FILE, (bin / "velmora_pcm_wrapper.so").c_str()), 0);
  maker = std::make_unique<WrapperMaker>();
  std::string problem;
  ASSERT_EQ(maker->Prepare("", bin.path(), &problem), S_OK) << problem;
  EXPECT_EQ(maker->Chosen(), WrapperMaker::Way::kModule);
  EXPECT_TRUE(Contains(maker->Description(), "the module beside the program"));
  EXPECT_EQ(StandinTestLoadedModules(), 0);  // loaded here, not by COM activation
  WriteBytes(input, PlainWav(PcmFormat(1, 8000, 32), PatternBytes(4 * 80)));
  ASSERT_EQ(Convert(Request(OutputContainer::Au, "out.au")).exitCode, kConvertDone);
}

struct MakerFailure {
  const char* name;
  // Sets up the failure before Prepare runs. A plain function pointer, so the lambdas in the table
  // cannot capture; they get the test's folder as an argument.
  void (*arrange)(const TestFolder& folder);
  const char* module;  // for --module; empty: none given
  HRESULT expected;
  // Only a part of the message, as the rest may hold paths that change from run to run.
  const char* problemPart;
};

void PrintTo(const MakerFailure& row, std::ostream* out) { *out << row.name; }

const MakerFailure kMakerFailures[] = {
    {"NotRegisteredAndNoModuleBeside", [](const TestFolder&) {}, "",
     HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
     "the PCM wrapper is not registered and no velmora_pcm_wrapper.so lies beside the program"},
    {"AGivenModuleThatIsMissing", [](const TestFolder&) {}, "/nonexistent/wrapper.so",
     HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "cannot load the module /nonexistent/wrapper.so"},
    {"AGivenModuleWithoutTheExport", [](const TestFolder&) {}, VELMORA_FIXTURE_WITHOUT_EXPORTS,
     HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "has no DllGetClassObject"},
    {"RegisteredWithAMissingModule",
     [](const TestFolder& f) { RegisterServer(kWrapper, f / "gone.so"); }, "",
     HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "the PCM wrapper is registered (module "},
    {"RegisteredButFailingToCreate",
     [](const TestFolder&) {
       // Both are needed: without the registration Prepare would report a class that is not
       // registered and would not get as far as creating it.
       RegisterServer(kWrapper, VELMORA_MODULE_FILE);
       StandinTestFailCreateInstance(kWrapper, E_OUTOFMEMORY);
     },
     "", E_OUTOFMEMORY, "but cannot be created: E_OUTOFMEMORY (0x8007000E)"},
    {"RegistryUnreadable", [](const TestFolder&) { StandinTestFailRegistryCall(1, ERROR_BADDB); },
     "", REGDB_E_READREGDB, "cannot read the registry (VELMORA_REGISTRY="},
};

class MakerFailureTest : public ConversionTest, public testing::WithParamInterface<MakerFailure> {};

TEST_P(MakerFailureTest, IsReportedAndMakesNothing) {
  const MakerFailure& row = GetParam();
  row.arrange(folder);
  // A maker of its own: the fixture's stays empty, and this one is destroyed at the end of the
  // test body, before the fixture's CoUninitialize.
  WrapperMaker failing;
  std::string problem;
  EXPECT_EQ(failing.Prepare(row.module, folder.path(), &problem), row.expected);
  // Cleared before Make is called, so that the E_UNEXPECTED below comes from a maker that was not
  // prepared, not from the injected fault.
  StandinTestClearFailures();
  EXPECT_TRUE(Contains(problem, row.problemPart)) << problem;
  EXPECT_EQ(failing.Chosen(), WrapperMaker::Way::kNone);
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(failing.Make(filter.put()), E_UNEXPECTED);
}

INSTANTIATE_TEST_SUITE_P(Makers, MakerFailureTest, testing::ValuesIn(kMakerFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
