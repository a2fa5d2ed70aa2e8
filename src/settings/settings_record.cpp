// The Settings object: its record under its lock, and the boundary entry
// points that take it.
#include <cstring>
#include <mutex>
#include <utility>

#include "base/config_folder.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"

namespace kx7 {

Settings::Settings(std::string folder, Reporter reporter)
    : state_(std::make_unique<SettingsStoreState>()) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  state_->folder = std::move(folder);
  state_->reporter = std::move(reporter);
  // Needs the reporter already in the state, as a malformed key is reported through it; the
  // parameter has been moved from.
  state_->key = SettingsKeyFromEnvironment(state_->reporter);
  SettingsDefaultsLocked(*state_);
}

// Defined here, where SettingsStoreState is complete, as unique_ptr needs the full type to delete
// it.
Settings::~Settings() = default;

// Takes no lock: the caller locks the store before touching its fields.
SettingsStoreState& SettingsStateOf(Settings& settings) {
  return *settings.state_;
}

void SettingsDefaultsLocked(SettingsStoreState& store) {
  SettingsRecord& record = store.record;
  // Zero is already the default of the fields not set below: language 0, station 0, 9600 baud,
  // COM1. The crc stays 0 until SettingsStore computes it.
  std::memset(&record, 0, sizeof record);
  record.os_build = 103;
  std::memcpy(record.os_version, "1.01", 4);
  record.contrast = CONTRAST_DEFAULT;
  record.lighting = LIGHTING_DEFAULT;
}

void SettingsDefaults(Settings& settings) {
  SettingsStoreState& store = SettingsStateOf(settings);
  std::lock_guard guard(store.lock);
  SettingsDefaultsLocked(store);
}

void Settings::Defaults() {
  SettingsDefaults(*this);
}

SettingsRecord Settings::Read() const {
  std::lock_guard guard(state_->lock);
  return state_->record;
}

// Changes the record in memory only; Save() takes it to the file.
void Settings::Modify(const std::function<void(SettingsRecord&)>& change) {
  std::lock_guard guard(state_->lock);
  change(state_->record);
}

std::string DefaultSettingsFolder() {
  std::string folder = KelvoConfigFolder(false);
  return folder.empty() ? TemporaryFolder() : folder;
}

namespace {

class SettingsErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kx7 settings"; }
  std::string message(int code) const override {
    switch (static_cast<SettingsError>(code)) {
      case SettingsError::FILE:
        return "the settings file can be neither read nor created";
      case SettingsError::REQUEST:
        return "unknown settings request";
    }
    // Reached by a code outside the enum, since the cast accepts any int.
    return "settings error " + std::to_string(code);
  }
};

}  // namespace

const std::error_category& SettingsCategory() {
  // Error codes compare their categories by address, so one instance has to serve every caller.
  static const SettingsErrorCategory category;
  return category;
}

std::error_code make_error_code(SettingsError error) {
  return {static_cast<int>(error), SettingsCategory()};
}

}  // namespace kx7
