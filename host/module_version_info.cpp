#include "host/module_version_info.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "server/module_version.h"
#include "server/version_section.h"

namespace {

constexpr GElf_Xword kLargestVersionSection = 64 * 1024;

// Closes the descriptor and ends libelf's view of the file on every way out.
class ElfFile {
 public:
  // Opened without waiting (a FIFO would wait for a writer), and read only when it is a
  // regular file.
  explicit ElfFile(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
    struct stat status {};
    if (fd_ < 0) return;
    regular_ = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
    if (regular_ && elf_version(EV_CURRENT) != EV_NONE) {
      elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
    }
  }
  ~ElfFile() {
    if (elf_) elf_end(elf_);
    if (fd_ >= 0) close(fd_);
  }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  int fd() const { return fd_; }
  bool regular() const { return regular_; }
  Elf* elf() const { return elf_; }

 private:
  int fd_;
  bool regular_ = false;
  Elf* elf_ = nullptr;
};

void Say(std::string* detail, std::string what) {
  if (detail) *detail = std::move(what);
}

// The section's entries, each ended by a zero byte, the last followed by one more.
bool ParseEntries(const char* bytes, std::size_t size, ModuleVersionInfo* info,
                  std::string* detail) {
  std::size_t at = 0;
  // An empty entry ends the list. "A=1" followed by two zero bytes is 5 bytes: the entry moves
  // `at` to 4, where the second zero stops the loop.
  while (at < size && bytes[at] != '\0') {
    const void* end = std::memchr(bytes + at, '\0', size - at);
    if (!end) {
      Say(detail, "the version section's last entry has no terminating zero byte");
      return false;
    }
    const std::string entry(bytes + at, static_cast<const char*>(end));
    const std::size_t equals = entry.find('=');
    // The first '=' splits the entry, so a value may be empty or hold further '=' signs, but a key
    // may not be empty.
    if (equals == std::string::npos || equals == 0) {
      Say(detail, "the version section holds an entry that is not Key=Value: '" + entry + "'");
      return false;
    }
    info->entries.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    at += entry.size() + 1;
  }
  // Running off the end means the closing zero byte is absent, so the section may have been cut
  // between two entries.
  if (at >= size) {
    Say(detail, "the version section does not end with an empty entry");
    return false;
  }
  return true;
}

}  // namespace

const std::string* ModuleVersionInfo::Find(const std::string& key) const {
  // With a repeated key the first entry wins. The pointer refers into `entries` and lasts only
  // until that vector changes.
  for (const auto& [name, value] : entries) {
    if (name == key) return &value;
  }
  return nullptr;
}

bool ModuleVersionInfo::AnnouncesSelfRegistration() const {
  return Find(VELMORA_SELF_REGISTER_KEY) != nullptr;
}

VersionInfoResult ReadModuleVersionInfo(const std::string& path, ModuleVersionInfo* info,
                                        std::string* detail) {
  info->entries.clear();
  ElfFile file(path);
  if (file.fd() < 0) {
    Say(detail, std::strerror(errno));
    return VersionInfoResult::kCannotOpen;
  }
  if (!file.regular()) {
    Say(detail, "not a regular file");
    return VersionInfoResult::kCannotOpen;
  }
  if (!file.elf() || elf_kind(file.elf()) != ELF_K_ELF) {
    Say(detail, "not an ELF file");
    return VersionInfoResult::kNotElf;
  }
  std::size_t names = 0;
  if (elf_getshdrstrndx(file.elf(), &names) != 0) {
    Say(detail, std::string("its section headers cannot be read: ") + elf_errmsg(-1));
    return VersionInfoResult::kNotElf;
  }
  // libelf reads a section header table that lies beyond the end of the file as no table; the
  // file header still tells where it should be.
  std::size_t sections = 0;
  GElf_Ehdr fileHeader;
  if (elf_getshdrnum(file.elf(), &sections) != 0 || !gelf_getehdr(file.elf(), &fileHeader) ||
      (sections == 0 && fileHeader.e_shoff != 0)) {
    Say(detail, "its section headers cannot be read: the file is cut short or damaged");
    return VersionInfoResult::kNotElf;
  }
  for (Elf_Scn* section = elf_nextscn(file.elf(), nullptr); section;
       section = elf_nextscn(file.elf(), section)) {
    GElf_Shdr header;
    if (!gelf_getshdr(section, &header)) continue;
    const char* name = elf_strptr(file.elf(), names, header.sh_name);
    if (!name || std::strcmp(name, VELMORA_VERSION_SECTION) != 0) continue;
    if (header.sh_type == SHT_NOBITS) {
      Say(detail, "the version section has no contents in the file");
      return VersionInfoResult::kMalformed;
    }
    // Read whole below: a size no module writes (its section holds a few hundred bytes) is
    // damage, refused before it is read into memory.
    if (header.sh_size > kLargestVersionSection) {
      Say(detail, "the version section claims " + std::to_string(header.sh_size) +
                      " bytes, more than any module's");
      return VersionInfoResult::kMalformed;
    }
    Elf_Data* data = elf_getdata(section, nullptr);
    if (!data || !data->d_buf) {
      Say(detail, std::string("the version section cannot be read: ") + elf_errmsg(-1));
      return VersionInfoResult::kMalformed;
    }
    if (!ParseEntries(static_cast<const char*>(data->d_buf), data->d_size, info, detail)) {
      info->entries.clear();
      return VersionInfoResult::kMalformed;
    }
    return VersionInfoResult::kRead;
  }
  Say(detail, "no " VELMORA_VERSION_SECTION " section");
  return VersionInfoResult::kNoSection;
}
