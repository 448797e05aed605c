// velmora-convert on every kind of place a user points it at, as a second process: outputs that
// are files replaced (their permission bits kept), links, devices of the test's own, FIFOs, a
// socket, standard output through a pipe and names of 255 bytes; inputs from standard input,
// FIFOs that wait, a device, RF64 and Wave64 files, large sparse files and samples in wide
// slots; the headers written ahead on outputs that cannot seek; the text tags; and the ways a
// run ends by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/convert_settings.h"
#include "tests/host/container_checks.h"
#include "tests/host/convert_harness.h"
#include "tests/host/host_harness.h"
#include "tests/host/wav_maker.h"

namespace {

const WAVEFORMATEX kStereo16 = PcmFormat(2, 8000, 16);

// The names in the folder that are temporary outputs.
std::vector<std::string> PartFiles(const TestFolder& folder) {
  std::vector<std::string> parts;
  for (const std::string& name : folder.Entries()) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) parts.push_back(name);
  }
  return parts;
}

bool IsCharacterDevice(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

bool IsFifo(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

bool IsLink(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

unsigned ModeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : ~0u;
}

// A private twin of a device of the memory driver (1,3 the null device, 1,7 the full one) in
// the test's folder; false where the tests may not make devices (not root).
bool MakeDeviceTwin(const std::string& path, unsigned minor) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

#define REQUIRE_DEVICE_TWIN(path, minor) \
  if (!MakeDeviceTwin(path, minor)) GTEST_SKIP() << "no device can be made here (not root)"

// Reads a FIFO or an accepted socket connection to its end on a thread of its own.
class StreamReader {
 public:
  // A FIFO: opened for reading at once, read from its first writer until that writer is done.
  static std::unique_ptr<StreamReader> OfFifo(const std::string& path) {
    return std::unique_ptr<StreamReader>(
        new StreamReader(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), false));
  }
  // A socket listening at `path`: its first connection is read.
  static std::unique_ptr<StreamReader> OfSocket(const std::string& path) {
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    EXPECT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listening, 1), 0);
    return std::unique_ptr<StreamReader>(new StreamReader(listening, true));
  }
  ~StreamReader() {
    stop_ = true;
    thread_.join();
  }
  // What came, once the writer is done (or the test gives up).
  std::vector<BYTE> Bytes() {
    thread_.join();
    thread_ = std::thread([] {});
    return bytes_;
  }

 private:
  StreamReader(int fd, bool listening) : thread_([this, fd, listening] { Read(fd, listening); }) {}

  void Read(int fd, bool listening) {
    const auto deadline = std::chrono::steady_clock::now() + kNoHang;
    int from = fd;
    if (listening) {
      pollfd watched{fd, POLLIN, 0};
      while (!stop_ && std::chrono::steady_clock::now() < deadline && poll(&watched, 1, 10) <= 0) {
      }
      from = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      close(fd);
    }
    if (from < 0) return;
    // A FIFO polls readable only once a writer has come: until then it would read as ended.
    for (char block[65536]; !stop_ && std::chrono::steady_clock::now() < deadline;) {
      pollfd watched{from, POLLIN, 0};
      if (poll(&watched, 1, 10) <= 0) continue;
      const ssize_t n = read(from, block, sizeof(block));
      if (n > 0) bytes_.insert(bytes_.end(), block, block + n);
      if (n == 0) break;
    }
    close(from);
  }

  std::atomic<bool> stop_{false};
  std::vector<BYTE> bytes_;  // the reading thread's until it is joined
  std::thread thread_;
};

// The settings for the stall library (tests/host/stall_input), with its own `settings`: for a
// shell script, which names it as $STALL to preload it into the converter alone (it is built
// with the sanitizers of the build, whose runtime the shell lacks)...
std::vector<std::string> ForStallLibrary(std::vector<std::string> settings) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  settings.push_back("STALL=" VELMORA_STALL_LIBRARY);
  settings.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                     ":verify_asan_link_order=0");
  return settings;
}

// ... and preloaded, for the converter run by itself.
std::vector<std::string> WithStallLibrary(std::vector<std::string> settings) {
  settings = ForStallLibrary(std::move(settings));
  settings.push_back("LD_PRELOAD=" VELMORA_STALL_LIBRARY);
  return settings;
}

std::vector<BYTE> Text(const std::string& text) { return {text.begin(), text.end()}; }

// The names in a folder, sorted.
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<BYTE> Joined(std::vector<BYTE> a, const std::vector<BYTE>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ConvertPlacesTest : public testing::Test {
 protected:
  ConvertPlacesTest() { WriteBytes(in, PlainWav(kStereo16, data)); }

  // The input's samples as a container stores them.
  std::vector<BYTE> Stored(OutputContainer container) const {
    const std::vector<BYTE> reversed = EachSampleReversed(data, 16);
    return container == OutputContainer::Raw ? reversed : reversed;
  }

  TestFolder folder;
  const std::vector<BYTE> data = PatternBytes(4 * 4001);
  const std::string in = folder / "in.wav";
};

// --- Outputs: written where the user points, nothing else replaced ---------------------------

struct Place {
  const char* name;
  // Makes what lies at the output and returns the command line.
  std::function<std::vector<std::string>(const TestFolder&, const std::string& in)> arrange;
  // Checks what the folder holds afterwards; `expected` is the output the conversion gives.
  std::function<void(const TestFolder&, const std::vector<BYTE>& expected)> check;
};

void PrintTo(const Place& row, std::ostream* out) { *out << row.name; }

const Place kPlaces[] = {
    {"AReplacedFileKeepsItsPermissionBits",
     [](const TestFolder& f, const std::string& in) {
       WriteBytes(f / "out.raw", {1, 2, 3});
       chmod((f / "out.raw").c_str(), 0600);
       return std::vector<std::string>{in, f / "out.raw"};
     },
     [](const TestFolder& f, const std::vector<BYTE>& expected) {
       EXPECT_EQ(ReadBytes(f / "out.raw"), expected);
       EXPECT_EQ(ModeOf(f / "out.raw"), 0600u);
     }},
    {"BitsTheCreationMaskWouldDrop",
     [](const TestFolder& f, const std::string& in) {
       WriteBytes(f / "out.raw", {1, 2, 3});
       chmod((f / "out.raw").c_str(), 0666);
       return std::vector<std::string>{in, f / "out.raw"};
     },
     [](const TestFolder& f, const std::vector<BYTE>& expected) {
       EXPECT_EQ(ReadBytes(f / "out.raw"), expected);
       EXPECT_EQ(ModeOf(f / "out.raw"), 0666u);
     }},
    {"ALinkIsFollowedAndStays",
     [](const TestFolder& f, const std::string& in) {
       mkdir((f / "elsewhere").c_str(), 0755);
       WriteBytes(f / "elsewhere/target.raw", {1, 2, 3});
       symlink("elsewhere/target.raw", (f / "out.raw").c_str());
       return std::vector<std::string>{in, f / "out.raw"};
     },
     [](const TestFolder& f, const std::vector<BYTE>& expected) {
       EXPECT_TRUE(IsLink(f / "out.raw"));
       EXPECT_EQ(ReadBytes(f / "elsewhere/target.raw"), expected);
       EXPECT_EQ(PartFiles(f), std::vector<std::string>{});
     }},
    {"ADanglingLinkWritesItsTarget",
     [](const TestFolder& f, const std::string& in) {
       mkdir((f / "elsewhere").c_str(), 0755);
       symlink("elsewhere/new.raw", (f / "out.raw").c_str());
       return std::vector<std::string>{in, f / "out.raw"};
     },
     [](const TestFolder& f, const std::vector<BYTE>& expected) {
       EXPECT_TRUE(IsLink(f / "out.raw"));
       EXPECT_EQ(ReadBytes(f / "elsewhere/new.raw"), expected);
     }},
    {"AChainOfLinks",
     [](const TestFolder& f, const std::string& in) {
       mkdir((f / "a").c_str(), 0755);
       WriteBytes(f / "a/target.raw", {1});
       chmod((f / "a/target.raw").c_str(), 0640);
       symlink("target.raw", (f / "a/second").c_str());
       symlink("a/second", (f / "out.raw").c_str());
       return std::vector<std::string>{in, f / "out.raw"};
     },
     [](const TestFolder& f, const std::vector<BYTE>& expected) {
       EXPECT_TRUE(IsLink(f / "out.raw"));
       EXPECT_TRUE(IsLink(f / "a/second"));
       EXPECT_EQ(ReadBytes(f / "a/target.raw"), expected);
       EXPECT_EQ(ModeOf(f / "a/target.raw"), 0640u);
     }},
    {"ANameOf255Bytes",
     [](const TestFolder& f, const std::string& in) {
       return std::vector<std::string>{in, f / (std::string(251, 'n') + ".raw")};
     },
     [](const TestFolder& f, const std::vector<BYTE>& expected) {
       EXPECT_EQ(ReadBytes(f / (std::string(251, 'n') + ".raw")), expected);
     }},
    {"ANameOf255BytesReplaced",
     [](const TestFolder& f, const std::string& in) {
       // Multi-byte characters, so that a shortened temporary name must not cut one.
       std::string name;
       while (name.size() < 250) name += "\xC3\xA9";
       name += ".raw";
       name.insert(0, 255 - name.size(), 'x');
       WriteBytes(f / name, {1, 2, 3});
       return std::vector<std::string>{in, f / name};
     },
     [](const TestFolder& f, const std::vector<BYTE>& expected) {
       const std::vector<std::string> names = f.Entries();
       ASSERT_EQ(names.size(), 2u);  // in.wav and the output
       EXPECT_EQ(ReadBytes(f / names[1]), expected);
     }},
    {"NoClobberWritesANewFile",
     [](const TestFolder& f, const std::string& in) {
       return std::vector<std::string>{"--no-clobber", in, f / "out.raw"};
     },
     [](const TestFolder& f, const std::vector<BYTE>& expected) {
       EXPECT_EQ(ReadBytes(f / "out.raw"), expected);
     }},
};

class PlaceTest : public ConvertPlacesTest, public testing::WithParamInterface<Place> {};

TEST_P(PlaceTest, TheOutputGoesWhereItPointsAndLeavesNothingElse) {
  const std::vector<std::string> arguments = GetParam().arrange(folder, in);
  const ProgramResult run = RunConverter(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(PartFiles(folder), std::vector<std::string>{});
  GetParam().check(folder, EachSampleReversed(data, 16));
}

INSTANTIATE_TEST_SUITE_P(Places, PlaceTest, testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

// Outputs written straight through: a device, a FIFO, a socket, standard output. Each gets an
// AU stream (its header ahead, with the size), never a temporary file, and stays what it was.
TEST_F(ConvertPlacesTest, ADeviceOfTheTestsOwnIsWrittenStraightThroughAndStaysADevice) {
  REQUIRE_DEVICE_TWIN(folder / "null", 3);
  for (const char* format : {"raw", "aiff", "au"}) {
    const ProgramResult run = RunConverter({"--format", format, in, folder / "null"});
    EXPECT_EQ(run.exitCode, 0) << format << ": " << run.standardError;
    EXPECT_TRUE(IsCharacterDevice(folder / "null")) << format;
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"in.wav", "null"})) << format;
  }
}

TEST_F(ConvertPlacesTest, AFullDeviceFailsWithNoSpaceAndSaysWhatCannotBeTakenBack) {
  REQUIRE_DEVICE_TWIN(folder / "full", 7);
  const ProgramResult run = RunConverter({"--format", "au", in, folder / "full"});
  EXPECT_EQ(run.exitCode, kConvertOutputUnwritable);
  EXPECT_EQ(run.standardError, "velmora-convert: " + folder / "full" +
                                   ": cannot write: no space left on the device; what was "
                                   "already written to it cannot be taken back\n");
  EXPECT_TRUE(IsCharacterDevice(folder / "full"));
}

TEST_F(ConvertPlacesTest, AFifoAndASocketGetTheStreamWithItsHeaderAhead) {
  const ExpectedAudio audio{2, 8000, 16, 4001};
  const std::vector<BYTE> stored = EachSampleReversed(data, 16);
  {
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0644), 0);
    const auto reader = StreamReader::OfFifo(folder / "fifo");
    const ProgramResult run = RunConverter({"--format", "aiff", in, folder / "fifo"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    ExpectContainerFile(OutputContainer::Aiff, reader->Bytes(), audio, stored);
    EXPECT_TRUE(IsFifo(folder / "fifo"));
  }
  {
    const auto reader = StreamReader::OfSocket(folder / "socket");
    const ProgramResult run = RunConverter({"--format", "au", in, folder / "socket"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    ExpectContainerFile(OutputContainer::Au, reader->Bytes(), audio, stored);
  }
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"fifo", "in.wav", "socket"}));
}

// Outputs of one run that would overwrite another input of the run are refused before
// anything is written; the others convert.
TEST_F(ConvertPlacesTest, AnOutputThatIsAnotherInputOfTheRunIsRefused) {
  TestFolder outputs;
  WriteBytes(folder / "b.wav", PlainWav(kStereo16, PatternBytes(400, 2)));
  // in.wav's output, out/in.raw, is a link to the input b.wav.
  symlink((folder / "b.wav").c_str(), (outputs / "in.raw").c_str());
  const std::vector<BYTE> before = ReadBytes(folder / "b.wav");
  const ProgramResult run = RunConverter(
      {"--output-dir", outputs.path(), "--format", "raw", in, folder / "b.wav"});
  EXPECT_EQ(run.exitCode, kConvertOutputUnwritable);
  EXPECT_EQ(run.standardError, "velmora-convert: " + outputs / "in.raw" + ": is " +
                                   folder / "b.wav" + ", an input of this run; " + in +
                                   " not converted\n");
  EXPECT_EQ(ReadBytes(folder / "b.wav"), before);
  EXPECT_EQ(outputs.Entries(), (std::vector<std::string>{"b.raw", "in.raw"}));
}

// --- What lies at the output swapped between the checks and the write ------------------------

// The stall library swaps what the output leads to at the exact moment the converter looks or
// writes: it turns a link each time the converter reads it, or renames a prepared file into
// place just before the output is opened or just after its temporary file is made. The output
// goes where the checks looked, or is refused (exit 4) before anything is renamed over or
// written to; the input is never touched.
struct Swap {
  const char* name;
  // Makes what lies at the output; gives the command line and the stall library's settings.
  std::function<void(const TestFolder&, std::vector<std::string>* arguments,
                     std::vector<std::string>* settings)>
      arrange;
  int exitCode;
  const char* output;   // the output as the message names it, in the folder
  const char* message;  // after "velmora-convert: <output>: ", "" for none
  // Checks the folder afterwards; `expected` is the output the conversion gives.
  std::function<void(const TestFolder&, const std::vector<BYTE>& expected)> check;
};

void PrintTo(const Swap& row, std::ostream* out) { *out << row.name; }

const Swap kSwaps[] = {
    // Found once: the conversion's check of the input and its writer see the same target.
    {"ALinkTurnedToTheInputAfterEveryLook",
     [](const TestFolder& f, std::vector<std::string>* arguments,
        std::vector<std::string>* settings) {
       symlink("in.wav", (f / "out.raw").c_str());
       *arguments = {f / "in.wav", f / "out.raw"};
       *settings = {"VELMORA_SWAP_LINK=" + f / "out.raw", "VELMORA_SWAP_TARGET_A=in.wav",
                    "VELMORA_SWAP_TARGET_B=other.raw"};
     },
     kConvertOutputUnwritable, "out.raw", "is the input file itself; not overwritten",
     [](const TestFolder& f, const std::vector<BYTE>&) {
       EXPECT_EQ(f.Entries(), (std::vector<std::string>{"in.wav", "out.raw"}));
     }},
    // A link turned between the look at it and the read of its text: the whole new text.
    {"ALinkTurnedLongerBetweenItsLookAndItsRead",
     [](const TestFolder& f, std::vector<std::string>* arguments,
        std::vector<std::string>* settings) {
       symlink("a.raw", (f / "out.raw").c_str());
       symlink("a-longer-name.raw", (f / "swap").c_str());
       *arguments = {f / "in.wav", f / "out.raw"};
       *settings = {"VELMORA_SWAP_WHEN=lstat:" + f / "out.raw", "VELMORA_SWAP_FROM=" + f / "swap",
                    "VELMORA_SWAP_TO=" + f / "out.raw"};
     },
     0, nullptr, "",
     [](const TestFolder& f, const std::vector<BYTE>& expected) {
       EXPECT_EQ(ReadBytes(f / "a-longer-name.raw"), expected);
       EXPECT_EQ(f.Entries(),
                 (std::vector<std::string>{"a-longer-name.raw", "in.wav", "out.raw"}));
     }},
    // A straight-through target opened is what was found, or nothing is written to it.
    {"AFifoSwappedForALinkToTheInputAsItIsOpened",
     [](const TestFolder& f, std::vector<std::string>* arguments,
        std::vector<std::string>* settings) {
       mkfifo((f / "fifo").c_str(), 0644);
       symlink("in.wav", (f / "swap").c_str());
       *arguments = {"--timeout", "20", "--format", "raw", f / "in.wav", f / "fifo"};
       *settings = {"VELMORA_SWAP_WHEN=open:" + f / "fifo", "VELMORA_SWAP_FROM=" + f / "swap",
                    "VELMORA_SWAP_TO=" + f / "fifo"};
     },
     kConvertOutputUnwritable, "fifo", "is the input file itself; not overwritten",
     [](const TestFolder& f, const std::vector<BYTE>&) {
       EXPECT_TRUE(IsLink(f / "fifo"));
     }},
    // The folder is held from the start: the rename goes where the temporary file is.
    {"TheFolderLinkTurnedElsewhereWhileTheOutputIsWritten",
     [](const TestFolder& f, std::vector<std::string>* arguments,
        std::vector<std::string>* settings) {
       mkdir((f / "a").c_str(), 0755);
       mkdir((f / "b").c_str(), 0755);
       symlink("a", (f / "d").c_str());
       symlink("b", (f / "swap").c_str());
       *arguments = {f / "in.wav", f / "d/out.raw"};
       *settings = {"VELMORA_SWAP_WHEN=part", "VELMORA_SWAP_FROM=" + f / "swap",
                    "VELMORA_SWAP_TO=" + f / "d"};
     },
     0, nullptr, "",
     [](const TestFolder& f, const std::vector<BYTE>& expected) {
       EXPECT_EQ(ReadBytes(f / "a/out.raw"), expected);
       EXPECT_TRUE(EntriesOf(f / "b").empty());
       EXPECT_EQ(EntriesOf(f / "a"), std::vector<std::string>{"out.raw"});
     }},
    // Right before the rename: the file there is still the one found, and not the input.
    {"TheTargetReplacedByTheInputBeforeTheRename",
     [](const TestFolder& f, std::vector<std::string>* arguments,
        std::vector<std::string>* settings) {
       WriteBytes(f / "out.raw", {1, 2, 3});
       link((f / "in.wav").c_str(), (f / "swap").c_str());
       *arguments = {f / "in.wav", f / "out.raw"};
       *settings = {"VELMORA_SWAP_WHEN=part", "VELMORA_SWAP_FROM=" + f / "swap",
                    "VELMORA_SWAP_TO=" + f / "out.raw"};
     },
     kConvertOutputUnwritable, "out.raw", "is the input file itself; not overwritten",
     [](const TestFolder& f, const std::vector<BYTE>&) {
       EXPECT_EQ(ReadBytes(f / "out.raw"), ReadBytes(f / "in.wav"));
       EXPECT_EQ(f.Entries(), (std::vector<std::string>{"in.wav", "out.raw"}));
     }},
    {"TheTargetReplacedByAnotherFileBeforeTheRename",
     [](const TestFolder& f, std::vector<std::string>* arguments,
        std::vector<std::string>* settings) {
       WriteBytes(f / "out.raw", {1, 2, 3});
       WriteBytes(f / "swap", {4, 5, 6});
       *arguments = {f / "in.wav", f / "out.raw"};
       *settings = {"VELMORA_SWAP_WHEN=part", "VELMORA_SWAP_FROM=" + f / "swap",
                    "VELMORA_SWAP_TO=" + f / "out.raw"};
     },
     kConvertOutputUnwritable, "out.raw",
     "cannot write: it changed since it was checked (a link or a file swapped meanwhile)",
     [](const TestFolder& f, const std::vector<BYTE>&) {
       EXPECT_EQ(ReadBytes(f / "out.raw"), (std::vector<BYTE>{4, 5, 6}));
       EXPECT_EQ(f.Entries(), (std::vector<std::string>{"in.wav", "out.raw"}));
     }},
};

class SwapTest : public ConvertPlacesTest, public testing::WithParamInterface<Swap> {};

TEST_P(SwapTest, TheOutputGoesWhereTheChecksLookedOrIsRefusedAndTheInputStays) {
  const Swap& row = GetParam();
  const std::vector<BYTE> original = ReadBytes(in);
  std::vector<std::string> arguments;
  std::vector<std::string> settings;
  row.arrange(folder, &arguments, &settings);
  const ProgramResult run = RunConverter(arguments, WithStallLibrary(settings));
  EXPECT_EQ(run.exitCode, row.exitCode) << run.standardError;
  EXPECT_EQ(run.standardError, *row.message ? "velmora-convert: " + folder / row.output + ": " +
                                                  row.message + "\n"
                                            : std::string());
  EXPECT_EQ(ReadBytes(in), original);
  EXPECT_EQ(PartFiles(folder), std::vector<std::string>{});
  row.check(folder, EachSampleReversed(data, 16));
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwapTest, testing::ValuesIn(kSwaps),
                         [](const auto& info) { return std::string(info.param.name); });

// --- This process's own descriptors, however they are spelled --------------------------------

// /dev/fd/N, /dev/stdout, /proc/self/fd/N, /proc/<pid>/fd/N and a link to one of them are
// written through a duplicate of the descriptor, as "-" is: at its offset, appending where it
// appends, so that what the shell writes before and after stays around the audio.
struct Descriptor {
  const char* name;
  const char* script;  // $1 the input; $2 the file the shell's redirection makes
  const char* before;  // what the file holds before the audio ...
  const char* after;   // ... and after it
  int exitCode;
  const char* message;  // the one line on standard error, "" for none
};

void PrintTo(const Descriptor& row, std::ostream* out) { *out << row.name; }

const Descriptor kDescriptors[] = {
    {"DevFd1IntoAPipe", "\"$CONVERT\" -f raw \"$1\" /dev/fd/1 | cat > \"$2\"; exit ${PIPESTATUS[0]}",
     "", "", 0, ""},
    {"DevFd1InAGroupRedirectedToAFile",
     "{ echo before; \"$CONVERT\" -f raw \"$1\" /dev/fd/1; s=$?; echo after; } > \"$2\"; exit $s",
     "before\n", "after\n", 0, ""},
    {"DevStdoutAppending",
     "echo text > \"$2\"; \"$CONVERT\" -f raw \"$1\" /dev/stdout >> \"$2\"; s=$?; echo after >> "
     "\"$2\"; exit $s",
     "text\n", "after\n", 0, ""},
    {"ProcSelfFdOfAnotherDescriptor",
     "exec 3> \"$2\"; echo before >&3; \"$CONVERT\" -f raw \"$1\" /proc/self/fd/3; s=$?; echo "
     "after >&3; exit $s",
     "before\n", "after\n", 0, ""},
    {"ProcPidFdOfThisProcess",
     "{ echo before; ( exec \"$CONVERT\" -f raw \"$1\" /proc/$BASHPID/fd/1 ); s=$?; echo after; } "
     "> \"$2\"; exit $s",
     "before\n", "after\n", 0, ""},
    {"ALinkToDevStdout",
     "ln -s /dev/stdout \"$2.link\"; { echo before; \"$CONVERT\" -f raw \"$1\" \"$2.link\"; s=$?; "
     "echo after; } > \"$2\"; rm \"$2.link\"; exit $s",
     "before\n", "after\n", 0, ""},
    {"ADescriptorNotOpen", "exec 9>&-; exec \"$CONVERT\" -f raw \"$1\" /dev/fd/9 > \"$2\"", "", "",
     kConvertOutputUnwritable, "velmora-convert: /dev/fd/9: cannot write: no such open descriptor\n"},
};

class DescriptorTest : public ConvertPlacesTest, public testing::WithParamInterface<Descriptor> {};

TEST_P(DescriptorTest, IsWrittenAsStandardOutputIs) {
  const Descriptor& row = GetParam();
  const std::string out = folder / "out";
  const ProgramResult run = RunInShell(row.script, {in, out});
  EXPECT_EQ(run.exitCode, row.exitCode) << run.standardError;
  EXPECT_EQ(run.standardError, row.message);
  const std::vector<BYTE> audio = row.exitCode == 0 ? EachSampleReversed(data, 16) : std::vector<BYTE>{};
  EXPECT_EQ(ReadBytes(out), Joined(Joined(Text(row.before), audio), Text(row.after)));
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"in.wav", "out"}));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, DescriptorTest, testing::ValuesIn(kDescriptors),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Outputs that cannot seek: the header ahead, from sizes known in advance -----------------

struct StreamedOutput {
  const char* name;
  // The shell command: $1 the input, $2 the output file the pipe ends in; $CONVERT the program.
  const char* script;
  std::vector<std::string> options;  // after $CONVERT
  OutputContainer container;
  bool sizeStated;
  std::size_t firstFrame;  // of the input's 4001
  std::size_t endFrame;
};

void PrintTo(const StreamedOutput& row, std::ostream* out) { *out << row.name; }

// The input as a file or through a pipe (whose header states the size); the output through a
// pipe. $OPTIONS are the row's options.
const char kFileToPipe[] = "\"$CONVERT\" $OPTIONS \"$1\" - | cat > \"$2\"; exit ${PIPESTATUS[0]}";
const char kPipeToPipe[] =
    "cat \"$1\" | \"$CONVERT\" $OPTIONS - - | cat > \"$2\"; exit ${PIPESTATUS[1]}";
const char kPipeToFile[] = "cat \"$1\" | \"$CONVERT\" $OPTIONS - \"$2\"; exit ${PIPESTATUS[1]}";

const StreamedOutput kStreamedOutputs[] = {
    {"AiffFromAFile", kFileToPipe, {"-f", "aiff"}, OutputContainer::Aiff, true, 0, 4001},
    {"AuFromAFile", kFileToPipe, {"-f", "au"}, OutputContainer::Au, true, 0, 4001},
    {"RawFromAFile", kFileToPipe, {"-f", "raw"}, OutputContainer::Raw, true, 0, 4001},
    {"AiffFromAPipe", kPipeToPipe, {"-f", "aiff"}, OutputContainer::Aiff, true, 0, 4001},
    {"AuRangeFromAPipe", kPipeToPipe, {"-f", "au", "--start", "1000s", "--stop", "0.25"},
     OutputContainer::Au, true, 1000, 2000},
    {"AiffRangeFromAFile", kFileToPipe, {"-f", "aiff", "--start", "0.0625", "--stop", "3999s"},
     OutputContainer::Aiff, true, 500, 3999},
    {"AiffFromAPipeToAFile", kPipeToFile, {"-f", "aiff"}, OutputContainer::Aiff, true, 0, 4001},
};

class StreamedOutputTest : public ConvertPlacesTest,
                           public testing::WithParamInterface<StreamedOutput> {};

TEST_P(StreamedOutputTest, TheHeaderStatesTheSizesAheadAndSoxReadsItWithoutAWord) {
  const StreamedOutput& row = GetParam();
  std::string options;
  for (const std::string& option : row.options) options += option + " ";
  const std::string out = folder / "out";
  const ProgramResult run = RunInShell(row.script, {in, out}, {"OPTIONS=" + options});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  const std::vector<BYTE> range(data.begin() + 4 * row.firstFrame, data.begin() + 4 * row.endFrame);
  ExpectContainerFile(row.container, ReadBytes(out),
                      {2, 8000, 16, row.endFrame - row.firstFrame}, EachSampleReversed(range, 16),
                      row.sizeStated);
  const std::string sox = FindOnPath("sox");
  if (row.container != OutputContainer::Raw && !sox.empty()) {
    const ProgramResult read = RunProgram({sox, out, "-t", "raw", folder / "back.raw"});
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.standardError, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, StreamedOutputTest, testing::ValuesIn(kStreamedOutputs),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream that announces no size: AU says "unknown", AIFF cannot be written ahead.
struct UnknownSize {
  const char* name;
  const char* script;
  const char* format;
  int exitCode;
  const char* message;  // the one line on standard error, "" for none
};

void PrintTo(const UnknownSize& row, std::ostream* out) { *out << row.name; }

const UnknownSize kUnknownSizes[] = {
    {"AuSaysUnknown", kPipeToPipe, "au", 0, ""},
    {"RawNeedsNothing", kPipeToPipe, "raw", 0, ""},
    {"AiffToAFileIsCompletedAtTheEnd", kPipeToFile, "aiff", 0, ""},
    {"AiffToAPipeIsRefused", kPipeToPipe, "aiff", kConvertFormatRefused,
     "velmora-convert: standard input: AIFF needs the audio's size in its header before the "
     "audio, and standard input does not announce it; write AIFF to a file, or choose AU or raw "
     "for standard output\n"},
};

class UnknownSizeTest : public ConvertPlacesTest, public testing::WithParamInterface<UnknownSize> {};

TEST_P(UnknownSizeTest, IsStatedWhereTheContainerCanAndRefusedWhereItCannot) {
  const UnknownSize& row = GetParam();
  // What a streaming writer makes: the RIFF and data sizes are the placeholder.
  WriteBytes(in, RiffFile({{"fmt ", FormatChunkBody(kStereo16)},
                           {"data", data, 0xFFFFFFFF, false}}));
  const std::string out = folder / "out";
  const ProgramResult run =
      RunInShell(row.script, {in, out}, {std::string("OPTIONS=-f ") + row.format});
  EXPECT_EQ(run.exitCode, row.exitCode);
  EXPECT_EQ(run.standardError, row.message);
  if (row.exitCode != 0) {
    EXPECT_TRUE(ReadBytes(out).empty());
    return;
  }
  const OutputContainer container = ContainerFromWord(row.format)->container;
  // AU to a pipe says "unknown"; a file's header is completed with the size.
  const bool stated = !(container == OutputContainer::Au && row.script == kPipeToPipe);
  ExpectContainerFile(container, ReadBytes(out), {2, 8000, 16, 4001}, EachSampleReversed(data, 16),
                      stated);
}

INSTANTIATE_TEST_SUITE_P(Streams, UnknownSizeTest, testing::ValuesIn(kUnknownSizes),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output that is a regular file (> out, >> out) is written in whole buffers, not a
// pipe's 4 KiB at a time; where it can seek back (not appending) the header of a stream of
// unknown size is restated at the end where it began, as in a file of its own, and only the
// header: the output is still written straight through, never renamed or removed.
struct RegularOutput {
  const char* name;
  const char* script;  // $1 the input, $2 the file; $STALL preloaded into the converter alone
  const char* format;
  bool stream;          // the input through a pipe, its sizes the placeholder; else a file
  int exitCode;
  const char* message;  // the one line on standard error, "" for none
  bool sizeStated;      // AU's header states the size, not "unknown"
  const char* before;   // what the file holds before the output
};

void PrintTo(const RegularOutput& row, std::ostream* out) { *out << row.name; }

const char kFileToRedirect[] = "LD_PRELOAD=\"$STALL\" \"$CONVERT\" -f $FORMAT \"$1\" - > \"$2\"";
const char kStreamToRedirect[] =
    "cat \"$1\" | LD_PRELOAD=\"$STALL\" \"$CONVERT\" -f $FORMAT - - > \"$2\"; exit ${PIPESTATUS[1]}";
const char kStreamAfterText[] =
    "{ echo before; cat \"$1\" | LD_PRELOAD=\"$STALL\" \"$CONVERT\" -f $FORMAT - -; "
    "s=${PIPESTATUS[1]}; } > \"$2\"; exit $s";
const char kStreamAppending[] =
    "echo before > \"$2\"; cat \"$1\" | LD_PRELOAD=\"$STALL\" \"$CONVERT\" -f $FORMAT - - >> "
    "\"$2\"; exit ${PIPESTATUS[1]}";

const RegularOutput kRegularOutputs[] = {
    {"RawInWholeBuffers", kFileToRedirect, "raw", false, 0, "", true, ""},
    {"AiffOfAStreamGetsItsSizesAtTheEnd", kStreamToRedirect, "aiff", true, 0, "", true, ""},
    {"AuOfAStreamGetsItsSizesAtTheEnd", kStreamToRedirect, "au", true, 0, "", true, ""},
    {"AfterTextTheHeaderIsRestatedWhereItBegan", kStreamAfterText, "au", true, 0, "", true,
     "before\n"},
    // O_APPEND: the kernel writes at the end whatever the offset, so a header stays as it went.
    {"AppendingAuStaysOfUnknownSize", kStreamAppending, "au", true, 0, "", false, "before\n"},
    {"AppendingAiffOfUnknownSizeIsRefused", kStreamAppending, "aiff", true,
     kConvertFormatRefused,
     "velmora-convert: standard input: AIFF needs the audio's size in its header before the "
     "audio, and standard input does not announce it; write AIFF to a file, or choose AU or raw "
     "for standard output\n",
     true, "before\n"},
};

class RegularOutputTest : public ConvertPlacesTest,
                          public testing::WithParamInterface<RegularOutput> {};

TEST_P(RegularOutputTest, IsWrittenInWholeBuffersAndItsHeaderRestatedWhereItCanBe) {
  const RegularOutput& row = GetParam();
  if (row.stream) {
    WriteBytes(in, RiffFile({{"fmt ", FormatChunkBody(kStereo16)},
                             {"data", data, 0xFFFFFFFF, false}}));
  }
  TestFolder logs;
  const std::string out = folder / "out";
  const ProgramResult run = RunInShell(
      row.script, {in, out},
      ForStallLibrary({std::string("FORMAT=") + row.format, "VELMORA_WRITES_TO=" + out,
                       "VELMORA_WRITES_LOG=" + logs / "writes"}));
  EXPECT_EQ(run.exitCode, row.exitCode) << run.standardError;
  EXPECT_EQ(run.standardError, row.message);
  const std::vector<BYTE> file = ReadBytes(out);
  const std::size_t before = std::strlen(row.before);
  ASSERT_GE(file.size(), before);
  EXPECT_EQ(std::vector<BYTE>(file.begin(), file.begin() + before), Text(row.before));
  if (row.exitCode != 0) {
    EXPECT_EQ(file.size(), before);
    return;
  }
  const OutputContainer container = ContainerFromWord(row.format)->container;
  ExpectContainerFile(container, std::vector<BYTE>(file.begin() + before, file.end()),
                      {2, 8000, 16, 4001}, EachSampleReversed(data, 16), row.sizeStated);
  // The whole of the audio (16004 bytes) went in one write, not in pieces of PIPE_BUF.
  std::size_t largest = 0;
  const std::vector<BYTE> writes = ReadBytes(logs / "writes");
  for (const std::string& line : Lines(std::string(writes.begin(), writes.end()))) {
    largest = std::max<std::size_t>(largest, std::stoul(line));
  }
  EXPECT_EQ(largest, data.size());
}

INSTANTIATE_TEST_SUITE_P(Outputs, RegularOutputTest, testing::ValuesIn(kRegularOutputs),
                         [](const auto& info) { return std::string(info.param.name); });

// An RF64 stream announces its size in its ds64 chunk. A real size past 4 GiB does not fit AIFF
// or AU (32-bit sizes) and is refused before anything is written, even for a file that would
// get its sizes at the end: the stream will give that much. The all-ones size that streaming
// writers put there when they cannot seek back announces nothing: the stream is converted as
// one of unknown size, and a file's header completed at the end.
struct AnnouncedSize {
  const char* name;
  std::uint64_t announced;  // the ds64 chunk's data size
  const char* script;
  const char* format;
  int exitCode;
  const char* message;  // the one line on standard error, "" for none
  bool sizeStated;
};

void PrintTo(const AnnouncedSize& row, std::ostream* out) { *out << row.name; }

const AnnouncedSize kAnnouncedSizes[] = {
    {"ThePlaceholderToAnAiffFile", ~0ull, kPipeToFile, "aiff", 0, "", true},
    {"ThePlaceholderToAuThroughAPipe", ~0ull, kPipeToPipe, "au", 0, "", false},
    {"ThePlaceholderToRawThroughAPipe", ~0ull, kPipeToPipe, "raw", 0, "", true},
    {"FiveGiBToAnAiffFile", 5ull << 30, kPipeToFile, "aiff", kConvertFormatRefused,
     "velmora-convert: standard input: AIFF cannot hold 5368709120 bytes (1342177280 frames) of "
     "audio: its header states sizes of 32 bits, 4294967248 bytes at most; convert a part "
     "(--start, --stop) or to raw\n",
     true},
};

class AnnouncedSizeTest : public ConvertPlacesTest,
                          public testing::WithParamInterface<AnnouncedSize> {};

TEST_P(AnnouncedSizeTest, ARealSizeTheContainerCannotHoldIsRefusedThePlaceholderIsNone) {
  const AnnouncedSize& row = GetParam();
  std::vector<BYTE> ds64;
  for (const std::uint64_t value : {std::uint64_t{~0ull}, row.announced, row.announced / 4}) {
    for (int i = 0; i < 8; ++i) ds64.push_back(static_cast<BYTE>(value >> (8 * i)));
  }
  ds64.insert(ds64.end(), 4, 0);  // no table
  WriteBytes(in, RiffFile({{"ds64", ds64},
                           {"fmt ", FormatChunkBody(kStereo16)},
                           {"data", data, 0xFFFFFFFF, false}},
                          "RF64"));
  const std::string out = folder / "out";
  const ProgramResult run =
      RunInShell(row.script, {in, out}, {std::string("OPTIONS=-f ") + row.format});
  EXPECT_EQ(run.exitCode, row.exitCode);
  EXPECT_EQ(run.standardError, row.message);
  if (row.exitCode != 0) {
    EXPECT_TRUE(ReadBytes(out).empty());
    return;
  }
  ExpectContainerFile(ContainerFromWord(row.format)->container, ReadBytes(out),
                      {2, 8000, 16, 4001}, EachSampleReversed(data, 16), row.sizeStated);
}

INSTANTIATE_TEST_SUITE_P(Streams, AnnouncedSizeTest, testing::ValuesIn(kAnnouncedSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertPlacesTest, AStreamThatEndsBeforeItsHeaderSaysIsReportedByWhatItCanStillBe) {
  // The header claims 4001 frames; 3000 come.
  WriteBytes(in, RiffFile({{"fmt ", FormatChunkBody(kStereo16)},
                           {"data", std::vector<BYTE>(data.begin(), data.begin() + 4 * 3000),
                            4 * 4001, false}}));
  // To a file the header is corrected: a warning.
  const ProgramResult toFile = RunInShell(kPipeToFile, {in, folder / "out.au"}, {"OPTIONS="});
  EXPECT_EQ(toFile.exitCode, 0) << toFile.standardError;
  EXPECT_EQ(toFile.standardError,
            "velmora-convert: standard input: warning: the stream ended after 12000 bytes of "
            "audio, before the 16004 its header announced; converted those\n");
  // To a pipe the header went out with the size: the output is wrong, and says so.
  const ProgramResult toPipe = RunInShell(kPipeToPipe, {in, folder / "piped"}, {"OPTIONS=-f au"});
  EXPECT_EQ(toPipe.exitCode, kConvertInputUnreadable);
  EXPECT_EQ(toPipe.standardError,
            "velmora-convert: standard input: the stream ended after 12000 bytes of audio, "
            "before the 16004 that the header of standard output announced; what was already "
            "written to it cannot be taken back\n");
}

// The data size sox writes into a WAV stream it cannot go back on, a little under 2 GiB, is a
// placeholder as RIFF's all-ones one is: AU through a pipe states no size and all is well;
// AIFF through a pipe, which would have to state one, is refused before anything is written;
// to a file, the header gets the real size at the end.
TEST_F(ConvertPlacesTest, TheSizeSoxWritesOnAStreamAnnouncesNothing) {
  WriteBytes(in, RiffFile({{"fmt ", FormatChunkBody(kStereo16)},
                           {"data", data, 0x7FFFF000, false}}));
  const ProgramResult au = RunInShell(kPipeToPipe, {in, folder / "piped.au"}, {"OPTIONS=-f au"});
  EXPECT_EQ(au.exitCode, 0) << au.standardError;
  EXPECT_EQ(au.standardError, "");
  ExpectContainerFile(OutputContainer::Au, ReadBytes(folder / "piped.au"), {2, 8000, 16, 4001},
                      EachSampleReversed(data, 16), false);
  const ProgramResult aiff =
      RunInShell(kPipeToPipe, {in, folder / "piped.aiff"}, {"OPTIONS=-f aiff"});
  EXPECT_EQ(aiff.exitCode, kConvertFormatRefused);
  EXPECT_TRUE(ReadBytes(folder / "piped.aiff").empty());
  const ProgramResult toFile =
      RunInShell(kPipeToFile, {in, folder / "out.aiff"}, {"OPTIONS=-f aiff"});
  EXPECT_EQ(toFile.exitCode, 0) << toFile.standardError;
  EXPECT_EQ(toFile.standardError, "");
  ExpectContainerFile(OutputContainer::Aiff, ReadBytes(folder / "out.aiff"), {2, 8000, 16, 4001},
                      EachSampleReversed(data, 16), true);
}

// --- Inputs that wait ------------------------------------------------------------------------

TEST_F(ConvertPlacesTest, AFifoInputIsReadAsItsWriterWritesIt) {
  ASSERT_EQ(mkfifo((folder / "fifo.wav").c_str(), 0644), 0);
  const FifoWriter writer(folder / "fifo.wav", ReadBytes(in), false);
  const ProgramResult run = RunConverter({folder / "fifo.wav", folder / "out.aiff"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  ExpectContainerFile(OutputContainer::Aiff, ReadBytes(folder / "out.aiff"), {2, 8000, 16, 4001},
                      EachSampleReversed(data, 16));
  EXPECT_TRUE(IsFifo(folder / "fifo.wav"));
}

// A FIFO that never gets a writer, or whose writer stops in the middle, ends at --timeout or at
// a signal, never later.
struct Wait {
  const char* name;
  bool writer;        // a writer comes
  std::size_t bytes;  // and writes this much of the input, then keeps the FIFO open
  int signal;         // sent once the converter waits; 0: --timeout ends it
  bool outputFifo;    // the wait is for the reader of a FIFO output instead
};

void PrintTo(const Wait& row, std::ostream* out) { *out << row.name; }

const Wait kWaits[] = {
    {"NoWriterTimesOut", false, 0, 0, false},
    {"NoWriterInterrupted", false, 0, SIGINT, false},
    {"NoWriterTerminated", false, 0, SIGTERM, false},
    {"InsideTheHeaderTimesOut", true, 20, 0, false},
    {"InsideTheDataTimesOut", true, 4000, 0, false},
    {"InsideTheDataHungUp", true, 4000, SIGHUP, false},
    {"NoReaderOfTheOutputTimesOut", true, ~std::size_t{0}, 0, true},
    {"NoReaderOfTheOutputInterrupted", true, ~std::size_t{0}, SIGINT, true},
};

class WaitTest : public ConvertPlacesTest, public testing::WithParamInterface<Wait> {};

TEST_P(WaitTest, EndsAtTheTimeOutOrTheSignalAndLeavesNothing) {
  const Wait& row = GetParam();
  const std::string fifo = folder / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::vector<BYTE> whole = ReadBytes(in);
  std::unique_ptr<FifoWriter> writer;
  if (row.writer && !row.outputFifo)
    writer = std::make_unique<FifoWriter>(
        fifo, std::vector<BYTE>(whole.begin(), whole.begin() + row.bytes), true);
  std::vector<std::string> command{VELMORA_CONVERT_PROGRAM};
  if (!row.signal) command.insert(command.end(), {"--timeout", "0.3"});
  command.insert(command.end(), {"--format", "au"});
  command.push_back(row.outputFifo ? in : fifo);
  command.push_back(row.outputFifo ? fifo : folder / "out.au");
  RunningProgram program(command, {});
  if (row.signal) {
    // Once it catches the signal it waits, or is about to: the outcome is the same.
    ASSERT_TRUE(WaitUntilCatching(command.back(), row.signal));
    ASSERT_TRUE(program.SignalToEnd(row.signal));
  }
  ProgramResult run;
  FinishesInTime("the converter's wait", [&] { run = program.Finish(); });
  const std::string in = row.outputFifo ? this->in : fifo;
  if (row.signal) {
    EXPECT_EQ(run.exitCode, 128 + row.signal);
    EXPECT_EQ(Lines(run.standardError).size(), 1u) << run.standardError;
  } else {
    EXPECT_EQ(run.exitCode, kConvertFailed);
    EXPECT_EQ(run.standardError, "velmora-convert: " + in +
                                     ": the conversion did not finish within 0.300 s; stopped\n");
  }
  EXPECT_TRUE(IsFifo(fifo));
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"fifo", "in.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitTest, testing::ValuesIn(kWaits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertPlacesTest, ADeviceInputIsReadAndStaysADevice) {
  REQUIRE_DEVICE_TWIN(folder / "null", 3);
  const ProgramResult run = RunConverter({folder / "null", folder / "out.raw"});
  EXPECT_EQ(run.exitCode, kConvertFormatRefused);
  EXPECT_EQ(run.standardError, "velmora-convert: " + folder / "null" + ": not a RIFF/WAVE file\n");
  EXPECT_TRUE(IsCharacterDevice(folder / "null"));
}

// --- Every WAV file a user has ---------------------------------------------------------------

struct Written {
  const char* name;
  int soundFormat;  // what libsndfile writes
  OutputContainer container;
};

void PrintTo(const Written& row, std::ostream* out) { *out << row.name; }

class LargeFormatTest : public ConvertPlacesTest, public testing::WithParamInterface<Written> {};

TEST_P(LargeFormatTest, Rf64AndWave64ConvertToTheSamplesTheyHold) {
  WriteWithLibsndfile(in, GetParam().soundFormat, 2, 22050, 3001);
  const std::string out = folder / "out";
  const ProgramResult run =
      RunConverter({"--format", TraitsOf(GetParam().container).word, in, out});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  const SoundFileFacts wav = ReadWithLibsndfile(in);
  const SoundFileFacts converted = ReadWithLibsndfile(out);
  EXPECT_EQ(converted.frames, 3001);
  EXPECT_EQ(converted.samples, wav.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LargeFormatTest,
    testing::Values(Written{"Rf64ToAiff", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, OutputContainer::Aiff},
                    Written{"Rf64ToAu", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, OutputContainer::Au},
                    Written{"Wave64ToAiff", SF_FORMAT_W64 | SF_FORMAT_PCM_16, OutputContainer::Aiff},
                    Written{"Wave64ToAu", SF_FORMAT_W64 | SF_FORMAT_PCM_32, OutputContainer::Au}),
    [](const auto& info) { return std::string(info.param.name); });

// Files past 4 GiB, holes on disk: only their last frames are converted, so that nothing large
// is read or written.
struct LargeFile {
  const char* name;
  void (*make)(const std::string& path, const WAVEFORMATEX& format, std::uint64_t dataBytes);
  const char* warning;  // after "<in>: warning: ", "" for none
};

void PrintTo(const LargeFile& row, std::ostream* out) { *out << row.name; }

const LargeFile kLargeFiles[] = {
    {"RiffWithWrappedSizes", &SparseRiffWav,
     "the RIFF header's sizes have wrapped past 4 GiB (the data chunk claims 1073741824 "
     "bytes); the data runs to the end of the file: 5368709120 bytes (1342177280 frames); "
     "converting those"},
    {"Rf64", &SparseRf64Wav, ""},
};

class LargeFileTest : public ConvertPlacesTest, public testing::WithParamInterface<LargeFile> {};

TEST_P(LargeFileTest, IsReadToItsEnd) {
  GetParam().make(in, kStereo16, 5ull << 30);
  // The last ten frames, 5 GiB into the file.
  const ProgramResult run =
      RunConverter({"--start", "1342177270s", in, folder / "out.aiff"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError, *GetParam().warning
                                   ? "velmora-convert: " + in + ": warning: " + GetParam().warning + "\n"
                                   : std::string());
  ExpectContainerFile(OutputContainer::Aiff, ReadBytes(folder / "out.aiff"), {2, 8000, 16, 10},
                      std::vector<BYTE>(40, 0));
}

INSTANTIATE_TEST_SUITE_P(Files, LargeFileTest, testing::ValuesIn(kLargeFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertPlacesTest, APlaceholderSizeInAFileIsReadToItsEndWithAWarning) {
  WriteBytes(in, RiffFile({{"fmt ", FormatChunkBody(kStereo16)},
                           {"data", data, 0xFFFFFFFF, false}}));
  const ProgramResult run = RunConverter({in, folder / "out.raw"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError,
            "velmora-convert: " + in +
                ": warning: the RIFF header's sizes are the streaming placeholder (the data chunk "
                "claims 0xFFFFFFFF); the data runs to the end of the file: 16004 bytes (4001 "
                "frames); converting those\n");
  EXPECT_EQ(ReadBytes(folder / "out.raw"), EachSampleReversed(data, 16));
}

TEST_F(ConvertPlacesTest, AChunkHeaderCutShortAfterTheDataIsReportedAndTheDataConverted) {
  std::vector<BYTE> bytes = PlainWav(kStereo16, data);
  for (const char c : {'L', 'I', 'S'}) bytes.push_back(static_cast<BYTE>(c));
  WriteBytes(in, bytes);
  const ProgramResult run = RunConverter({in, folder / "out.raw"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "velmora-convert: " + in +
                                   ": warning: the file ends inside a chunk header at byte 16048, "
                                   "after the data\n");
  EXPECT_EQ(ReadBytes(folder / "out.raw"), EachSampleReversed(data, 16));
}

// Samples in slots wider than their valid bits convert as the slots: each slot's bytes reversed.
struct Slot {
  const char* name;
  std::vector<BYTE> (*fmt)();  // the fmt chunk's body
  WORD slotBits;
};

void PrintTo(const Slot& row, std::ostream* out) { *out << row.name; }

const Slot kSlots[] = {
    {"Extensible24In32", [] { return ExtensibleChunkBody(PcmFormat(2, 8000, 32), 24, false); }, 32},
    {"Extensible20In24", [] { return ExtensibleChunkBody(PcmFormat(2, 8000, 24), 20, false); }, 24},
    {"Extensible12In16", [] { return ExtensibleChunkBody(PcmFormat(2, 8000, 16), 12, false); }, 16},
    {"Plain12Bit",
     [] {
       WAVEFORMATEX twelve = PcmFormat(2, 8000, 16);
       twelve.wBitsPerSample = 12;
       return FormatChunkBody(twelve);
     },
     16},
    {"Plain20Bit",
     [] {
       WAVEFORMATEX twenty = PcmFormat(2, 8000, 24);
       twenty.wBitsPerSample = 20;
       return FormatChunkBody(twenty);
     },
     24},
};

class SlotTest : public ConvertPlacesTest, public testing::WithParamInterface<Slot> {};

TEST_P(SlotTest, ConvertsAsTheSlotWidth) {
  const Slot& row = GetParam();
  const std::vector<BYTE> samples = PatternBytes(2 * (row.slotBits / 8) * 1001, 5);
  WriteBytes(in, RiffFile({{"fmt ", row.fmt()}, {"data", samples}}));
  for (const char* name : {"out.raw", "out.au"}) {
    const ProgramResult run = RunConverter({in, folder / name});
    ASSERT_EQ(run.exitCode, 0) << name << ": " << run.standardError;
  }
  EXPECT_EQ(ReadBytes(folder / "out.raw"), EachSampleReversed(samples, row.slotBits));
  const std::vector<BYTE> reversed = EachSampleReversed(samples, row.slotBits);
  ExpectContainerFile(OutputContainer::Au, ReadBytes(folder / "out.au"),
                      {2, 8000, row.slotBits, 1001}, reversed);
}

INSTANTIATE_TEST_SUITE_P(Slots, SlotTest, testing::ValuesIn(kSlots),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Text tags --------------------------------------------------------------------------------

class TagTest : public ConvertPlacesTest {
 protected:
  TagTest() {
    WriteBytes(in, RiffFile({{"fmt ", FormatChunkBody(kStereo16)},
                             {"LIST", InfoListBody({{"INAM", "Night Tone"},
                                                    {"IART", "The Velmora Band"},
                                                    {"ICMT", "made for a test"},
                                                    {"ICOP", "2024 nobody"},
                                                    {"IPRD", "Tests"},
                                                    {"IZZZ", "not carried"}})},
                             {"data", data}}));
  }
};

TEST_F(TagTest, InfoTagsGoIntoTheAiffChunksAndTheAuAnnotation) {
  ASSERT_EQ(RunConverter({in, folder / "out.aiff"}).exitCode, 0);
  ASSERT_EQ(RunConverter({in, folder / "out.au"}).exitCode, 0);
  const std::vector<BYTE> aiff = ReadBytes(folder / "out.aiff");
  EXPECT_EQ(AiffTextChunks(aiff),
            (std::vector<std::pair<std::string, std::string>>{{"NAME", "Night Tone"},
                                                              {"AUTH", "The Velmora Band"},
                                                              {"ANNO", "made for a test"},
                                                              {"(c) ", "2024 nobody"},
                                                              {"ANNO", "album=Tests"}}));
  ExpectContainerFile(OutputContainer::Aiff, aiff, {2, 8000, 16, 4001}, EachSampleReversed(data, 16));
  const std::vector<BYTE> au = ReadBytes(folder / "out.au");
  EXPECT_EQ(AuAnnotation(au),
            "title=Night Tone\nartist=The Velmora Band\ncomment=made for a test\ncopyright=2024 "
            "nobody\nalbum=Tests");
  ExpectContainerFile(OutputContainer::Au, au, {2, 8000, 16, 4001}, EachSampleReversed(data, 16));

  // Read by others: libsndfile takes AIFF's chunks as the tags they are, sox AU's annotation as
  // its comments.
  SF_INFO info{};
  SNDFILE* file = sf_open((folder / "out.aiff").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(sf_get_string(file, SF_STR_TITLE), "Night Tone");
  EXPECT_STREQ(sf_get_string(file, SF_STR_ARTIST), "The Velmora Band");
  EXPECT_STREQ(sf_get_string(file, SF_STR_COPYRIGHT), "2024 nobody");
  sf_close(file);
  const std::string sox = FindOnPath("soxi");
  if (!sox.empty()) {
    const ProgramResult comments = RunProgram({sox, "-a", folder / "out.au"});
    EXPECT_EQ(comments.standardOutput,
              "title=Night Tone\nartist=The Velmora Band\ncomment=made for a test\ncopyright=2024 "
              "nobody\nalbum=Tests\n");
  }
}

TEST_F(TagTest, NoMetadataLeavesThemOut) {
  ASSERT_EQ(RunConverter({"--no-metadata", in, folder / "out.aiff"}).exitCode, 0);
  ASSERT_EQ(RunConverter({"--no-metadata", in, folder / "out.au"}).exitCode, 0);
  EXPECT_TRUE(AiffTextChunks(ReadBytes(folder / "out.aiff")).empty());
  EXPECT_EQ(AuAnnotation(ReadBytes(folder / "out.au")), "");
  ExpectContainerFile(OutputContainer::Au, ReadBytes(folder / "out.au"), {2, 8000, 16, 4001},
                      EachSampleReversed(data, 16));
}

// --- The frames a range names, as sox's trim names them --------------------------------------

TEST_F(ConvertPlacesTest, ARangeGivesTheFramesSoxsTrimGives) {
  const std::string sox = FindOnPath("sox");
  if (sox.empty()) GTEST_SKIP() << "sox is not installed";
  // 8000 Hz: a frame every 125 us. Halfway, just below, just above, a sample count, minutes.
  const std::pair<const char*, const char*> kRanges[] = {
      {"0.0001875", "0.0004375"}, {"0.000187", "0.000438"}, {"0.000188", "0.000437"},
      {"7s", "0.25"},             {"0:00.1", "0:0:0.3"},
  };
  for (const auto& [start, stop] : kRanges) {
    const ProgramResult ours =
        RunConverter({"--start", start, "--stop", stop, in, folder / "ours.raw"});
    ASSERT_EQ(ours.exitCode, 0) << start << ": " << ours.standardError;
    const ProgramResult theirs = RunProgram(
        {sox, in, "-t", "raw", "-B", folder / "theirs.raw", "trim", start, std::string("=") + stop});
    ASSERT_EQ(theirs.exitCode, 0) << theirs.standardError;
    EXPECT_EQ(ReadBytes(folder / "ours.raw"), ReadBytes(folder / "theirs.raw")) << start << " " << stop;
  }
}

// --- Signals ---------------------------------------------------------------------------------

// The reader of standard output goes away: SIGPIPE ends the run with its code.
TEST_F(ConvertPlacesTest, AReaderThatGoesAwayEndsTheRunWithSigpipe) {
  WriteBytes(in, PlainWav(kStereo16, PatternBytes(4 * 400000)));
  const ProgramResult run = RunInShell(
      "\"$CONVERT\" -f raw \"$1\" - | head -c 100 > \"$2\"; exit ${PIPESTATUS[0]}",
      {in, folder / "head"});
  EXPECT_EQ(run.exitCode, 128 + SIGPIPE);
  EXPECT_EQ(run.standardError,
            "velmora-convert: interrupted (SIGPIPE: the reader of the output went away): the "
            "conversions were stopped, no temporary file was left behind\n");
  EXPECT_EQ(ReadBytes(folder / "head").size(), 100u);
}

// A file size limit (ulimit -f, SIGXFSZ left at its default) fails the output with "file too
// large", not the process.
TEST_F(ConvertPlacesTest, AFileSizeLimitFailsTheOutputWithFileTooLarge) {
  WriteBytes(in, PlainWav(kStereo16, PatternBytes(4 * 100000)));
  const ProgramResult run = RunInShell(
      "trap - XFSZ; ulimit -f 64; exec \"$CONVERT\" \"$1\" \"$2\"", {in, folder / "out.aiff"});
  EXPECT_EQ(run.exitCode, kConvertOutputUnwritable);
  EXPECT_EQ(run.standardError,
            "velmora-convert: " + folder / "out.aiff" + ": cannot write: file too large\n");
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.wav"});
}

// A signal that comes once the output is complete, before the conversion has seen its end,
// changes nothing: the stall library holds the run just after the output is renamed into place
// until the signal has been delivered.
TEST_F(ConvertPlacesTest, ASignalAfterTheOutputIsCompleteLeavesASuccess) {
  TestFolder marks;
  const std::string out = folder / "out.aiff";
  const char* asan = std::getenv("ASAN_OPTIONS");
  RunningProgram::Options options;
  options.environment = {"LD_PRELOAD=" VELMORA_STALL_LIBRARY, "VELMORA_STALL_RENAMED=" + out,
                         "VELMORA_STALL_MARK=" + marks / "renamed",
                         "VELMORA_STALL_RELEASE=" + marks / "release",
                         std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                             ":verify_asan_link_order=0"};
  RunningProgram program({VELMORA_CONVERT_PROGRAM, in, out}, options);
  const auto deadline = std::chrono::steady_clock::now() + kNoHang;
  while (access((marks / "renamed").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(program.Signal(SIGTERM));
  EXPECT_TRUE(WaitUntilDelivered(out, SIGTERM));
  WriteBytes(marks / "release", {});
  ProgramResult run;
  FinishesInTime("the converter after its output", [&] { run = program.Finish(); });
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardError, "");
  ExpectContainerFile(OutputContainer::Aiff, ReadBytes(out), {2, 8000, 16, 4001},
                      EachSampleReversed(data, 16));
}

}  // namespace
