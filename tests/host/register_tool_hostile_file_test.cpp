// The registration tool and the version-information reader given module files that are not
// what they seem: a named pipe, which no one writes to, in the place of a module, and a module
// whose version section claims to be huge, its bytes a hole in a sparse file that costs the
// disk nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/module_version_info.h"
#include "tests/standin/registry_helpers.h"
#include "tests/support/program_run.h"

namespace {

// Opening a named pipe for reading waits for a writer, which never comes: the tool must find
// that the file is no module (exit 3, nothing loaded) without waiting for one. Blocked in the
// open, it is stopped after a while; a SIGTERM there even ends it with 3, "cannot read ...:
// Interrupted system call", not with 143.
TEST(RegisterToolHostileFiles, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  TemporaryFolder folder;
  const std::string pipe = folder / "module.so";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  for (const char* flag : {"", "-u"}) {
    SCOPED_TRACE(*flag ? flag : "register");
    std::vector<std::string> arguments{VELMORA_REGISTER_TOOL};
    if (*flag) arguments.push_back(flag);
    arguments.push_back(pipe);
    RunningProgram tool(arguments, {});
    ASSERT_TRUE(tool.Started());
    // Far beyond what refusing a file takes: the limit only tells a hang from an answer.
    const bool ended = tool.WaitForEnd(std::chrono::seconds(10));
    EXPECT_TRUE(ended) << "the tool still waits in the open of the pipe";
    if (!ended) tool.SignalToEnd(SIGKILL);
    const ProgramResult run = tool.Finish();
    if (ended) {
      EXPECT_EQ(run.exitCode, 3) << run.standardError;
      EXPECT_EQ(run.standardOutput, "");
    }
  }
}

// The real module with its version section moved into a hole of 256 MiB at the end of the
// file: the section is read whole into memory (a few MiB on disk become as much memory as
// the header claims, gigabytes if it says so) when no version section is bigger than a few
// hundred bytes. A reader that bounds the section refuses it as damaged.
TEST(ModuleVersionInfoHostileFiles, AHugeVersionSectionIsRefusedUnread) {
  TemporaryFolder folder;
  std::string bytes = ReadFileBytes(VELMORA_MODULE_FILE);
  ASSERT_GT(bytes.size(), 64u);
  auto read16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
  };
  std::uint64_t sectionsAt;
  std::memcpy(&sectionsAt, bytes.data() + 0x28, sizeof sectionsAt);
  const std::uint16_t headerSize = read16(0x3a);
  const std::uint16_t count = read16(0x3c);
  const std::uint16_t namesIndex = read16(0x3e);
  std::uint64_t namesAt;
  std::memcpy(&namesAt, bytes.data() + sectionsAt + namesIndex * headerSize + 24, sizeof namesAt);
  std::size_t version = 0;
  for (std::size_t i = 1; i < count; ++i) {
    std::uint32_t name;
    std::memcpy(&name, bytes.data() + sectionsAt + i * headerSize, sizeof name);
    if (std::strcmp(bytes.data() + namesAt + name, ".velmora_version") == 0) version = i;
  }
  ASSERT_NE(version, 0u);
  const std::uint64_t hugeAt = bytes.size() + 4096;
  const std::uint64_t hugeSize = std::uint64_t{256} << 20;
  std::memcpy(&bytes[sectionsAt + version * headerSize + 24], &hugeAt, sizeof hugeAt);
  std::memcpy(&bytes[sectionsAt + version * headerSize + 32], &hugeSize, sizeof hugeSize);
  const std::string module = folder / "huge.so";
  {
    std::ofstream out(module, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.seekp(static_cast<std::streamoff>(hugeAt + hugeSize - 1));
    out.put('\0');
    ASSERT_TRUE(out.good());
  }
  ModuleVersionInfo info;
  std::string detail;
  EXPECT_EQ(ReadModuleVersionInfo(module, &info, &detail), VersionInfoResult::kMalformed)
      << "the section of 256 MiB was read: " << detail;
  EXPECT_TRUE(info.entries.empty());
}

}  // namespace
