#include <cstring>
#include <mutex>

#include "settings/settings.h"
#include "settings/settings_internal.h"

namespace kx7 {
namespace {
std::recursive_mutex settings_lock;
SettingsRecord settings_record{};
}  // namespace

std::recursive_mutex& SettingsLock() {
  return settings_lock;
}
SettingsRecord& SettingsRecordLocked() {
  return settings_record;
}

void SettingsDefaultsLocked() {
  std::memset(&settings_record, 0, sizeof settings_record);
  settings_record.os_build = 103;
  std::memcpy(settings_record.os_version, "1.01", 4);
  settings_record.contrast = CONTRAST_DEFAULT;
  settings_record.lighting = LIGHTING_DEFAULT;
}

void SettingsDefaults() {
  std::lock_guard guard(settings_lock);
  SettingsDefaultsLocked();
}

SettingsRecord SettingsRead() {
  std::lock_guard guard(settings_lock);
  return settings_record;
}

void SettingsModify(const std::function<void(SettingsRecord&)>& change) {
  std::lock_guard guard(settings_lock);
  change(settings_record);
}

}  // namespace kx7

namespace kx7 {
namespace {

class SettingsErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kx7 settings"; }
  std::string message(int code) const override {
    switch (static_cast<SettingsError>(code)) {
      case SettingsError::file:
        return "the settings file can be neither read nor created";
      case SettingsError::request:
        return "unknown settings request";
    }
    return "settings error " + std::to_string(code);
  }
};

}  // namespace

const std::error_category& SettingsCategory() {
  static const SettingsErrorCategory category;
  return category;
}

std::error_code make_error_code(SettingsError error) {
  return {static_cast<int>(error), SettingsCategory()};
}

std::error_code Settings::Load() {
  Defaults();
  std::error_code opened = Open();
  if (!opened) opened = Apply();
  return opened;
}

}  // namespace kx7
