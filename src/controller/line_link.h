// The stable path of the controller's line: a symbolic link (--link PATH) to
// the pseudo-terminal, made at the start and removed at the exit.
//
// A pseudo-terminal's number changes from run to run and passes to another
// program once this one ends; a ports.conf line pointing at the link instead
// finds the controller's line while the controller runs and nothing after a
// clean exit. A link left by a killed controller is replaced at the next
// start; anything at PATH that is not a symbolic link is refused, never
// replaced. The exit removes the link only while it still leads to this
// run's line, so it never deletes another instance's.
//
// Threading: plain functions of the file system, for main().
#pragma once

#include <string>

namespace kx7 {

// Makes `link` a symbolic link to `line`, atomically. 0, or an errno
// number with *error saying what failed and what to do.
int PublishLineLink(const std::string& link, const std::string& line, std::string* error);

// Removes `link` if it still leads to `line`.
void WithdrawLineLink(const std::string& link, const std::string& line);

}  // namespace kx7
