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
// Threading: plain functions; two writers of the same file at once leave one
// of their versions, whole.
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
