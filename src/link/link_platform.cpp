/*
 * Keeps the process-wide opener, clock and cancel flag in atomics; while a pointer is null, its
 * getter falls back to the system's own object.
 */
#include "link/link_platform.h"

#include <atomic>
#include <cstdio>

#include "link/vora_com.h"
#include "port/clock.h"
#include "port/port.h"
#include "port/network_port.h"
#include "port/system_clock.h"

namespace kx7 {
namespace {

std::atomic<PortOpener*> platform_opener{nullptr};
std::atomic<Clock*> platform_clock{nullptr};
std::atomic<bool> link_cancelled{false};

}  // namespace

// Two separate stores: a reader in between could pair the new opener with the old clock. The
// pointers are not owned, so both objects must outlive their use.
void LinkSetPlatform(PortOpener* opener, Clock* clock) {
  platform_opener = opener;
  platform_clock = clock;
}

Clock& LinkClock() {
  Clock* clock = platform_clock.load();
  if (clock != nullptr) return *clock;
  return TheSystemClock();
}

PortOpener& LinkOpener() {
  PortOpener* opener = platform_opener.load();
  if (opener != nullptr) return *opener;
  // Device paths and network targets (rfc2217://, tcp://) alike.
  return TheTargetPortOpener();
}

bool LinkCancelled() {
  return link_cancelled.load();
}

void LinkSetCancelled(bool cancelled) {
  link_cancelled = cancelled;
}

void LinkDebugText(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

}  // namespace kx7
