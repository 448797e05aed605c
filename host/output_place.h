// Where an output's bytes go, as sox and ffmpeg users expect of a path:
// - "-" is standard output, written straight through;
// - a symbolic link is followed (link after link), and what it names is treated as below; a
//   dangling link names the file to create;
// - one of this process's own descriptors, however it is spelled (/dev/stdout, /dev/fd/N,
//   /proc/self/fd/N, /proc/<this process>/fd/N, or a link to one of those), is written through
//   a duplicate of that descriptor, exactly as "-" is descriptor 1: sharing its offset and
//   appending where it appends;
// - another process's descriptor link (/proc/<pid>/fd/N) is opened through the link, which the
//   kernel follows, and written straight through;
// - a regular file, or nothing, is written under a temporary name in its folder and renamed
//   over it at the end (keeping the permission bits of a file it replaces);
// - anything else that is not a folder (a character or block device, a FIFO, a socket) is
//   opened and written straight through: never renamed over, never removed.
//
// A place is found once (FindOutputPlace) and handed on: the checks before a conversion and the
// writer use the same answer, and the writer checks, right before it opens a straight-through
// target and right before its rename, that what lies there is still what was found (the same
// device and inode, and for a new file the same folder), and is not the input
// (kOutputChanged, kOutputIsInput). Links swapped meanwhile thus never lead the output
// anywhere that was not checked.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/result_codes.h"

// What lies at an output changed between the checks and the write: a link or a file swapped.
inline constexpr HRESULT kOutputChanged = HRESULT_FROM_WIN32(1006);  // ERROR_FILE_INVALID
// The output is the file being read.
inline constexpr HRESULT kOutputIsInput = HRESULT_FROM_WIN32(32);  // ERROR_SHARING_VIOLATION

enum class OutputKind {
  kNewFile,       // nothing there yet: created under a temporary name, renamed into place
  kReplacedFile,  // a regular file: replaced the same way, its permission bits kept
  kStraight,      // written straight through (a descriptor, a device, a FIFO, a socket)
  kFolder,        // refused
};

struct OutputPlace {
  OutputKind kind = OutputKind::kNewFile;
  // New and replaced files: the file its links lead to, whose folder holds the temporary file.
  // Straight through by a name: the name to open (the last of the links, or another process's
  // descriptor link). Empty for a descriptor of this process.
  std::string file;
  // One of this process's descriptors (1 for "-"), written through a duplicate; -1 for none.
  int descriptor = -1;
  bool standardOutput = false;  // "-"
  // What is there (followed): the file, the device, the descriptor's open file.
  bool existingKnown = false;
  struct stat existing {};
  // New and replaced files: the folder that holds the file, as it was found.
  bool folderKnown = false;
  dev_t folderDevice = 0;
  ino_t folderInode = 0;
  // A descriptor that is a regular file open without O_APPEND at a position it can seek back
  // to: a header written on it can be restated at the end (see OutputFile).
  bool restatable = false;
};

// Finds where `path` leads. Fails only for a chain of links too long or a loop
// (HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME)); any other problem with the path shows when the
// output is created.
HRESULT FindOutputPlace(const std::string& path, OutputPlace* place);

// Whether the output sets the pace of the conversion: it is written straight through to
// something other than a regular file or a block device (a pipe, a FIFO, a socket, a terminal
// or another character device), whose reader may take the audio as slowly as it plays it.
bool PacedByItsReader(const OutputPlace& place) noexcept;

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
