// Running the programs as a user does, for the tests of tests/install: in a folder of one's
// own, with a home of one's own (HOME pointed there, no XDG_DATA_HOME, no VELMORA_REGISTRY
// unless given), and, where the test runs as root (as CI does, and root reads every file
// whatever its permission bits), as the unprivileged user nobody, so that a folder or file
// without permissions is one for the program too.
#pragma once

#include <string>
#include <vector>

#include "tests/support/program_run.h"

struct UserSetting {
  std::string folder;                    // the working folder
  std::string home;                      // HOME
  std::vector<std::string> environment;  // more NAME=value settings (VELMORA_REGISTRY=...)
  bool unprivileged = false;             // as nobody when the test is root
};

// The command line that runs `arguments` (the program's path first) in that setting.
std::vector<std::string> UserCommand(const UserSetting& setting,
                                     const std::vector<std::string>& arguments);
std::vector<std::string> UserEnvironment(const UserSetting& setting);

ProgramResult RunAsUser(const UserSetting& setting, const std::vector<std::string>& arguments);

// nobody's ids, and whether the runs that ask for it change user (the test is root).
constexpr unsigned kNobody = 65534;
bool RunsAsAnotherUser();
// Gives the file or folder to the user the unprivileged runs are (nobody, or the test's own).
void GiveToUser(const std::string& path);

// The samples of a WAV file written by velmora-tone (a 44-byte header), and what the raw
// output of a conversion holds for them: each 16-bit sample's two bytes swapped.
std::string SwappedSamples(const std::string& wavBytes);
