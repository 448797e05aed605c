// Reads a module file's version information (server/version_section.h) from the file itself,
// without loading the module: the ELF section is found and read with libelf.
//
// The registration tool reads it before it loads a module, to refuse one that does not
// announce that it registers itself. Thread-safe; keeps nothing after a call.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ModuleVersionInfo {
  // The entries in the order the file holds them.
  std::vector<std::pair<std::string, std::string>> entries;

  // The value of the first entry with this key, or null.
  const std::string* Find(const std::string& key) const;
  // The module announces self-registration: it has the "OLESelfRegister" entry.
  bool AnnouncesSelfRegistration() const;
};

enum class VersionInfoResult {
  kRead,        // the entries are in the record
  kCannotOpen,  // the file cannot be opened or read
  kNotElf,      // the file is not an ELF object
  kNoSection,   // an ELF object without the version section
  kMalformed,   // the section is there but does not hold entries "Key=Value"
};

// Fills `info` when the result is kRead; `detail` (when not null) gets a sentence on what went
// wrong otherwise (the system's or libelf's message, or what is wrong with the section).
VersionInfoResult ReadModuleVersionInfo(const std::string& path, ModuleVersionInfo* info,
                                        std::string* detail);
