// Storing one port's target in the user's ports.conf: the one line of that
// port changes (or is added at the end), every other line, comment and blank
// stays byte for byte, and a comment at the end of the changed line stays too.
//
// The file is written atomically: a new file in the same folder, written
// whole, flushed to disk (fsync), renamed over the old one, and the folder
// flushed; a crash leaves the old file or the new one, never a mix. The new
// file keeps the old one's permission bits (0600 for a new file). A symlink
// is followed and its target replaced; anything that is not a regular file
// (a directory, a FIFO, a device) is never replaced. The target must parse
// (port_target.h) and hold no line break or '#'.
//
// One store at a time: each holds an flock() on the file's folder from its
// read to its rename (another waits up to 5 s), so two stores at once (two
// windows storing COM1 and COM2) keep both changes. A store first removes
// the temporary files a killed store left (ours, older than a minute, as
// base/file_access.h's RemoveStaleTemporaries says).
//
// Threading: plain functions, safe from any thread and process.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kx7 {

// The text of ports.conf with COM`number`'s line set to `target`.
std::string WithPortTarget(std::string_view conf_text, long number, const std::string& target);

// Sets COM`number` to `target` in the file at `path` (made when missing; its
// folder must exist). No error, or the errno with the text saying what
// failed and what to do.
Outcome StorePortTarget(const std::string& path, long number, const std::string& target);

}  // namespace kx7
