// The manual pages and the bash completion say what the programs' --help says: the same
// options (every spelling), the same exit codes, the same version, and the sections a manual
// page of a Debian command has. A failure names the option or code and the side it is missing
// from, so that whoever adds an option knows which file to edit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/standin/registry_helpers.h"
#include "tests/support/program_run.h"

namespace {

struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {
    {"velmora-convert", VELMORA_CONVERT_PROGRAM},
    {"velmora-register", VELMORA_REGISTER_TOOL},
    {"velmora-tone", VELMORA_TONE_PROGRAM},
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

std::string ManPage(const Program& program) {
  return std::string(VELMORA_SOURCE_DIR) + "/doc/man/" + program.name + ".1";
}

std::string Completion(const Program& program) {
  return std::string(VELMORA_SOURCE_DIR) + "/doc/completion/" + program.name;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every spelling of an option in a piece of text: "-f", "--output-dir".
std::set<std::string> OptionWords(const std::string& text) {
  static const std::regex kOption("(^|[\\s,])(--?[A-Za-z0-9][A-Za-z0-9-]*)");
  std::set<std::string> words;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kOption);
       it != std::sregex_iterator(); ++it) {
    words.insert((*it)[2]);
  }
  return words;
}

// The options of --help: the first word of each line of its "Options:" block, as CLI11 writes
// them ("  -q,-s,--quiet    ...").
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  bool inOptions = false;
  for (const std::string& line : Lines(help)) {
    if (line == "Options:") {
      inOptions = true;
    } else if (inOptions && line.empty()) {
      break;
    } else if (inOptions && line.rfind("  -", 0) == 0) {
      const std::string first = line.substr(2, line.find(' ', 2) - 2);
      std::istringstream spellings(first);
      for (std::string spelling; std::getline(spellings, spelling, ',');) options.insert(spelling);
    }
  }
  return options;
}

// The exit-code block of --help ("Exit codes:" to the end): the codes that begin its lines, and
// every number it names.
void HelpExitCodes(const std::string& help, std::set<std::string>* leading,
                   std::set<std::string>* named) {
  const std::size_t start = help.find("Exit codes:");
  if (start == std::string::npos) return;
  static const std::regex kLeading("^\\s+(\\d+)\\s");
  static const std::regex kNumber("\\b(\\d+)\\b");
  for (const std::string& line : Lines(help.substr(start))) {
    std::smatch match;
    if (std::regex_search(line, match, kLeading)) leading->insert(match[1]);
    for (auto it = std::sregex_iterator(line.begin(), line.end(), kNumber);
         it != std::sregex_iterator(); ++it) {
      named->insert((*it)[1]);
    }
  }
}

// A roff line as text: no font changes, "\-" a dash, no quotes.
std::string Plain(std::string line) {
  line = std::regex_replace(line, std::regex("\\\\f[BIRP]"), "");
  line = std::regex_replace(line, std::regex("\\\\-"), "-");
  line = std::regex_replace(line, std::regex("\""), " ");
  // The macro itself (".BR") is no option.
  if (!line.empty() && line[0] == '.') line = line.substr(line.find(' ') + 1);
  return line;
}

// The lines of a section (".SH NAME" to the next ".SH").
std::vector<std::string> Section(const std::string& page, const std::string& name) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : Lines(page)) {
    if (line.rfind(".SH", 0) == 0) {
      inside = line == ".SH " + name || line == ".SH \"" + name + "\"";
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

// The first line of each .TP paragraph of a section: the options, or the exit codes.
std::vector<std::string> Tags(const std::string& page, const std::string& section) {
  std::vector<std::string> tags;
  const std::vector<std::string> lines = Section(page, section);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == ".TP") tags.push_back(Plain(lines[i + 1]));
  }
  return tags;
}

// What each set lacks of the other, one line each, for a failure message.
std::string Differences(const std::set<std::string>& a, const std::string& aName,
                        const std::set<std::string>& b, const std::string& bName,
                        const std::string& what) {
  std::string text;
  for (const std::string& word : a) {
    if (!b.count(word)) text += what + " " + word + " is in " + aName + " but not in " + bName;
    if (!b.count(word)) text += "\n";
  }
  for (const std::string& word : b) {
    if (!a.count(word)) text += what + " " + word + " is in " + bName + " but not in " + aName;
    if (!a.count(word)) text += "\n";
  }
  return text;
}

class Documentation : public testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    const ProgramResult run = RunProgram({GetParam().path, "--help"});
    ASSERT_EQ(run.exitCode, 0);
    help = run.standardOutput;
    page = ReadFileBytes(ManPage(GetParam()));
    ASSERT_FALSE(page.empty()) << ManPage(GetParam()) << " is missing";
  }
  std::string help;
  std::string page;
};

TEST_P(Documentation, TheManualPageHasTheOptionsOfHelp) {
  std::set<std::string> documented;
  for (const std::string& tag : Tags(page, "OPTIONS")) {
    for (const std::string& word : OptionWords(tag)) documented.insert(word);
  }
  const std::string differences =
      Differences(HelpOptions(help), std::string(GetParam().name) + " --help", documented,
                  "doc/man/" + std::string(GetParam().name) + ".1 (OPTIONS)", "option");
  EXPECT_EQ(differences, "");
}

// The programs whose --help lists exit codes (velmora-tone's exits are CLI11's own).
class ExitCodeDocumentation : public Documentation {};

TEST_P(ExitCodeDocumentation, TheManualPageHasTheExitCodesOfHelp) {
  std::set<std::string> leading, named;
  HelpExitCodes(help, &leading, &named);
  std::set<std::string> documented;
  static const std::regex kCode("^(\\d+)$");
  for (const std::string& tag : Tags(page, "EXIT STATUS")) {
    std::smatch match;
    const std::string code = std::regex_replace(tag, std::regex("^\\s+|\\s+$"), "");
    if (std::regex_match(code, match, kCode)) documented.insert(match[1]);
  }
  ASSERT_FALSE(leading.empty()) << GetParam().name << " --help lists no exit codes";
  const std::string where = "doc/man/" + std::string(GetParam().name) + ".1 (EXIT STATUS)";
  std::string differences;
  for (const std::string& code : leading) {
    if (!documented.count(code)) {
      differences += "exit code " + code + " is in --help but not in " + where + "\n";
    }
  }
  for (const std::string& code : documented) {
    if (!named.count(code)) {
      differences += "exit code " + code + " is in " + where + " but not in --help\n";
    }
  }
  EXPECT_EQ(differences, "");
}

TEST_P(Documentation, TheManualPageHasTheSectionsAndTheVersion) {
  for (const char* section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES",
        "EXAMPLES"}) {
    EXPECT_FALSE(Section(page, section).empty())
        << "doc/man/" << GetParam().name << ".1 has no section " << section;
  }
  std::string environment;
  for (const std::string& line : Section(page, "ENVIRONMENT")) environment += line + "\n";
  EXPECT_NE(environment.find("VELMORA_REGISTRY"), std::string::npos);
  const ProgramResult version = RunProgram({GetParam().path, "--version"});
  ASSERT_EQ(version.exitCode, 0);
  std::smatch number;
  ASSERT_TRUE(std::regex_search(version.standardOutput, number, std::regex("\\d+(\\.\\d+)+")));
  EXPECT_NE(page.find("\"Velmora PCM Wrapper " + number.str() + "\""), std::string::npos)
      << "the .TH line should carry the version " << number.str();
}

// groff's own warnings, where groff is installed (it comes with man-db, not with the build).
TEST_P(Documentation, TheManualPageFormatsWithoutWarnings) {
  if (!FileExists("/usr/bin/groff")) GTEST_SKIP() << "groff is not installed";
  const ProgramResult run =
      RunProgram({"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-z", ManPage(GetParam())});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardError, "");
}

TEST_P(Documentation, TheCompletionOffersTheOptionsOfHelp) {
  // The completion function that the file registers, called for a word that starts an option.
  const std::string script =
      "source \"$0\" || exit 1\n"
      "function=$(complete -p \"$1\" | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')\n"
      "[ -n \"$function\" ] || exit 2\n"
      "COMP_WORDS=(\"$1\" -); COMP_CWORD=1\n"
      "\"$function\" \"$1\" - \"$1\"\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const ProgramResult run =
      RunProgram({"/bin/bash", "-c", script, Completion(GetParam()), GetParam().name});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  std::set<std::string> offered;
  for (const std::string& word : Lines(run.standardOutput)) {
    if (!word.empty()) offered.insert(word);
  }
  EXPECT_EQ(Differences(HelpOptions(help), std::string(GetParam().name) + " --help", offered,
                        "doc/completion/" + std::string(GetParam().name), "option"),
            "");
}

std::string ShortName(const testing::TestParamInfo<Program>& info) {
  const std::string name = info.param.name;
  return name.substr(name.find('-') + 1);
}

INSTANTIATE_TEST_SUITE_P(Programs, Documentation, testing::ValuesIn(kPrograms), ShortName);
INSTANTIATE_TEST_SUITE_P(Programs, ExitCodeDocumentation,
                         testing::Values(kPrograms[0], kPrograms[1]), ShortName);

}  // namespace
