// Secrets that a configuration names by file: a server's tokens, a broker's
// password.
//
// Models the rules an administrator expects of such a file: it is a regular
// file (a link to one is followed, as secret stores mount them), nobody but
// its owner may read it (mode 0600 or stricter, else it is refused with the
// chmod that mends it), it holds one line of at most 4096 bytes, and trailing
// white space (an editor's line break) is not part of the secret. The secret
// is never part of a text this returns.
//
// Threading: plain functions.
#pragma once

#include <string>

#include "base/result.h"

namespace kx7 {

inline constexpr std::size_t SECRET_FILE_LARGEST = 4096;

// The secret of `path`, or what is wrong and what to do, naming the file as
// `what` ("the token file"): the errno of a failed open or read, EACCES for
// a file others may read, EFBIG for one too large, EINVAL for any other
// file that holds no secret.
Result<std::string> ReadSecretFile(const std::string& path, const std::string& what);

// A path as a configuration file gives it: relative paths are taken from
// the folder of `file` (the configuration's own path; empty: as it is).
std::string PathBeside(const std::string& file, const std::string& path);

}  // namespace kx7
