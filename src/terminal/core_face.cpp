/*
 * Picks one of three sources for a terminal's settings and constructs the Terminal on it: values
 * for one run win over a shared store, and a store loaded from a folder comes last. Run values
 * alone are checked, before anything is built, so a refusal has nothing to undo. Each path sets
 * the run's device after construction and hands back a terminal whose worker is not started.
 */
#include "terminal/core_face.h"

#include <utility>

#include "terminal/terminal.h"

namespace kx7 {
namespace {

Result<std::unique_ptr<CoreFace>> Refused(std::string message) {
  return Result<std::unique_ptr<CoreFace>>::Failed(
      std::make_error_code(std::errc::invalid_argument), std::move(message));
}

// The settings' rate index of `rate`, or none.
std::optional<std::uint8_t> RateIndex(std::int32_t rate) {
  // An index beyond SETTINGS_RATES is dropped, so whatever comes back can be stored in a record's
  // baud_index as it is.
  const std::optional<std::uint8_t> index = BaudTableIndex(rate);
  if (index && *index < SETTINGS_RATES.size()) return index;
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<CoreFace>> BuildCore(const CoreSetup& setup, const CorePlatform& platform) {
  Reporter reporter = platform.reporter.Named(setup.name);
  std::unique_ptr<Terminal> terminal;
  if (setup.run) {
    const RunSettings& run = *setup.run;
    // The station is unsigned, so the upper bound is the only one to test.
    if (run.station > STATION_HIGHEST) {
      return Refused("station " + std::to_string(run.station) + " does not exist; give 0 to " +
                     std::to_string(STATION_HIGHEST) + ".");
    }
    const std::optional<std::uint8_t> rate = RateIndex(run.rate);
    if (!rate) {
      return Refused("the terminal runs at 9600 or 19200 baud, not " + std::to_string(run.rate) +
                     "; give one of those (a controller that needs 4800 is found from 9600).");
    }
    // The reporter is copied here because the Terminal's constructor below moves it away.
    auto settings = std::make_unique<Settings>(std::string(), reporter);
    settings->Defaults();
    settings->Modify([&run, &rate](SettingsRecord& record) {
      record.station_id = run.station;
      record.baud_index = *rate;
      record.com_port = 0;
    });
    // With false for `saves`, SaveSettings() returns no error without touching the store.
    terminal = std::make_unique<Terminal>(std::move(settings), false, platform.opener,
                                          platform.clock, std::move(reporter));
    terminal->SetDevice(run.device);
  } else if (setup.shared != nullptr) {
    // This constructor takes a reference and no ownership: the caller's store must outlive the
    // terminal.
    terminal = std::make_unique<Terminal>(*setup.shared, platform.opener, platform.clock,
                                          std::move(reporter));
    terminal->SetDevice(setup.device);
  } else {
    const std::string folder =
        setup.settings_folder.empty() ? DefaultSettingsFolder() : setup.settings_folder;
    auto settings = std::make_unique<Settings>(folder, reporter);
    // A folder that cannot be used has been said by the store; the terminal
    // runs on the defaults then.
    static_cast<void>(settings->Load());
    terminal = std::make_unique<Terminal>(std::move(settings), true, platform.opener,
                                          platform.clock, std::move(reporter));
    terminal->SetDevice(setup.device);
  }
  return Result<std::unique_ptr<CoreFace>>::Of(std::move(terminal));
}

}  // namespace kx7
