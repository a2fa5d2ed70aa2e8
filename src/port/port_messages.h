// What the port layer tells the user: the lines of ports.conf it skips and why
// a port cannot be opened, each as one line on standard error that says what
// went wrong and what to do.
//
// A port that cannot be opened fails the connection attempt quietly, like a
// silent controller; the terminal retries, so ReportPortOpenResult() writes a
// reason only when it differs from the one last written (another error or
// another port), never at every attempt. It keeps no log.
//
// Threading: every function may be called from any thread; each message is
// written whole.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace kx7 {

// Where the messages go; null restores standard error. Tests catch them here.
void SetPortMessageStream(std::ostream* stream);

// Writes "kx7sim: <text>" as one line.
void WritePortMessage(std::string_view text);

// The system's text for an errno number ("Permission denied").
std::string ErrorText(int error);

// The message for a failed open of port `number` (COMn) at `path` (a device
// or a network target): the reason and what the user can do about it. A
// refused device names its owner and group; a busy one the programs that
// hold it where the system tells (device_holders.h).
std::string PortOpenFailureText(long number, const std::string& path, int error);

// The advice for a device that refused us: its owner, group and mode, and
// the fix that fits them.
struct DeviceAccessFacts;
std::string DeviceAccessAdviceText(const std::string& path, const DeviceAccessFacts& facts);

// Called after every open attempt with its result (0 or the errno). A failure
// is written when its reason (error, port or path) differs from the last one
// written; a success forgets it, so the next failure is written again.
void ReportPortOpenResult(long number, const std::string& path, int error);

}  // namespace kx7
