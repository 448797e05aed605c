#include "host/output_place.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;
// The longest text of a link the kernel makes.
constexpr std::size_t kLongestLink = PATH_MAX;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Normalised(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ignored);
  return (resolved.empty() ? absolute : resolved).lexically_normal().string();
}

// The folder that holds `file`, when it is one.
bool FolderStatus(const std::string& file, struct stat* folder) {
  return stat(FolderOf(file).c_str(), folder) == 0 && S_ISDIR(folder->st_mode);
}

// The device of /proc, whose links name open descriptors and other kernel objects rather than
// paths; false where /proc is not mounted.
bool OnProc(dev_t device) {
  static const struct Proc {
    bool mounted = false;
    dev_t device = 0;
    Proc() {
      struct stat status {};
      mounted = stat("/proc/self", &status) == 0;
      device = status.st_dev;
    }
  } proc;
  return proc.mounted && device == proc.device;
}

bool AllDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// The number of this process's descriptor that `path` names: N in this process's descriptor
// folder, however that folder is spelled (/proc/self/fd, /dev/fd, /proc/<pid>/fd, a task's
// fd folder); -1 when it names none.
int OwnDescriptor(const std::string& path) {
  const std::string name = NameOf(path);
  if (!AllDigits(name.c_str()) || name.size() > 9) return -1;
  char resolved[PATH_MAX];
  if (!realpath(FolderOf(path).c_str(), resolved)) return -1;
  const std::string process = "/proc/" + std::to_string(getpid()) + "/";
  if (std::strncmp(resolved, process.c_str(), process.size()) != 0) return -1;
  const char* rest = resolved + process.size();
  if (std::strcmp(rest, "fd") != 0) {
    // task/<tid>/fd: the process's threads share its descriptors.
    if (std::strncmp(rest, "task/", 5) != 0) return -1;
    const char* slash = std::strchr(rest + 5, '/');
    if (!slash || slash == rest + 5 || std::strcmp(slash, "/fd") != 0) return -1;
    for (const char* c = rest + 5; c < slash; ++c) {
      if (*c < '0' || *c > '9') return -1;
    }
  }
  return std::atoi(name.c_str());
}

void DescriptorPlace(int descriptor, OutputPlace* place) {
  place->kind = OutputKind::kStraight;
  place->descriptor = descriptor;
  place->existingKnown = fstat(descriptor, &place->existing) == 0;
  if (!place->existingKnown) return;
  if (S_ISDIR(place->existing.st_mode)) place->kind = OutputKind::kFolder;
  if (S_ISREG(place->existing.st_mode)) {
    const int flags = fcntl(descriptor, F_GETFL);
    place->restatable =
        flags >= 0 && (flags & O_APPEND) == 0 && lseek(descriptor, 0, SEEK_CUR) >= 0;
  }
}

// `folder`: the file's folder as it was just looked at; null to look at it here.
void FilePlace(OutputKind kind, const std::string& file, OutputPlace* place,
               const struct stat* folder = nullptr) {
  place->kind = kind;
  place->file = file;
  struct stat status {};
  if (!folder && FolderStatus(file, &status)) folder = &status;
  if (folder) {
    place->folderKnown = true;
    place->folderDevice = folder->st_dev;
    place->folderInode = folder->st_ino;
  }
}

// The identity of a file that is not there (or is known by its name): a name in a folder that
// is there, with one look at the folder, where a normalised path would take one at every step
// of it (a batch names a thousand outputs in one folder).
FileIdentity NotThere(const std::string& file, const struct stat* folder) {
  FileIdentity identity;
  const std::string name = NameOf(file);
  if (folder && !name.empty() && name != "." && name != "..") {
    identity.inFolder = true;
    identity.device = folder->st_dev;
    identity.inode = folder->st_ino;
    identity.path = name;
  } else {
    identity.path = Normalised(file);
  }
  return identity;
}

FileIdentity NotThere(const std::string& file) {
  struct stat folder {};
  return NotThere(file, FolderStatus(file, &folder) ? &folder : nullptr);
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
  if (exists != other.exists || inFolder != other.inFolder) return false;
  if (exists) return device == other.device && inode == other.inode;
  return path == other.path && (!inFolder || (device == other.device && inode == other.inode));
}

std::string FileIdentity::Key() const {
  std::string key = exists ? "e" : inFolder ? "f" : "p";
  if (exists || inFolder) {
    key += std::to_string(device) + ":" + std::to_string(inode);
  }
  if (!exists) key += "/" + path;
  return key;
}

HRESULT FindOutputPlace(const std::string& path, OutputPlace* place) {
  *place = OutputPlace{};
  if (path == "-") {
    place->standardOutput = true;
    DescriptorPlace(STDOUT_FILENO, place);
    return S_OK;
  }
  std::string current = path;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0) {
      struct stat folder {};
      const bool folderThere = stat(FolderOf(current).c_str(), &folder) == 0;
      // A descriptor of this process that is not open is still one (and fails as one).
      if (folderThere && OnProc(folder.st_dev)) {
        const int descriptor = OwnDescriptor(current);
        if (descriptor >= 0) {
          DescriptorPlace(descriptor, place);
          return S_OK;
        }
      }
      // Nothing there (or a path that cannot be looked at, which creating the file reports).
      FilePlace(OutputKind::kNewFile, current, place,
                folderThere && S_ISDIR(folder.st_mode) ? &folder : nullptr);
      return S_OK;
    }
    if (S_ISLNK(status.st_mode)) {
      if (links >= kMostLinks) return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
      if (OnProc(status.st_dev)) {
        const int descriptor = OwnDescriptor(current);
        if (descriptor >= 0) {
          DescriptorPlace(descriptor, place);
          return S_OK;
        }
        // Another process's descriptor (or another link of the kernel's): what it reads as is
        // no path; opening it follows it.
        place->file = current;
        place->existingKnown = stat(current.c_str(), &place->existing) == 0;
        place->kind = place->existingKnown && S_ISDIR(place->existing.st_mode)
                          ? OutputKind::kFolder
                          : OutputKind::kStraight;
        return S_OK;
      }
      // The link may have been turned since lstat: a read that fills the buffer may be cut
      // short, and is read again into a larger one.
      std::vector<char> target(std::max<std::size_t>(static_cast<std::size_t>(status.st_size), 255) + 1);
      ssize_t length = 0;
      while ((length = readlink(current.c_str(), target.data(), target.size())) > 0 &&
             static_cast<std::size_t>(length) == target.size() && target.size() <= kLongestLink) {
        target.resize(target.size() * 2);
      }
      if (length <= 0 || static_cast<std::size_t>(length) == target.size()) {
        FilePlace(OutputKind::kNewFile, current, place);
        return S_OK;
      }
      const std::string next(target.data(), static_cast<std::size_t>(length));
      current = next.front() == '/' ? next : FolderOf(current) + "/" + next;
      continue;
    }
    place->existingKnown = true;
    place->existing = status;
    if (S_ISREG(status.st_mode)) {
      FilePlace(OutputKind::kReplacedFile, current, place);
    } else if (S_ISDIR(status.st_mode)) {
      place->kind = OutputKind::kFolder;
      place->file = current;
    } else {
      place->kind = OutputKind::kStraight;
      place->file = current;
    }
    return S_OK;
  }
}

bool PacedByItsReader(const OutputPlace& place) noexcept {
  if (place.kind != OutputKind::kStraight) return false;
  return !(place.existingKnown &&
           (S_ISREG(place.existing.st_mode) || S_ISBLK(place.existing.st_mode)));
}

FileIdentity InputIdentity(const std::string& path) {
  FileIdentity identity;
  struct stat status {};
  const int found = path == "-" ? fstat(STDIN_FILENO, &status) : stat(path.c_str(), &status);
  // A device read from is not overwritten by writing to it (a terminal as standard input and
  // output): it is known by its name alone.
  if (found == 0 && !S_ISCHR(status.st_mode)) {
    identity.exists = true;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    return identity;
  }
  return NotThere(path);
}

FileIdentity OutputIdentity(const OutputPlace& place) {
  FileIdentity identity;
  if (place.existingKnown) {
    identity.exists = true;
    identity.device = place.existing.st_dev;
    identity.inode = place.existing.st_ino;
    return identity;
  }
  if (place.descriptor >= 0) {
    identity.path = "descriptor " + std::to_string(place.descriptor);
    return identity;
  }
  if (place.kind != OutputKind::kNewFile) return NotThere(place.file);
  struct stat folder {};
  folder.st_dev = place.folderDevice;
  folder.st_ino = place.folderInode;
  return NotThere(place.file, place.folderKnown ? &folder : nullptr);
}
