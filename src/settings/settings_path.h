// What stands at the settings file's path, and the stale temporary files a
// killed save leaves beside it.
//
// A save replaces only a regular file: the path itself, or the regular file a
// symbolic link at the path leads to (the link stays). A FIFO, a device, a
// folder, a socket, a dangling link or a link loop is reported and left
// alone, so that neither a read blocks on it nor a save renames a new file
// over it. It does not read or write the file (settings_store.cpp does).
//
// Threading: plain functions of the file system; the store calls them under
// the settings lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/file_access.h"

namespace kx7 {

enum class SettingsPathKind { MISSING, REGULAR, UNUSABLE };

struct SettingsPathState {
  SettingsPathKind kind = SettingsPathKind::MISSING;
  // kMissing and kRegular: the file a save writes (a link's target).
  std::string target;
  // kUnusable: what is wrong, one sentence naming the path, no advice.
  std::string problem;
};

SettingsPathState InspectSettingsPath(const std::string& path);

// RemoveStaleTemporaries (base/file_access.h) for the settings file: at most
// as long as a settings file.
std::size_t RemoveStaleSettingsTemporaries(const std::string& folder, const std::string& file_name,
                                           std::chrono::system_clock::time_point now);

}  // namespace kx7
