// One terminal for the window tests, built as main() builds it but with its
// core left stopped: the tests tick by hand and play the worker's part.
#pragma once

#include "port/posix_port.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "settings/settings_sandbox.h"
#include "terminal/terminal.h"

namespace kx7::test {

struct ShellTerminal {
  // Loaded as main() loads it: the window saves into the file at its close.
  ShellTerminal() { static_cast<void>(settings.Load()); }

  SettingsSandbox sandbox;  // the window saves the settings when it closes
  Settings settings{sandbox.ConfigFolder()};
  PosixPortOpener opener;
  SystemClock clock;
  Terminal terminal{settings, opener, clock};
};

}  // namespace kx7::test
