// Where an output's bytes go, as sox and ffmpeg users expect of a path:
// - "-" is standard output, written straight through;
// - a symbolic link is followed (link after link), and what it names is treated as below; a
//   dangling link names the file to create; a link into /proc (/dev/stdout, /dev/fd/N) names an
//   open descriptor and is written straight through;
// - a regular file, or nothing, is written under a temporary name in its folder and renamed
//   over it at the end (keeping the permission bits of a file it replaces);
// - anything else that is not a folder (a character or block device, a FIFO, a socket) is
//   opened and written straight through: never renamed over, never removed.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/result_codes.h"

enum class OutputKind {
  kNewFile,       // nothing there yet: created under a temporary name, renamed into place
  kReplacedFile,  // a regular file: replaced the same way, its permission bits kept
  kStraight,      // written straight through (standard output, a device, a FIFO, a socket)
  kFolder,        // refused
};

struct OutputPlace {
  OutputKind kind = OutputKind::kNewFile;
  // The file that is written: the path, or the file its links lead to. For a straight-through
  // output the path as given (opening it follows the links), empty for standard output.
  std::string file;
  bool standardOutput = false;
  struct stat existing {};  // what is there (followed); unset for a new file
};

// Finds where `path` leads. Fails only for a chain of links too long or a loop
// (HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME)); any other problem with the path shows when the
// output is created.
HRESULT FindOutputPlace(const std::string& path, OutputPlace* place);

// The identity of a file for telling two names of one apart: its device and inode when it
// exists; a file not there yet by its folder's device and inode and its name in that folder
// (or, when the folder cannot be looked at, its absolute, normalised path). Standard input and
// output by their descriptors ("-"). An input that is a character device is known by its name.
struct FileIdentity {
  bool exists = false;
  bool inFolder = false;  // not there: device and inode are its folder's, path its name
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
  bool operator==(const FileIdentity& other) const;
  // Equal for equal identities, and only for those: for sets and maps of them.
  std::string Key() const;
};
FileIdentity InputIdentity(const std::string& path);
FileIdentity OutputIdentity(const OutputPlace& place);
