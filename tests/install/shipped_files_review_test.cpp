// What the outside review found in the files a user gets: the tone writer's promise that a
// file it cannot complete is removed, held under a file size limit (ulimit -f), where the
// write fails by SIGXFSZ rather than by a full disk; and the Windows package's text on
// registering, which a user of the platform opens in a plain text editor, in that platform's
// line ends throughout.
#include <gtest/gtest.h>

#include <string>

#include "tests/standin/registry_helpers.h"
#include "tests/support/program_run.h"

namespace {

TEST(ToneProgram, FileCutShortByAFileSizeLimitIsRemoved) {
  TemporaryFolder folder;
  const std::string out = folder / "tone.wav";
  // Ten seconds of 16-bit stereo (1.7 MiB) under a limit of ten 512-byte blocks: the write
  // fails part way, by SIGXFSZ.
  const ProgramResult tone =
      RunProgram({"/bin/sh", "-c", "ulimit -f 10; exec \"$0\" --seconds 10 \"$1\"",
                  VELMORA_TONE_PROGRAM, out});
  EXPECT_EQ(tone.exitCode, 1) << tone.standardError;  // "the file cannot be written"
  EXPECT_FALSE(FileExists(out)) << "left behind: " << ReadFileBytes(out).size() << " bytes";
}

TEST(WindowsPackage, RegisteringTextEndsEveryLineWithCrLf) {
  for (const char* wordSize : {"win32", "win64"}) {
    SCOPED_TRACE(wordSize);
    const std::string path =
        std::string(VELMORA_SOURCE_DIR) + "/build/" + wordSize + "/REGISTERING.txt";
    if (!FileExists(path)) continue;  // the cross build has not run (scripts/build-windows.sh)
    const std::string text = ReadFileBytes(path);
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      const std::size_t lineStart = text.rfind('\n', at - 1) + 1;
      EXPECT_TRUE(at > 0 && text[at - 1] == '\r')
          << "a bare line feed after: " << text.substr(lineStart, at - lineStart);
    }
  }
}

}  // namespace
