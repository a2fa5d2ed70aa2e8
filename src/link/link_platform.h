// Where the link takes its ports and its time from, and its shut-down switch.
//
// The link opens every port through one PortOpener and takes every pause and
// time-out from one Clock: the opener of device paths and network targets
// (port/network_port.h) and the system clock, or the
// fakes a test installs with LinkSetPlatform() (vora_com.h). The cancel
// switch is set by VoraComCancelAll() and makes every later open, exchange
// and lock wait of the link end at once with ECANCELED.
//
// Threading: LinkClock() and LinkOpener() may be called from any thread;
// the platform itself is set before the first open. The cancel switch is an
// atomic flag.
#pragma once

namespace kx7 {

class Clock;
class PortOpener;

Clock& LinkClock();
PortOpener& LinkOpener();

bool LinkCancelled();
void LinkSetCancelled(bool cancelled);

// The link's two debug texts go to standard error, whole.
void LinkDebugText(const char* text);

}  // namespace kx7
