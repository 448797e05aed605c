/*
 * Builds the command line and environment that RunAsUser hands to RunProgram. The same root check
 * governs the change of user in UserCommand and the change of owner in GiveToUser, so without root
 * both leave things as they are.
 */
#include "tests/install/user_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

bool RunsAsAnotherUser() { return geteuid() == 0; }

void GiveToUser(const std::string& path) {
  if (RunsAsAnotherUser()) {
    EXPECT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << path;
  }
}

std::vector<std::string> UserCommand(const UserSetting& setting,
                                     const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  if (setting.unprivileged && RunsAsAnotherUser()) {
    command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
               "--regid=" + std::to_string(kNobody), "--clear-groups", "--"};
  }
  // The shell changes folder and gives way to the program (exec), so signals reach it.
  command.insert(command.end(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", setting.folder});
  // The folder took $0, so these become $1 onwards and "$@" passes each one on whole, spaces
  // included.
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::vector<std::string> UserEnvironment(const UserSetting& setting) {
  // Empty values count as unset for the stand-in and for the XDG rules alike.
  std::vector<std::string> environment = setting.environment;
  for (const std::string& fallback :
       {"HOME=" + setting.home, std::string("XDG_DATA_HOME="), std::string("VELMORA_REGISTRY=")}) {
    // The name keeps its '=', so HOME= is not taken as given by an entry such as HOMEPAGE=x.
    const std::string name = fallback.substr(0, fallback.find('=') + 1);
    bool given = false;
    for (const std::string& setting : environment) given |= setting.rfind(name, 0) == 0;
    if (!given) environment.push_back(fallback);
  }
  return environment;
}

ProgramResult RunAsUser(const UserSetting& setting, const std::vector<std::string>& arguments) {
  return RunProgram(UserCommand(setting, arguments), UserEnvironment(setting));
}

std::string SwappedSamples(const std::string& wavBytes) {
  std::string samples = wavBytes.size() > 44 ? wavBytes.substr(44) : std::string();
  // Bytes 01 02 03 04 become 02 01 04 03; an odd last byte stays as it is.
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) std::swap(samples[i], samples[i + 1]);
  return samples;
}
