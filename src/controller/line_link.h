// Where the controller's line is, published for others: a symbolic link
// (--link PATH) to the pseudo-terminal, and a file naming it (--path-file
// FILE, one line, for the programs that start a controller), both made at the
// start and removed at the exit.
//
// A pseudo-terminal's number changes from run to run and passes to another
// program once this one ends; a ports.conf line pointing at the link instead
// finds the controller's line while the controller runs and nothing after a
// clean exit.
//
// Only what is ours is replaced or removed. An existing path is taken over
// only when it is a stale one of ours: a link (or a path file) of this user
// that names a pseudo-terminal no running kx7-controller holds (left by a
// killed controller). Anything else (a regular file, another user's link, a
// link to anything but a pseudo-terminal, the link of a controller that still
// runs) is refused and kept. Both are made under a new name of their own
// beside the path (never a fixed name a planted link could take) and renamed
// over it. The exit removes a path only while it still is the very link or
// file this run made, so it never deletes another's.
//
// Threading: plain functions of the file system, for main().
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

#include "base/result.h"

namespace kx7 {

// What a run made at a path: which link or file, so the exit removes only it.
struct PublishedPath {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};
};

// Makes `link` a symbolic link to `line`, atomically: what was made, or the
// reason (EEXIST for something in the way) with what to do.
Result<PublishedPath> PublishLineLink(const std::string& link, const std::string& line);
// Removes the link `made` names while it still is that link.
void WithdrawLineLink(const PublishedPath& made);

// Writes `line` and a line end as the file `file`, atomically (so a program
// that waits for it never reads half a path): what was made, or the reason.
Result<PublishedPath> PublishPathFile(const std::string& file, const std::string& line);
void WithdrawPathFile(const PublishedPath& made);

}  // namespace kx7
