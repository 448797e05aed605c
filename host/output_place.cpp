#include "host/output_place.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Normalised(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ignored);
  return (resolved.empty() ? absolute : resolved).lexically_normal().string();
}

// The identity of a file that is not there (or is known by its name): a name in a folder that
// is there, with one look at the folder, where a normalised path would take one at every step
// of it (a batch names a thousand outputs in one folder).
FileIdentity NotThere(const std::string& file) {
  FileIdentity identity;
  const std::size_t slash = file.find_last_of('/');
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  struct stat folder {};
  if (!name.empty() && name != "." && name != ".." &&
      stat(FolderOf(file).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
    identity.inFolder = true;
    identity.device = folder.st_dev;
    identity.inode = folder.st_ino;
    identity.path = name;
  } else {
    identity.path = Normalised(file);
  }
  return identity;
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
    place->kind = OutputKind::kStraight;
    place->standardOutput = true;
    fstat(STDOUT_FILENO, &place->existing);
    return S_OK;
  }
  std::string current = path;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0) {
      // Nothing there (or a path that cannot be looked at, which creating the file reports).
      place->kind = OutputKind::kNewFile;
      place->file = current;
      return S_OK;
    }
    if (S_ISLNK(status.st_mode)) {
      // /proc's links name open descriptors, not paths: the kernel follows them when opening.
      if (links >= kMostLinks || current.rfind("/proc/", 0) == 0) {
        if (links >= kMostLinks) return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
        if (stat(path.c_str(), &place->existing) == 0 && S_ISDIR(place->existing.st_mode)) {
          place->kind = OutputKind::kFolder;
        } else {
          place->kind = OutputKind::kStraight;
        }
        place->file = path;
        return S_OK;
      }
      std::vector<char> target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1);
      const ssize_t length = readlink(current.c_str(), target.data(), target.size() - 1);
      if (length < 0) {
        place->file = current;
        return S_OK;
      }
      const std::string next(target.data(), static_cast<std::size_t>(length));
      current = next.front() == '/' ? next : FolderOf(current) + "/" + next;
      continue;
    }
    place->existing = status;
    if (S_ISREG(status.st_mode)) {
      place->kind = OutputKind::kReplacedFile;
      place->file = current;
    } else if (S_ISDIR(status.st_mode)) {
      place->kind = OutputKind::kFolder;
      place->file = current;
    } else {
      place->kind = OutputKind::kStraight;
      place->file = path;
    }
    return S_OK;
  }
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
  if (place.kind != OutputKind::kNewFile) {
    identity.exists = true;
    identity.device = place.existing.st_dev;
    identity.inode = place.existing.st_ino;
    return identity;
  }
  return NotThere(place.file);
}
