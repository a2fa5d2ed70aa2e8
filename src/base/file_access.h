// The files the programs read and write by a name the user gives or a folder
// others may write to: the trace, the controller's log, the path file, the
// snapshot, the JUnit report, the script, the view settings.
//
// Models the two rules every such file keeps. A path is only used when it is
// missing or a regular file: a FIFO, a device, a folder or a socket is never
// opened (an open of a FIFO blocks until someone opens the other end; one of
// a serial device may raise its modem lines), it gets one sentence and is
// left alone. A file written whole is written to a new file of a unique name
// beside it, made with O_CREAT|O_EXCL (mkostemp: a name planted there, a
// symbolic link included, is never followed or overwritten) and renamed over
// the path (a symbolic link at the path itself is replaced, never followed).
// A file written as it goes (a trace, a log) is opened without following a
// symbolic link at the path and without blocking.
//
// It does not decide what a program does with a refused path; callers tell
// the user the sentence. The settings store and ports.conf keep their own
// rules (settings_path.h, ports_conf_edit.h): they follow the user's link to
// the file it names, as an editor does.
//
// Threading: plain functions of the file system, safe from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "base/unique_fd.h"

namespace kx7 {

// What stands at a path: nothing, a regular file, or something else (with
// the sentence that says what, naming the path).
enum class FileKind { MISSING, REGULAR, OTHER };
struct FileCheck {
  FileKind kind = FileKind::MISSING;
  std::string problem;  // OTHER: "PATH is a FIFO, not a regular file"
};
// lstat: a symbolic link counts as a regular file when `follow` and its
// target is one (or missing); without `follow` it is OTHER.
FileCheck CheckFilePath(const std::string& path, bool follow);

// The file a whole write made: which one, so that its owner removes only it.
struct WrittenFile {
  std::error_code error;
  std::string problem;  // what went wrong, naming the path; empty on success
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};  // st_ctim: an inode number used again has another
};
// Writes `bytes` as the whole new content of `path` (mode `mode` less the
// umask), through a new file beside it renamed over it. A path that is
// neither missing nor a regular file (or a link at the path) is refused.
WrittenFile WriteFileWhole(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// The folder of a path, with its trailing '/' ("./" for a bare name), and
// the name in it.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

// A file's new content on its way in: a new file of a unique name beside the
// target (".<stem>.XXXXXX" in the target's folder, the stem being the
// target's own name unless given; mkostemp: O_CREAT|O_EXCL, mode 0600,
// close-on-exec), renamed over the target once it is whole, so that a reader
// or a crash finds the old content or the new one, never a part of it. The
// one way the programs replace a file (WriteFileWhole, the settings file,
// ports.conf); what the user is told of a failure is the caller's. The
// destructor closes the new file and removes it unless Replace() renamed it
// or Leave() keeps it. One thread uses it.
class FileReplacement {
 public:
  explicit FileReplacement(const std::string& target, std::string_view stem = {});
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Why the new file could not be made (nothing else works then).
  [[nodiscard]] std::error_code error() const { return error_; }
  [[nodiscard]] int fd() const { return fd_; }
  // The new file's path, and the folder both are in (with its '/').
  [[nodiscard]] const std::string& path() const { return temporary_; }
  [[nodiscard]] const std::string& folder() const { return folder_; }

  std::error_code SetMode(mode_t mode);
  std::error_code Write(std::string_view bytes);
  // Its content on the disk before the rename makes it the target's.
  std::error_code Sync();
  // Closes it (the error a close can report: a write that never reached the
  // disk); later calls that need the descriptor fail with EBADF.
  std::error_code Close();
  // Renames it over the target (a symbolic link at the target is replaced,
  // never followed).
  std::error_code Replace();
  // The rename itself on the disk: the folder synced (failures ignored).
  void SyncFolder() const;
  // Keeps the new file where it is (a save stopped on purpose).
  void Leave() { keep_ = true; }

 private:
  std::string target_;
  std::string folder_;
  std::string temporary_;
  std::error_code error_;
  int fd_ = -1;
  bool keep_ = false;
};

// True while `path` is still the file `written` made (same device, inode and
// change time: not replaced since): what may be removed at exit.
bool IsStillOurFile(const std::string& path, const WrittenFile& written);

// A file written as it goes: created or truncated; never through a symbolic
// link at the path, never a FIFO, device or folder. The descriptor
// (blocking, close-on-exec), or the reason with its sentence (EINVAL for a
// path that is no regular file).
Result<UniqueFd> OpenFileForStream(const std::string& path);

// Reads a regular file whole, at most `max_bytes`: its content, or the reason
// with its sentence (a path that is no regular file is EINVAL; a longer file
// EFBIG).
Result<std::string> ReadFileWhole(const std::string& path, std::size_t max_bytes);

// How old a temporary file of a store must be before it counts as left behind
// by a killed save; a second instance's save in progress is far younger.
inline constexpr std::chrono::seconds STALE_TEMPORARY_AGE{60};

// Removes, in `folder` (with a trailing '/'), the files named
// ".<file_name>.XXXXXX" (six letters or digits, as mkostemp makes them) that
// are regular files of this user, at most `max_bytes` long, and last changed
// more than STALE_TEMPORARY_AGE before `now`: what a save killed between its
// write and its rename leaves. Nothing else is touched. Returns how many were
// removed.
std::size_t RemoveStaleTemporaries(const std::string& folder, const std::string& file_name,
                                   std::size_t max_bytes,
                                   std::chrono::system_clock::time_point now);

}  // namespace kx7
