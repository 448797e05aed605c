// velmora-convert as a user runs it, as a second process on the test's registry: what it writes
// and says, its exit codes, every refusal with its message, parallel conversions, how it makes
// the wrapper, what sox makes of its outputs, a signal and a time-out in the middle of a
// stream, its progress line on a terminal, and its memory on a large file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/convert_settings.h"
#include "host/file_writer_filter.h"
#include "server/module_version.h"
#include "tests/host/convert_harness.h"
#include "tests/host/host_harness.h"
#include "tests/host/wav_maker.h"

namespace {

// googletest makes a new fixture object for each test, so each has a folder of its own, and a
// check of the folder's whole contents sees only what that test and its runs put there.
class ConvertProgramTest : public testing::Test {
 protected:
  // A WAV file of `format` holding `data`, in the test's folder.
  std::string Wav(const std::string& name, const WAVEFORMATEX& format,
                  const std::vector<BYTE>& data) {
    const std::string path = folder / name;
    WriteBytes(path, PlainWav(format, data));
    return path;
  }

  TestFolder folder;
};

TEST_F(ConvertProgramTest, AConversionIsSilentAndItsOutputExact) {
  const WAVEFORMATEX format = PcmFormat(2, 44100, 24);
  // Two channels of 3 bytes make 6 bytes a frame, so this is 44101 frames, one more than a second.
  // The frame count is checked again below through libsndfile.
  const std::vector<BYTE> data = PatternBytes(6 * 44101);
  const std::string in = Wav("in.wav", format, data);
  // The names in capitals show that the extension is matched whatever its case.
  for (const char* name : {"out.raw", "out.PCM", "out.aif", "out.AIFF", "out.au"}) {
    const ProgramResult run = RunConverter({in, folder / name});
    EXPECT_EQ(run.exitCode, 0) << name << run.standardError;
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.standardError, "");
  }
  // Raw output has no header, so the whole file can be compared: it is the WAV's little-endian
  // samples turned big-endian, 3 bytes at a time.
  EXPECT_EQ(ReadBytes(folder / "out.raw"), EachSampleReversed(data, 24));
  EXPECT_EQ(ReadBytes(folder / "out.PCM"), EachSampleReversed(data, 24));
  EXPECT_EQ(ReadWithLibsndfile(folder / "out.aif").format & SF_FORMAT_TYPEMASK, SF_FORMAT_AIFF);
  EXPECT_EQ(ReadWithLibsndfile(folder / "out.AIFF").frames, 44101);
  EXPECT_EQ(ReadWithLibsndfile(folder / "out.au").format & SF_FORMAT_TYPEMASK, SF_FORMAT_AU);
  // --format overrides the name.
  ASSERT_EQ(RunConverter({"--format", "AU", in, folder / "au.raw"}).exitCode, 0);
  // An AU file begins with the four characters ".snd"; raw output, which the name asks for, would
  // begin with the first sample.
  EXPECT_EQ(Text(ReadBytes(folder / "au.raw"), 0, 4), ".snd");
}

TEST_F(ConvertProgramTest, HelpGivesTheOptionsAndTheExitCodesAndVersionTheVersion) {
  const ProgramResult help = RunConverter({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* part :
       {"Usage: velmora-convert [OPTIONS] FILES...", "--output-dir", "--jobs", "--start", "--stop",
        "--module", "--quiet", "--verbose", "--version", "--format", "--no-clobber",
        "--no-metadata", "--timeout"}) {
    EXPECT_TRUE(Contains(help.standardOutput, part)) << part;
  }
  EXPECT_TRUE(Contains(help.standardOutput, kConvertExitCodeTable));
  const ProgramResult version = RunConverter({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.standardOutput,
            "velmora-convert " VELMORA_VERSION_TEXT " (" VELMORA_PRODUCT_NAME ")\n");
}

// --- Refusals -------------------------------------------------------------------------------

struct Refusal {
  const char* name;
  // The command line, made in the test's folder; the input files it needs too.
  std::function<std::vector<std::string>(const TestFolder&)> arrange;
  int exitCode;
  // The one line on standard error starts with this, after "velmora-convert: " and the path
  // (with the folder written as "<dir>").
  const char* message;
  // Permissions mean nothing to root: run as the user nobody when the tests run as root.
  bool asOtherUser = false;
};

// googletest finds this by the argument's type, so it must stay in the namespace of Refusal. It
// makes a failure show the row's name.
void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

// Returns the path it wrote, so that a row can create a file and name it on the command line in
// one expression.
std::string Put(const TestFolder& f, const std::string& name, const std::vector<BYTE>& bytes) {
  WriteBytes(f / name, bytes);
  return f / name;
}

// A valid input of 800 frames at 8000 Hz, which is 0.1 s. StartPastTheEnd relies on that length.
std::string Good(const TestFolder& f) {
  return Put(f, "in.wav", PlainWav(PcmFormat(2, 8000, 16), PatternBytes(4 * 800)));
}

// The file is called in.wav whatever soundFormat says, so a refusal of it has to come from the
// content and not from the name.
std::string Encoded(const TestFolder& f, int soundFormat) {
  WriteWithLibsndfile(f / "in.wav", soundFormat, 1, 8000, 505);
  return f / "in.wav";
}

// A frame is 2 channels of 2 bytes, hence the factor 4 in the data sizes below; one second takes
// 32000 bytes.
const WAVEFORMATEX kStereo16 = PcmFormat(2, 8000, 16);

const Refusal kRefusals[] = {
    // The input.
    {"MissingInput",
     [](const TestFolder& f) {
       return std::vector<std::string>{f / "absent.wav", f / "o.raw"};
     },
     kConvertInputUnreadable, "<dir>/absent.wav: cannot open the file (No such file or directory)"},
    {"InputIsAFolder",
     [](const TestFolder& f) {
       mkdir((f / "in.wav").c_str(), 0755);
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     kConvertInputUnreadable, "<dir>/in.wav: a folder, not a file"},
    {"UnreadableInput",
     [](const TestFolder& f) {
       // The file is written first and loses its permissions afterwards. Root could still open it,
       // which is why this row sets asOtherUser.
       chmod(Good(f).c_str(), 0);
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     kConvertInputUnreadable, "<dir>/in.wav: cannot open the file (Permission denied)", true},
    {"NotRiffWave",
     [](const TestFolder& f) {
       // It begins with RIFF, but bytes 8 to 11 are ", no" where a WAV file has WAVE. The length
       // leaves out the string's terminating zero.
       const char text[] = "RIFFraff, no sound at all\n";
       Put(f, "in.wav", std::vector<BYTE>(text, text + sizeof(text) - 1));
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     kConvertFormatRefused, "<dir>/in.wav: not a RIFF/WAVE file"},
    {"AiffInput",
     [](const TestFolder& f) {
       Encoded(f, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     kConvertFormatRefused, "<dir>/in.wav: not a RIFF/WAVE file"},
    {"NoFormatChunk",
     [](const TestFolder& f) {
       Put(f, "in.wav", RiffFile({{"data", PatternBytes(40)}}));
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     kConvertFormatRefused, "<dir>/in.wav: not a usable WAV file ("},
    {"NoDataChunk",
     [](const TestFolder& f) {
       // The LIST chunk gives the reader something to step over after the format before it reaches
       // the end without finding data.
       Put(f, "in.wav",
           RiffFile({{"fmt ", FormatChunkBody(kStereo16)}, {"LIST", PatternBytes(4)}}));
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     kConvertFormatRefused, "<dir>/in.wav: not a usable WAV file ("},
    {"Compressed",
     [](const TestFolder& f) {
       Encoded(f, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM);
       return std::vector<std::string>{f / "in.wav", f / "o.aiff"};
     },
     kConvertFormatRefused, "<dir>/in.wav: compressed audio is not supported"},
    {"FloatingPoint",
     [](const TestFolder& f) {
       Encoded(f, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
       return std::vector<std::string>{f / "in.wav", f / "o.au"};
     },
     kConvertFormatRefused, "<dir>/in.wav: floating-point samples are not supported"},
    {"FortyEightBitSamples",
     [](const TestFolder& f) {
       // The size fields are changed along with the depth: 2 channels of 6 bytes make 12 bytes a
       // frame. The header thus agrees with itself, and only the depth is left to refuse.
       WAVEFORMATEX wide = PcmFormat(2, 8000, 16);
       wide.wBitsPerSample = 48;
       wide.nBlockAlign = 12;
       wide.nAvgBytesPerSec = 8000 * 12;
       Put(f, "in.wav", PlainWav(wide, PatternBytes(12 * 10)));
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     // Refused before the wrapper could be asked, as 40 and 64 bits are.
     kConvertFormatRefused, "<dir>/in.wav: 48-bit samples are not supported"},
    // The fmt chunk's fields, each contradiction named.
    {"BlockAlignContradicts",
     [](const TestFolder& f) {
       WAVEFORMATEX odd = kStereo16;
       odd.nBlockAlign = 3;
       Put(f, "in.wav", PlainWav(odd, PatternBytes(12 * 10)));
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     kConvertFormatRefused,
     "<dir>/in.wav: its fmt chunk is wrong (the block align, nBlockAlign, is 3, not 2 channels "
     "of 2 bytes = 4)"},
    {"ValidBitsAboveTheSlot",
     [](const TestFolder& f) {
       Put(f, "in.wav",
           RiffFile({{"fmt ", ExtensibleChunkBody(kStereo16, 20, false)}, {"data", PatternBytes(40)}}));
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     kConvertFormatRefused,
     "<dir>/in.wav: its fmt chunk is wrong (the valid bits per sample, wValidBitsPerSample, are "
     "20, more than the 16 bits of wBitsPerSample)"},
    {"NoChannels",
     [](const TestFolder& f) {
       Put(f, "in.wav", PlainWav(PcmFormat(0, 8000, 16), PatternBytes(40)));
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     kConvertFormatRefused,
     "<dir>/in.wav: its fmt chunk is wrong (the channel count, nChannels, is 0)"},
    {"NoRate",
     [](const TestFolder& f) {
       Put(f, "in.wav", PlainWav(PcmFormat(2, 0, 16), PatternBytes(40)));
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     kConvertFormatRefused,
     "<dir>/in.wav: its fmt chunk is wrong (the sample rate, nSamplesPerSec, is 0)"},
    {"NoBits",
     [](const TestFolder& f) {
       WAVEFORMATEX none = kStereo16;
       none.wBitsPerSample = 0;
       none.nBlockAlign = 0;
       Put(f, "in.wav", PlainWav(none, PatternBytes(40)));
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     kConvertFormatRefused,
     "<dir>/in.wav: its fmt chunk is wrong (the bits per sample, wBitsPerSample, are 0)"},
    {"FormatChunkTooShort",
     [](const TestFolder& f) {
       std::vector<BYTE> body = FormatChunkBody(kStereo16);
       body.resize(14);
       Put(f, "in.wav", RiffFile({{"fmt ", body}, {"data", PatternBytes(40)}}));
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     kConvertFormatRefused,
     "<dir>/in.wav: not a usable WAV file (its fmt chunk holds 14 bytes, 16 at least)"},
    {"CutInsideAChunkHeader",
     [](const TestFolder& f) {
       std::vector<BYTE> bytes = RiffFile({{"fmt ", FormatChunkBody(kStereo16)}});
       for (const char c : {'d', 'a', 't'}) bytes.push_back(static_cast<BYTE>(c));
       Put(f, "in.wav", bytes);
       return std::vector<std::string>{f / "in.wav", f / "o.raw"};
     },
     kConvertFormatRefused,
     "<dir>/in.wav: the file ends inside a chunk header (at byte 36)"},
    // Audio the container's 32-bit sizes cannot state, refused before a byte is read or
    // written: 5 GiB of data, a hole in the file.
    {"TooLargeForAiff",
     [](const TestFolder& f) {
       SparseRiffWav(f / "in.wav", kStereo16, 5ull << 30);
       return std::vector<std::string>{"--quiet", f / "in.wav", f / "o.aiff"};
     },
     kConvertFormatRefused,
     "<dir>/in.wav: AIFF cannot hold 5368709120 bytes (1342177280 frames) of audio: its header "
     "states sizes of 32 bits, "},
    {"TooLargeForAu",
     [](const TestFolder& f) {
       SparseRf64Wav(f / "in.wav", kStereo16, 5ull << 30);
       return std::vector<std::string>{f / "in.wav", f / "o.au"};
     },
     kConvertFormatRefused,
     "<dir>/in.wav: AU cannot hold 5368709120 bytes (1342177280 frames) of audio: its header "
     "states sizes of 32 bits, 4294967294 bytes at most"},
    // The output.
    {"OutputIsTheInput",
     [](const TestFolder& f) {
       // With --format given, the name in.wav need not tell the container, so the run gets as far
       // as comparing the output with the input.
       return std::vector<std::string>{"--format", "raw", Good(f), f / "in.wav"};
     },
     kConvertOutputUnwritable, "<dir>/in.wav: is the input file itself; not overwritten"},
    {"OutputIsAHardLinkToTheInput",
     [](const TestFolder& f) {
       // A hard link is a second name for the same file. Comparing the two paths as text would not
       // notice it, and writing the output would destroy the input.
       link(Good(f).c_str(), (f / "in.raw").c_str());
       return std::vector<std::string>{f / "in.wav", f / "in.raw"};
     },
     kConvertOutputUnwritable, "<dir>/in.raw: is the input file itself; not overwritten"},
    {"OutputFolderMissing",
     [](const TestFolder& f) {
       return std::vector<std::string>{Good(f), f / "absent/o.aiff"};
     },
     kConvertOutputUnwritable, "<dir>/absent/o.aiff: cannot write: the folder does not exist"},
    {"OutputFolderIsAFile",
     [](const TestFolder& f) {
       // Here a part of the path exists but is a file. The system reports that with another error
       // than a missing folder, yet the message must be the same.
       return std::vector<std::string>{Good(f), f / "in.wav/o.aiff"};
     },
     kConvertOutputUnwritable, "<dir>/in.wav/o.aiff: cannot write: the folder does not exist"},
    {"OutputIsAFolder",
     [](const TestFolder& f) {
       mkdir((f / "o.au").c_str(), 0755);
       return std::vector<std::string>{Good(f), f / "o.au"};
     },
     kConvertOutputUnwritable, "<dir>/o.au: is a folder"},
    {"OutputFolderNotWritable",
     [](const TestFolder& f) {
       // Mode 0555 allows listing the folder but not creating a file in it. The test gives the
       // write permission back at its end.
       mkdir((f / "locked").c_str(), 0555);
       return std::vector<std::string>{Good(f), f / "locked/o.raw"};
     },
     kConvertOutputUnwritable, "<dir>/locked/o.raw: cannot write: permission denied", true},
    {"ExistingFileNotWritableForThisUser",
     [](const TestFolder& f) {
       // The folder lets anyone make and rename files; the file is root's to write.
       Put(f, "o.raw", {1, 2, 3});
       chmod((f / "o.raw").c_str(), 0644);
       return std::vector<std::string>{Good(f), f / "o.raw"};
     },
     kConvertOutputUnwritable, "<dir>/o.raw: cannot write: no write permission for this user", true},
    {"AnExistingOutputUnderNoClobber",
     [](const TestFolder& f) {
       Put(f, "o.raw", {1, 2, 3});
       return std::vector<std::string>{"-n", Good(f), f / "o.raw"};
     },
     kConvertOutputUnwritable, "<dir>/o.raw: it exists; not overwritten (--no-clobber)"},
    {"ALinkToAnExistingOutputUnderNoClobber",
     [](const TestFolder& f) {
       Put(f, "target.raw", {1, 2, 3});
       symlink("target.raw", (f / "o.raw").c_str());
       return std::vector<std::string>{"--no-clobber", Good(f), f / "o.raw"};
     },
     kConvertOutputUnwritable, "<dir>/o.raw: it exists; not overwritten (--no-clobber)"},
    {"OutputIsALinkToTheInput",
     [](const TestFolder& f) {
       symlink("in.wav", (f / "o.raw").c_str());
       return std::vector<std::string>{Good(f), f / "o.raw"};
     },
     kConvertOutputUnwritable, "<dir>/o.raw: is the input file itself; not overwritten"},
    // The command line.
    {"UnknownExtension",
     [](const TestFolder& f) {
       return std::vector<std::string>{Good(f), f / "o.mp3"};
     },
     kConvertUsage, "cannot tell the container from <dir>/o.mp3"},
    {"UnknownFormat",
     [](const TestFolder& f) {
       return std::vector<std::string>{"--format", "wav", Good(f), f / "o"};
     },
     kConvertUsage, "--format: wav not in {raw,aiff,au}"},
    {"NotSeconds",
     [](const TestFolder& f) {
       // Many number parsers read 1e3 as 1000; the option must refuse the exponent form.
       return std::vector<std::string>{"--start", "1e3", Good(f), f / "o.raw"};
     },
     kConvertUsage, "--start: not a time ([[hh:]mm:]ss[.frac]) or a sample count (NNNs): 1e3"},
    {"NegativeSeconds",
     [](const TestFolder& f) {
       // Written as one word with "=", so that -1 is taken as the option's value and not as an
       // option itself.
       return std::vector<std::string>{"--stop=-1", Good(f), f / "o.raw"};
     },
     kConvertUsage, "--stop: not a time ([[hh:]mm:]ss[.frac]) or a sample count (NNNs): -1"},
    {"StopNotAfterStart",
     [](const TestFolder& f) {
       // Both values are half a second, so this is the boundary case: a stop equal to the start is
       // refused too. It also shows that ".5" is read as a number.
       return std::vector<std::string>{"--start", "0.5", "--stop", ".5", Good(f), f / "o.raw"};
     },
     kConvertUsage, "--stop must lie after --start"},
    {"StartPastTheEnd",
     [](const TestFolder& f) {
       // 0.1 s at 8000 Hz is frame 800, and Good's last frame is 799. A start exactly at the end
       // leaves nothing to convert and is refused.
       return std::vector<std::string>{"--start", "0.1", Good(f), f / "o.raw"};
     },
     kConvertUsage, "<dir>/in.wav: --start 0.100 s is not before the end of the audio (0.100 s)"},
    {"OnlyAnInput", [](const TestFolder& f) { return std::vector<std::string>{Good(f)}; },
     kConvertUsage, "give one input and its output"},
    {"ThreeFilesWithoutAFolder",
     [](const TestFolder& f) {
       return std::vector<std::string>{Good(f), f / "a.raw", f / "b.raw"};
     },
     kConvertUsage, "give one input and its output"},
    {"AFolderWithoutAFormat",
     [](const TestFolder& f) {
       // With a folder as the target there is no output name whose extension could tell the
       // container.
       return std::vector<std::string>{"--output-dir", f.path(), Good(f)};
     },
     kConvertUsage, "--output-dir needs --format raw, aiff or au"},
    {"NoJobs",
     [](const TestFolder& f) {
       // Only the option's name is fixed here; the wording after it may change without breaking
       // the row.
       return std::vector<std::string>{"--jobs", "0", Good(f), f / "o.raw"};
     },
     kConvertUsage, "--jobs: "},
    // The wrapper.
    {"AModuleThatCannotBeLoaded",
     [](const TestFolder& f) {
       return std::vector<std::string>{"--module", f / "absent.so", Good(f), f / "o.raw"};
     },
     kConvertNoWrapper, "cannot load the module <dir>/absent.so: "},
};

class RefusalTest : public ConvertProgramTest, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, SaysWhyInOneLineExitsWithItsCodeAndWritesNothing) {
  const Refusal& row = GetParam();
  if (row.asOtherUser && geteuid() == 0 && FindOnPath("setpriv").empty())
    GTEST_SKIP() << "permissions do not hold for root, and there is no setpriv to be nobody";
  const std::vector<std::string> arguments = row.arrange(folder);
  const std::vector<std::string> before = folder.Entries();
  TestFolder registry;
  ProgramResult run;
  if (row.asOtherUser) {
    chmod(folder.path().c_str(), 0777);
    chmod(registry.path().c_str(), 0777);
    bool asNobody = false;
    run = RunConverterAsNobody(arguments, registry.path(), &asNobody);
  } else {
    run = RunConverter(arguments);
  }
  EXPECT_EQ(run.exitCode, row.exitCode);
  EXPECT_EQ(run.standardOutput, "");
  std::string expected = std::string("velmora-convert: ") + row.message;
  for (std::size_t at; (at = expected.find("<dir>")) != std::string::npos;)
    expected.replace(at, 5, folder.path());
  const std::vector<std::string> lines = Lines(run.standardError);
  ASSERT_EQ(lines.size(), 1u) << run.standardError;
  EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
  // Nothing half-written, nothing temporary.
  EXPECT_EQ(folder.Entries(), before);
  chmod((folder / "locked").c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertProgramTest, ATruncatedDataChunkConvertsWhatIsThereAndWarnsUnlessQuiet) {
  // 2000 frames, 8000 bytes, are really there, while the chunk header below claims 32000.
  const std::vector<BYTE> present = PatternBytes(4 * 2000);
  WriteBytes(folder / "in.wav",
             RiffFile({{"fmt ", FormatChunkBody(kStereo16)}, {"data", present, 4 * 8000, false}}));
  const ProgramResult run = RunConverter({folder / "in.wav", folder / "out.raw"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardError, "velmora-convert: " + folder / "in.wav" +
                                   ": warning: the data chunk claims 32000 bytes, the file holds "
                                   "8000 bytes of whole frames; converting those\n");
  EXPECT_EQ(ReadBytes(folder / "out.raw"), EachSampleReversed(present, 16));
  // The same input again, now with out.raw already in place from the first run: -q drops the
  // warning but the exit code stays 0.
  const ProgramResult quiet = RunConverter({"-q", folder / "in.wav", folder / "out.raw"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.standardError, "");
}

TEST_F(ConvertProgramTest, ARangeInSecondsGivesExactlyItsFrames) {
  // One second of audio. From 0.25 s the range begins at frame 2000; 0.6251 s falls at 5000.8,
  // which is rounded up to 5001. The end is not included, so 3001 frames remain.
  const std::vector<BYTE> data = PatternBytes(4 * 8000);
  const std::string in = Wav("in.wav", kStereo16, data);
  const ProgramResult run =
      RunConverter({"--start", "0.25", "--stop", "0.6251", in, folder / "out.raw"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  // Frames 2000 up to 5001, the first one starting at or after 0.6251 s.
  EXPECT_EQ(ReadBytes(folder / "out.raw"),
            EachSampleReversed({data.begin() + 4 * 2000, data.begin() + 4 * 5001}, 16));
}

// --- Several inputs -------------------------------------------------------------------------

TEST_F(ConvertProgramTest, SeveralInputsConvertInParallelIntoAFolder) {
  // A folder apart from the inputs, so that its entries are the outputs alone.
  TestFolder outputs;
  std::vector<std::string> arguments{"--output-dir", outputs.path(), "--format",
                                     "aiff",         "--jobs",       "3"};
  std::vector<std::vector<BYTE>> data;
  // Five inputs for three jobs, so some have to wait for a free one. Their lengths run from 4001
  // to 8001 frames, so an output made from the wrong input cannot match.
  for (int i = 0; i < 5; ++i) {
    data.push_back(PatternBytes(4 * (4001 + 1000 * i), i));
    arguments.push_back(Wav("in" + std::to_string(i) + ".wav", kStereo16, data.back()));
  }
  // Spoils the third input after it was put on the command line. Its failure must not keep the
  // other four from being converted.
  WriteBytes(folder / "in2.wav", {'R', 'I', 'F', 'F'});
  const ProgramResult run = RunConverter(arguments);
  // One failed input decides the exit code of the whole run, although the others succeeded.
  EXPECT_EQ(run.exitCode, kConvertFormatRefused);
  EXPECT_EQ(run.standardError,
            "velmora-convert: " + folder / "in2.wav" + ": not a RIFF/WAVE file\n");
  // The missing in2.aiff is part of the check, and so is the absence of temporary files.
  EXPECT_EQ(outputs.Entries(),
            (std::vector<std::string>{"in0.aiff", "in1.aiff", "in3.aiff", "in4.aiff"}));
  for (int i : {0, 1, 3, 4}) {
    const SoundFileFacts wav = ReadWithLibsndfile(folder / ("in" + std::to_string(i) + ".wav"));
    const SoundFileFacts aiff = ReadWithLibsndfile(outputs / ("in" + std::to_string(i) + ".aiff"));
    // Decoded samples are compared, not bytes, because the two containers differ in header and
    // byte order.
    EXPECT_EQ(aiff.samples, wav.samples) << i;
  }
}

// --- The wrapper ----------------------------------------------------------------------------

TEST_F(ConvertProgramTest, VerboseSaysWhetherTheWrapperIsMadeByClassOrFromTheModule) {
  const std::string in = Wav("in.wav", kStereo16, PatternBytes(4 * 800));
  const ProgramResult beside = RunConverter({"-v", in, folder / "a.raw"});
  ASSERT_EQ(beside.exitCode, 0) << beside.standardError;
  EXPECT_TRUE(Contains(beside.standardError,
                       "velmora-convert: the PCM wrapper is not registered: filters made by the "
                       "class factory of "))
      << beside.standardError;
  EXPECT_TRUE(Contains(beside.standardError, ", the module beside the program\n"));
  EXPECT_TRUE(Contains(beside.standardError, "velmora-convert: converting " + in + " -> " +
                                                 folder / "a.raw" +
                                                 " (raw; 16-bit PCM, 2 channels, 8000 Hz; "
                                                 "0.100 s; time-out 60.000 s)\n"));

  const ProgramResult registered = RunProgram({VELMORA_REGISTER_TOOL, VELMORA_MODULE_FILE});
  ASSERT_EQ(registered.exitCode, 0) << registered.standardError;
  const ProgramResult byClass = RunConverter({"-v", in, folder / "b.raw"});
  ASSERT_EQ(byClass.exitCode, 0) << byClass.standardError;
  EXPECT_TRUE(Contains(byClass.standardError,
                       "velmora-convert: the PCM wrapper is registered: filters made by class "
                       "through COM activation, from "))
      << byClass.standardError;
  // --module goes past the registration.
  const ProgramResult given =
      RunConverter({"-v", "--module", VELMORA_MODULE_FILE, in, folder / "c.raw"});
  ASSERT_EQ(given.exitCode, 0) << given.standardError;
  EXPECT_TRUE(Contains(given.standardError, " (--module)\n")) << given.standardError;
  EXPECT_EQ(ReadBytes(folder / "a.raw"), ReadBytes(folder / "b.raw"));
  EXPECT_EQ(ReadBytes(folder / "a.raw"), ReadBytes(folder / "c.raw"));
}

TEST_F(ConvertProgramTest, ARegisteredModuleThatIsGoneIsReportedNotWorkedAround) {
  // A copy is registered because the file is deleted afterwards; the module itself is needed by
  // the other tests.
  const std::string copy = folder / "wrapper.so";
  WriteBytes(copy, ReadBytes(VELMORA_MODULE_FILE));
  ASSERT_EQ(RunProgram({VELMORA_REGISTER_TOOL, copy}).exitCode, 0);
  // The registry now names a file that is gone, which is the state under test.
  std::remove(copy.c_str());
  const ProgramResult run =
      RunConverter({Wav("in.wav", kStereo16, PatternBytes(40)), folder / "o.raw"});
  // The module beside the program would still load, but falling back to it would hide the broken
  // registration, so the run must fail.
  EXPECT_EQ(run.exitCode, kConvertNoWrapper);
  // The code combines the failure bit, facility 7 for Win32 errors and error 126, which is 0x7E.
  EXPECT_EQ(run.standardError,
            "velmora-convert: the PCM wrapper is registered (module " + copy +
                ") but cannot be created: HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) (0x8007007E); "
                "register it again, or name a module with --module\n");
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.wav"});
}

// --- sox reads the outputs ------------------------------------------------------------------

struct SoxCase {
  const char* name;
  WORD bits;
  WORD channels;
};

void PrintTo(const SoxCase& row, std::ostream* out) { *out << row.name; }

class SoxTest : public ConvertProgramTest, public testing::WithParamInterface<SoxCase> {
 protected:
  // What sox makes of a file as big-endian raw samples of the given depth and encoding.
  std::vector<BYTE> SoxRaw(const std::string& file, WORD bits, const char* encoding) {
    const std::string raw = file + ".sox.raw";
    const ProgramResult run =
        RunProgram({sox, file, "-t", "raw", "-e", encoding, "-b", std::to_string(bits), "-B", raw});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    // Not a word about the header either (sox warns about a bare 24-byte AU header).
    EXPECT_EQ(run.standardError, "") << file;
    std::vector<BYTE> bytes = ReadBytes(raw);
    std::remove(raw.c_str());
    return bytes;
  }

  // Looked up anew for each test, and empty when sox is not installed; the test checks that before
  // SoxRaw uses it.
  const std::string sox = FindOnPath("sox");
};

TEST_P(SoxTest, ReadsTheAiffAndAuOutputsBackToTheSamplesOfTheWav) {
  if (sox.empty()) GTEST_SKIP() << "sox is not installed";
  const SoxCase& row = GetParam();
  // ThreeChannels24 gives 3 * 3 * 9001 = 81009 bytes. That is an odd size, which RIFF and AIFF
  // both pad to an even one, so the case also covers the padding byte.
  const std::string in = Wav("in.wav", PcmFormat(row.channels, 22050, row.bits),
                             PatternBytes(row.channels * (row.bits / 8) * 9001));
  for (const char* name : {"out.raw", "out.aiff", "out.au"}) {
    const ProgramResult run = RunConverter({in, folder / name});
    ASSERT_EQ(run.exitCode, 0) << name << ": " << run.standardError;
  }
  // sox reads the WAV file too, so the reference does not depend on the helpers of these tests. At
  // 8 bits this also turns the unsigned samples into signed ones, as AIFF and AU hold them.
  const std::vector<BYTE> expected = SoxRaw(in, row.bits, "signed-integer");
  // Two failed reads would both give no bytes and compare as equal.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(SoxRaw(folder / "out.aiff", row.bits, "signed-integer"), expected);
  EXPECT_EQ(SoxRaw(folder / "out.au", row.bits, "signed-integer"), expected);
  // The raw output keeps the WAV's encoding: unsigned at 8 bits, signed above.
  EXPECT_EQ(ReadBytes(folder / "out.raw"),
            row.bits == 8 ? SoxRaw(in, 8, "unsigned-integer") : expected);
}

INSTANTIATE_TEST_SUITE_P(Depths, SoxTest,
                         testing::Values(SoxCase{"Stereo8", 8, 2}, SoxCase{"Mono16", 16, 1},
                                         SoxCase{"Stereo16", 16, 2},
                                         SoxCase{"ThreeChannels24", 24, 3},
                                         SoxCase{"Stereo32", 32, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Stopped in the middle of the stream ----------------------------------------------------

// The converter with the stall library preloaded: the stream stops in the input's reads after
// `after` bytes until the writer removes its unfinished output.
class StalledConversion {
 public:
  // The input's path goes to the stall library only. The caller must name it in the arguments as
  // well, or the converter never reads it.
  StalledConversion(const std::string& in, const std::vector<std::string>& arguments,
                    long long after)
      : mark_(marks_ / "stalled") {
    std::vector<std::string> command{VELMORA_CONVERT_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // Options already set for the sanitizer are kept and the new one is added after a colon, the
    // separator of that list.
    const char* asan = std::getenv("ASAN_OPTIONS");
    RunningProgram::Options options;
    options.environment = {
        "LD_PRELOAD=" VELMORA_STALL_LIBRARY, "VELMORA_STALL_INPUT=" + in,
        "VELMORA_STALL_AFTER=" + std::to_string(after), "VELMORA_STALL_MARK=" + mark_,
        // The preloaded library comes before the sanitizer's runtime, which is then fine.
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    // Started here and not in the initializer list, because the environment must be complete
    // before the process begins.
    program_ = std::make_unique<RunningProgram>(command, options);
  }

  // Waits until the stream is held; false if it never was.
  bool WaitUntilStalled() {
    // The steady clock keeps the limit right even if the system's time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + kNoHang;
    // The mark is a file whose mere existence is the sign. Each conversion has its own folder for
    // it, so no mark of an earlier one can be taken for this one's.
    while (access(mark_.c_str(), F_OK) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  RunningProgram& program() { return *program_; }

 private:
  // Must stay declared before mark_, whose initializer uses it. program_ comes last and is
  // therefore destroyed first, while the folder still exists.
  TestFolder marks_;
  const std::string mark_;
  std::unique_ptr<RunningProgram> program_;
};

// The names in the folder that are temporary outputs.
std::vector<std::string> PartFiles(const TestFolder& folder) {
  std::vector<std::string> parts;
  for (const std::string& name : folder.Entries()) {
    // The size is tested first because size() - 5 would wrap around for a shorter name. A name
    // that is nothing but ".part" does not count.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) parts.push_back(name);
  }
  return parts;
}

class SignalTest : public ConvertProgramTest, public testing::WithParamInterface<int> {};

TEST_P(SignalTest, StopsTheGraphAndLeavesNoOutputNoTemporaryFileAndTheOldTarget) {
  const int signal = GetParam();
  const std::string in = Wav("in.wav", PcmFormat(2, 44100, 16), PatternBytes(4 * 441000));
  WriteBytes(folder / "out.aiff", {'o', 'l', 'd'});
  StalledConversion conversion(in, {in, folder / "out.aiff"}, 200'000);
  ASSERT_TRUE(conversion.WaitUntilStalled());
  // In the middle of the stream: the output is being written under its temporary name.
  const std::vector<std::string> parts = PartFiles(folder);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].rfind("out.aiff.", 0), 0u) << parts[0];
  ASSERT_TRUE(conversion.program().SignalToEnd(signal));
  ProgramResult run;
  FinishesInTime("the interrupted converter", [&] { run = conversion.program().Finish(); });
  EXPECT_EQ(run.exitCode, 128 + signal);
  const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
  EXPECT_EQ(run.standardError,
            std::string("velmora-convert: interrupted (") + name +
                "): the conversions were stopped, no temporary file was left behind\n");
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"in.wav", "out.aiff"}));
  EXPECT_EQ(ReadBytes(folder / "out.aiff"), (std::vector<BYTE>{'o', 'l', 'd'}));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           return std::string(info.param == SIGINT    ? "Interrupt"
                                              : info.param == SIGTERM ? "Terminate"
                                                                      : "HangUp");
                         });

// --- Past the point where the writer's own thread takes over ---------------------------------

// Bytes of 24-bit stereo beyond the first FileWriterFilter::kOverlapFrom, which the streaming
// thread writes itself: the rest goes through the writer's thread. The 192 KiB buffers of
// 6-byte frames, the AIFF header shifting every block and a range cut out of the middle.
TEST_F(ConvertProgramTest, ALongStreamArrivesByteForByteThroughTheWritersThread) {
  const WAVEFORMATEX format = PcmFormat(2, 44100, 24);
  const std::size_t frames = FileWriterFilter::kOverlapFrom / 6 + 500'001;
  const std::vector<BYTE> data = PatternBytes(6 * frames, 11);
  const std::string in = Wav("in.wav", format, data);
  ASSERT_EQ(RunConverter({in, folder / "out.raw"}).exitCode, 0);
  EXPECT_EQ(ReadBytes(folder / "out.raw"), EachSampleReversed(data, 24));
  ASSERT_EQ(RunConverter({in, folder / "out.aiff"}).exitCode, 0);
  const std::vector<BYTE> aiff = ReadBytes(folder / "out.aiff");
  ASSERT_GT(aiff.size(), data.size());
  EXPECT_EQ(std::vector<BYTE>(aiff.end() - static_cast<long>(data.size()), aiff.end()),
            EachSampleReversed(data, 24));
  ASSERT_EQ(RunConverter({"--start", "1000s", "--stop", std::to_string(frames - 7) + "s", in,
                          folder / "part.raw"})
                .exitCode,
            0);
  EXPECT_EQ(ReadBytes(folder / "part.raw"),
            EachSampleReversed(std::vector<BYTE>(data.begin() + 6 * 1000,
                                                 data.begin() + static_cast<long>(6 * (frames - 7))),
                               24));
}

TEST_F(ConvertProgramTest, CtrlCAfterTheWritersThreadTookOverLeavesNoTemporaryFile) {
  const long long stallAt = static_cast<long long>(FileWriterFilter::kOverlapFrom) + 1'000'000;
  const std::string in =
      Wav("in.wav", PcmFormat(2, 44100, 16), PatternBytes(static_cast<std::size_t>(stallAt) * 2));
  StalledConversion conversion(in, {in, folder / "out.aiff"}, stallAt);
  ASSERT_TRUE(conversion.WaitUntilStalled());
  ASSERT_EQ(PartFiles(folder).size(), 1u);
  ASSERT_TRUE(conversion.program().SignalToEnd(SIGINT));
  ProgramResult run;
  FinishesInTime("the interrupted converter", [&] { run = conversion.program().Finish(); });
  EXPECT_EQ(run.exitCode, 130);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.wav"});
}

TEST_F(ConvertProgramTest, AConversionPastItsTimeOutIsStoppedAndLeavesNothing) {
  const std::string in = Wav("in.wav", PcmFormat(2, 44100, 16), PatternBytes(4 * 441000));
  // No wait for the stall is needed: the held stream cannot finish by itself, so the time-out is
  // reached however fast the machine is.
  StalledConversion conversion(in, {"--timeout", "0.5", in, folder / "out.au"}, 200'000);
  ProgramResult run;
  FinishesInTime("the converter past its time-out", [&] { run = conversion.program().Finish(); });
  EXPECT_EQ(run.exitCode, kConvertFailed);
  EXPECT_EQ(run.standardError,
            "velmora-convert: " + in + ": the conversion did not finish within 0.500 s; stopped\n");
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.wav"});
}

// The time-out a conversion runs under, as --verbose names it: none by itself into a pipe,
// whose reader (a player) may take a long stream in real time; a minute into a file; what
// --timeout gives anywhere. (The rule for every kind of output: AutomaticTimeout in
// conversion_test.cpp.)
TEST_F(ConvertProgramTest, IntoAPipeNoTimeOutIsSetByItself) {
  const std::string in = Wav("in.wav", kStereo16, PatternBytes(4 * 800));
  struct Case {
    const char* script;  // $1 the input, $2 a file in the folder
    const char* output;  // as the note names it
    const char* timeOut;
  };
  const Case kCases[] = {
      {"\"$CONVERT\" -v -f raw \"$1\" - | cat > \"$2\"; exit ${PIPESTATUS[0]}",
       "standard output", "no time-out"},
      {"exec \"$CONVERT\" -v -f raw \"$1\" \"$2\"", nullptr, "time-out 60.000 s"},
      {"\"$CONVERT\" -v --timeout 5 -f raw \"$1\" - | cat > \"$2\"; exit ${PIPESTATUS[0]}",
       "standard output", "time-out 5.000 s"},
  };
  const std::string out = folder / "out.raw";
  for (const Case& c : kCases) {
    const ProgramResult run = RunInShell(c.script, {in, out});
    ASSERT_EQ(run.exitCode, 0) << c.script << ": " << run.standardError;
    EXPECT_TRUE(Contains(run.standardError,
                         "velmora-convert: converting " + in + " -> " +
                             (c.output ? c.output : out) +
                             " (raw; 16-bit PCM, 2 channels, 8000 Hz; 0.100 s; " + c.timeOut +
                             ")\n"))
        << run.standardError;
    EXPECT_EQ(ReadBytes(out), EachSampleReversed(PatternBytes(4 * 800), 16)) << c.script;
  }
}

TEST_F(ConvertProgramTest, AWriteFailureInTheStreamLeavesNothing) {
  const std::string in = Wav("in.wav", PcmFormat(2, 44100, 16), PatternBytes(4 * 44100));
  ProgramResult run;
  {
    // The child inherits the limit and the ignored SIGXFSZ: its write fails as on a full disk.
    FileSizeLimit limit(64 * 1024);
    run = RunConverter({in, folder / "out.aiff"});
  }
  EXPECT_EQ(run.exitCode, kConvertOutputUnwritable);
  EXPECT_EQ(run.standardError, "velmora-convert: " + folder / "out.aiff" +
                                   ": cannot write: file too large\n");
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.wav"});
}

// --- The progress line ----------------------------------------------------------------------

TEST_F(ConvertProgramTest, OnATerminalAProgressLineShowsTheConversionUnlessQuiet) {
  const std::string in = Wav("in.wav", kStereo16, PatternBytes(4 * 8000));
  int exitCode = -1;
  const std::string shown = RunConverterOnATerminal({in, folder / "out.raw"}, &exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(Contains(shown,
                       "\r\033[Kvelmora-convert: [------------------------------]   0%  "
                       "0 of 1 file"))
      << shown;
  // The terminal turns the line's end into a carriage return and a line feed.
  EXPECT_TRUE(Contains(shown,
                       "\r\033[Kvelmora-convert: [##############################] 100%  "
                       "1 of 1 file\r\n"))
      << shown;
  const std::string quiet = RunConverterOnATerminal({"--quiet", in, folder / "out.raw"}, &exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(quiet, "");
}

// --- Memory ---------------------------------------------------------------------------------

// A WAV file of `dataBytes` of silence, its data a hole in the file: it takes no disk space.
void SparseWav(const std::string& path, std::uint32_t dataBytes) {
  // Only the headers are written here; the chunk claims dataBytes although it is given no data
  // yet.
  WriteBytes(path,
             RiffFile({{"fmt ", FormatChunkBody(kStereo16)}, {"data", {}, dataBytes, false}}));
  // The headers take 44 bytes: 12 for RIFF, 24 for the format chunk and 8 for the data chunk's
  // head. Lengthening the file makes the rest read as zeros. The sum is made in 64 bits so that a
  // large dataBytes cannot wrap around.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(44 + std::uint64_t{dataBytes})), 0);
}

TEST_F(ConvertProgramTest, PeakMemoryDoesNotGrowWithTheFile) {
  constexpr std::uint32_t kSmall = 50u << 20;
  constexpr std::uint32_t kLarge = 400u << 20;
  struct statvfs space {};
  ASSERT_EQ(statvfs(folder.path().c_str(), &space), 0);
  const unsigned long long available =
      space.f_bavail * static_cast<unsigned long long>(space.f_frsize);
  // Asks for 450 MiB for both outputs and 1 GiB to spare. The inputs are not counted, since their
  // data takes no space.
  if (available < (kLarge + kSmall) + (1ull << 30))
    GTEST_SKIP() << "too little space in " << folder.path() << " for the outputs";
  long peak[2] = {};
  int i = 0;
  for (const std::uint32_t bytes : {kSmall, kLarge}) {
    SparseWav(folder / "in.wav", bytes);
    const ProgramResult run = RunConverter({folder / "in.wav", folder / "out.raw"});
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    struct stat written {};
    ASSERT_EQ(stat((folder / "out.raw").c_str(), &written), 0);
    // Raw output is samples without a header, so its size must equal the data's exactly. This
    // proves that the whole file went through before its memory is judged.
    EXPECT_EQ(written.st_size, bytes);
    // Frees the space before the next, larger round.
    std::remove((folder / "out.raw").c_str());
    peak[i++] = run.maxResidentKiB;
  }
  // Eight times the data, the same memory within a few pages of the allocator's.
  EXPECT_LT(std::labs(peak[1] - peak[0]), 16 * 1024)
      << "peak resident KiB: " << peak[0] << " for 50 MB, " << peak[1] << " for 400 MB";
}

}  // namespace
