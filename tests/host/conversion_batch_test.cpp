// Several conversions at once (RunConversions) through the graph API, and the console that
// reports them: its lines and its progress line, written to a file instead of a terminal.
#include "host/conversion_batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "host/output_place.h"
#include "host/progress_console.h"
#include "platform/com_runtime.h"
#include "tests/host/convert_harness.h"
#include "tests/host/wav_maker.h"

namespace {

// What a console wrote, read back from its file.
class ConsoleFile {
 public:
  // std::tmpfile gives a file that is removed when it is closed, so the destructor leaves nothing
  // on disk. The console under test writes to the same stream that Contents reads.
  ConsoleFile() : file_(std::tmpfile()) {}
  ~ConsoleFile() { std::fclose(file_); }
  // A copy would close the same stream a second time.
  ConsoleFile(const ConsoleFile&) = delete;
  ConsoleFile& operator=(const ConsoleFile&) = delete;
  std::FILE* get() const { return file_; }
  std::string Contents() const {
    // The console's last text may still be in the stream's buffer, and C requires a flush or a
    // seek between writing and reading a stream. Reading to the end leaves the position there, so
    // a test may call this again, or write more, afterwards.
    std::fflush(file_);
    std::string text;
    std::rewind(file_);
    // c is an int so that a byte of 0xFF is not taken for EOF.
    for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

 private:
  std::FILE* file_;
};

class BatchTest : public testing::Test {
 protected:
  BatchTest() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::string problem;
    // EXPECT rather than ASSERT: a fatal assertion returns from its function, which googletest
    // does not allow in a constructor.
    EXPECT_EQ(maker.Prepare(VELMORA_MODULE_FILE, "", &problem), S_OK) << problem;
  }
  ~BatchTest() override { CoUninitialize(); }

  // An input of its own data, returned with its request.
  ConversionRequest Input(const std::string& name, WORD bits, std::size_t frames,
                          std::vector<BYTE>* data) {
    // The caller gets the bytes through data and works out the expected output from them. For 24
    // bits a frame is 2 * 3 = 6 bytes, so 3501 frames make 21006 bytes.
    const WAVEFORMATEX format = PcmFormat(2, 22050, bits);
    *data = PatternBytes(frames * format.nBlockAlign, static_cast<std::uint32_t>(frames));
    ConversionRequest request;
    request.input = folder / (name + ".wav");
    request.output = OutputPathIn(outputs.path(), request.input, OutputContainer::Raw);
    WriteBytes(request.input, PlainWav(format, *data));
    return request;
  }

  // Inputs and outputs have a folder each, so outputs.Entries() lists nothing but what the
  // conversions wrote.
  TestFolder folder;
  TestFolder outputs;
  WrapperMaker maker;
  // Zero means no interruption; otherwise the number of the signal that asked for one.
  std::atomic<int> interruption{0};
  // Declared before console, which takes its stream: members are constructed in this order and
  // destroyed in reverse, so the file outlives the console.
  ConsoleFile consoleFile;
  ProgressConsole console{consoleFile.get(), false, false, false};
};

TEST_F(BatchTest, ConvertsEveryInputInParallelAndReportsTheFirstFailureInOrder) {
  std::vector<ConversionRequest> requests;
  // Sized at once and not resized later, so the pointers &data[i] handed to Input stay valid.
  std::vector<std::vector<BYTE>> data(6);
  const WORD bits[] = {16, 24, 32, 8, 16, 24};
  for (std::size_t i = 0; i < 6; ++i)
    requests.push_back(Input("in" + std::to_string(i), bits[i], 3001 + 500 * i, &data[i]));
  // The fourth is not a WAV file, the fifth does not exist.
  WriteBytes(requests[3].input, {'n', 'o', 'p', 'e'});
  requests[4].input = folder / "missing.wav";

  const BatchOutcome batch = RunConversions(requests, 3, &maker, &interruption, &console);
  // The batch takes the code of the first failure in the order of the requests, not in the order
  // of time: request 3 (refused) counts before request 4 (unreadable), whichever ended first.
  EXPECT_EQ(batch.exitCode, kConvertFormatRefused);
  ASSERT_EQ(batch.outcomes.size(), 6u);
  for (std::size_t i : {0u, 1u, 2u, 5u}) {
    EXPECT_EQ(batch.outcomes[i].exitCode, kConvertDone) << i;
    EXPECT_EQ(ReadBytes(requests[i].output), EachSampleReversed(data[i], bits[i])) << i;
  }
  EXPECT_EQ(batch.outcomes[3].exitCode, kConvertFormatRefused);
  EXPECT_EQ(batch.outcomes[4].exitCode, kConvertInputUnreadable);
  // Neither failed request leaves a file, not even an empty in3.raw or in4.raw.
  EXPECT_EQ(outputs.Entries(),
            (std::vector<std::string>{"in0.raw", "in1.raw", "in2.raw", "in5.raw"}));
  // One line for each failure, in whatever order they happened.
  const std::vector<std::string> lines = Lines(consoleFile.Contents());
  // Conversions that succeed add no line, since this console is not verbose.
  EXPECT_EQ(lines.size(), 2u) << consoleFile.Contents();
  for (std::size_t i : {3u, 4u}) {
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "velmora-convert: " + batch.outcomes[i].problem),
        lines.end());
  }
}

TEST_F(BatchTest, AnOutputThatIsAlsoAnEarlierInputsOutputIsRefused) {
  std::vector<BYTE> first;
  std::vector<BYTE> second;
  std::vector<ConversionRequest> requests{Input("same", 16, 2000, &first)};
  ConversionRequest other = Input("other", 16, 1000, &second);
  // The text differs from the first request's path, so comparing the strings would miss the clash.
  // The two must be recognised as one file.
  other.output = outputs.path() + "/./same.raw";  // another name of the same file
  requests.push_back(other);

  const BatchOutcome batch = RunConversions(requests, 2, &maker, &interruption, &console);
  EXPECT_EQ(batch.exitCode, kConvertOutputUnwritable);
  EXPECT_EQ(batch.outcomes[0].exitCode, kConvertDone);
  EXPECT_EQ(batch.outcomes[1].exitCode, kConvertOutputUnwritable);
  // The message names the output as this request spelled it, then the earlier input that already
  // has that output.
  EXPECT_EQ(batch.outcomes[1].problem, other.output + ": is also the output of " +
                                           requests[0].input + "; " + other.input +
                                           " not converted");
  // The refused request has not touched the file: it holds the first input's samples.
  EXPECT_EQ(ReadBytes(requests[0].output), EachSampleReversed(first, 16));
}

TEST_F(BatchTest, AnInterruptionStartsNoConversionAndIsTheExitCode) {
  std::vector<BYTE> data;
  const std::vector<ConversionRequest> requests{Input("a", 16, 100, &data),
                                                Input("b", 16, 100, &data)};
  // Set before the batch starts, so no conversion may begin. SIGTERM is 15, which makes the exit
  // code 143, as a shell reports a program ended by that signal.
  interruption = SIGTERM;
  const BatchOutcome batch = RunConversions(requests, 2, &maker, &interruption, &console);
  EXPECT_EQ(batch.exitCode, 128 + SIGTERM);
  for (const ConversionOutcome& outcome : batch.outcomes)
    EXPECT_EQ(outcome.exitCode, 128 + SIGTERM);
  EXPECT_TRUE(outputs.Entries().empty());
  // The caller announces the interruption, once.
  EXPECT_EQ(consoleFile.Contents(), "");
}

// --- The console ----------------------------------------------------------------------------

// Outputs not there yet, as a batch names them: one file under two names is one identity (by
// its folder and its name, or by its normalised path where the folder is not there), and its
// key says the same.
TEST(FileIdentities, TwoNamesOfAFileNotYetThereAreOneIdentity) {
  TestFolder folder;
  ASSERT_EQ(mkdir((folder / "out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder / "out/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink((folder / "out").c_str(), (folder / "link").c_str()), 0);
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case kCases[] = {
      {"out/x.raw", "out/./x.raw", true},       // the folder spelled two ways
      {"out/x.raw", "link/x.raw", true},        // the folder through a link
      {"out/x.raw", "out/sub/../x.raw", true},  // up and back down
      {"out/x.raw", "out/y.raw", false},        // another name in the folder
      {"out/x.raw", "out/sub/x.raw", false},    // the same name in another folder
      {"gone/x.raw", "gone/./x.raw", true},     // no folder: by the normalised path
      {"gone/x.raw", "out/x.raw", false},
  };
  const auto identity = [&folder](const char* name) {
    OutputPlace place;
    EXPECT_EQ(FindOutputPlace(folder / name, &place), S_OK);
    EXPECT_EQ(place.kind, OutputKind::kNewFile) << name;
    return OutputIdentity(place);
  };
  for (const Case& c : kCases) {
    const FileIdentity a = identity(c.a);
    const FileIdentity b = identity(c.b);
    EXPECT_EQ(a == b, c.same) << c.a << " and " << c.b;
    EXPECT_EQ(a.Key() == b.Key(), c.same) << c.a << " and " << c.b;
  }
  // An input not there is named the same way as an output not there.
  EXPECT_EQ(InputIdentity(folder / "out/x.raw"), identity("link/x.raw"));
}

TEST(ProgressConsole, MessagesByKindAsAsked) {
  struct Case {
    const char* name;
    bool quiet;
    bool verbose;
    const char* expected;
  };
  const Case kCases[] = {
      {"Plain", false, false, "velmora-convert: error\nvelmora-convert: warning\n"},
      {"Quiet", true, false, "velmora-convert: error\n"},
      {"Verbose", false, true,
       "velmora-convert: error\nvelmora-convert: warning\nvelmora-convert: note\n"},
  };
  for (const Case& c : kCases) {
    ConsoleFile file;
    ProgressConsole console(file.get(), false, c.quiet, c.verbose);
    // The file is compared as a whole below, so a single byte drawn by StartProgress or
    // StopProgress would fail the case.
    console.StartProgress({1.0});  // no progress line unless asked for
    console.Error("error");
    console.Warning("warning");
    console.Note("note");
    console.StopProgress();
    EXPECT_EQ(file.Contents(), c.expected) << c.name;
  }
}

TEST(ProgressConsole, TheProgressLineWeighsTheInputsAndGivesWayToMessages) {
  ConsoleFile file;
  {
    ProgressConsole console(file.get(), true, false, false);
    console.StartProgress({1.0, 3.0});
    // Weighted, the work done is (1.0 * 0.5 + 3.0 * 1.0) / 4.0 = 0.875. The line shows that
    // rounded down, as 87 %, and as 26 of its 30 marks (26.25).
    console.Progress(0, 0.5);
    console.Finish(1);
    console.Error("in.wav: not a RIFF/WAVE file");
    console.StopProgress();
  }
  const std::string text = file.Contents();
  // A carriage return, then the terminal's sequence for erasing to the end of the line.
  const std::string clear = "\r\033[K";
  // Drawn at once, at 0 %.
  EXPECT_EQ(text.rfind(clear + "velmora-convert: [------------------------------]   0%  0 of 2 "
                               "files",
                       0),
            0u)
      << text;
  // A message clears the line first.
  EXPECT_TRUE(Contains(text, clear + "velmora-convert: in.wav: not a RIFF/WAVE file\n")) << text;
  // The last line: half of the first (weight 1) and all of the second (weight 3), ended.
  const std::string last = clear +
                           "velmora-convert: [##########################----]  87%  1 "
                           "of 2 files\n";
  // Without this, a shorter text would make the subtraction below wrap around, and substr would
  // throw.
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
}

}  // namespace
