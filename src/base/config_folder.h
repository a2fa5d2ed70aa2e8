// Where the program keeps its files: ${XDG_CONFIG_HOME:-$HOME/.config}/Kelvo/.
//
// Holds the settings file and the user's ports.conf. Reads the environment
// only; it changes no working directory. Safe from any thread.
#pragma once

#include <string>

namespace kx7 {

// The folder with a trailing '/', or an empty text when there is no usable
// home (neither XDG_CONFIG_HOME nor HOME is an absolute path). With `create`,
// missing folders of the path are made (0700 for new ones); a failure to make
// them is not reported here: the later open fails on its own.
std::string KelvoConfigFolder(bool create);

// mkdir -p: every missing folder of `path` (0700 for new ones), parents
// first; a failure is not reported here: the later open fails on its own.
void MakeFolders(const std::string& path);

// ${TMPDIR:-/tmp}/ with a trailing '/'.
std::string TemporaryFolder();

}  // namespace kx7
