// The terminal's COM ports: COM1 to COM24, the names the settings, the port
// dialog, ports.conf and the command lines use. One number, here, for every
// layer that counts them. Constants only; safe from any thread.
#pragma once

namespace kx7 {

// COM1 .. COM24; the settings keep the index (0 for COM1).
inline constexpr int COM_PORT_COUNT = 24;

}  // namespace kx7
