// The terminal's persistent settings: the one 14-byte SettingsRecord and its
// enciphered file "KX7DATA.EMG".
//
// Models the record (language, lighting, contrast, station, baud rate, port,
// operating-system version), its CRC and the 18-byte file image, kept in
// ${XDG_CONFIG_HOME:-$HOME/.config}/Kelvo/ (or the temporary folder when there
// is no usable home) and enciphered with RC4 under a key that
// KX7_SETTINGS_KEY may replace. It does not decide what the settings do; the
// menu, the tick and the terminal core read and change the fields.
//
// A Settings object is the program's handle on them: the composition root makes
// one, loads it once before any front end or worker starts, and passes it by
// reference to the menu, the terminal core and the front ends.
//
// Threading: the record and the file store are shared by the front end's
// thread and the worker. Both are behind one lock: Read() returns a copy,
// Modify() changes fields under the lock, the requests take it themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <type_traits>

namespace kx7 {

#pragma pack(push, 1)
struct SettingsRecord {
  char os_version[4];       // "1.01", no terminator
  std::uint16_t os_build;   // 103
  std::uint8_t language;    // 0..12
  std::uint8_t lighting;    // 0..10
  std::uint8_t contrast;    // 0..16, shown as index - 8
  std::uint8_t station_id;  // 0..8
  std::uint8_t baud_index;  // 0 = 9600, 1 = 19200
  std::uint8_t com_port;    // 0 = COM1 .. 23 = COM24
  std::uint16_t crc;        // CRC-16 over bytes 0..11
};
#pragma pack(pop)
static_assert(sizeof(SettingsRecord) == 14);
static_assert(offsetof(SettingsRecord, crc) == 12);

// The range of each field the menu, the tick and the link index tables with:
// 0 up to and including these values.
inline constexpr std::uint8_t LANGUAGE_HIGHEST = 12;   // 13 menu languages
inline constexpr std::uint8_t LIGHTING_HIGHEST = 10;   // 0 % .. 100 %
inline constexpr std::uint8_t CONTRAST_HIGHEST = 16;   // -8 .. +8
inline constexpr std::uint8_t STATION_HIGHEST = 8;     // station 0..8
inline constexpr std::uint8_t BAUD_INDEX_HIGHEST = 1;  // 9600, 19200
inline constexpr std::uint8_t COM_PORT_HIGHEST = 23;   // COM1 .. COM24
inline constexpr std::uint8_t LIGHTING_DEFAULT = 8;    // 80 %
inline constexpr std::uint8_t CONTRAST_DEFAULT = 8;    // 0

inline constexpr int SETTINGS_OPEN = 16;
inline constexpr int SETTINGS_APPLY = 17;
inline constexpr int SETTINGS_SAVE = 18;
inline constexpr std::uint16_t SETTINGS_ERR_FILE = 0x8101;
inline constexpr std::uint16_t SETTINGS_ERR_REQUEST = 0x8102;

// The store's failures as error codes, with the numeric values the requests
// answer with.
enum class SettingsError : std::uint16_t {
  file = SETTINGS_ERR_FILE,        // the file can be neither read nor created
  request = SETTINGS_ERR_REQUEST,  // no such request
};
const std::error_category& SettingsCategory();
std::error_code make_error_code(SettingsError error);

// The record's defaults: "1.01", build 103, lighting 8, contrast 8, all else
// (crc too) 0.
void SettingsDefaults();
// SETTINGS_OPEN: choose the folder, then open and check the file or create it
// with the record in memory; 0, or SETTINGS_ERR_FILE when it can be neither
// read nor created. SETTINGS_APPLY: load the stored record into memory (the
// defaults when its CRC is wrong; a field out of its range goes back to its
// default) and answer 0. SETTINGS_SAVE: write the record, answer 0. Any other
// code: SETTINGS_ERR_REQUEST, nothing done. Failures a user should know of
// are told on standard error.
std::uint16_t SettingsRequest(int code);

// A copy of the record, taken under the settings lock.
SettingsRecord SettingsRead();
// Runs `change` on the record under the settings lock. `change` only touches
// the record: nothing may call out (draw, report) while holding the lock.
void SettingsModify(const std::function<void(SettingsRecord&)>& change);

// The settings of one terminal: the record in memory and its file.
//
// The file's state still has one home in this layer (this is a handle on
// it), so a process has one set of settings, shared by every
// terminal it runs.
class Settings {
 public:
  Settings() = default;
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Start-up: the defaults, then the file opened (or created) and applied.
  // Called once, before the front end and the worker start.
  std::error_code Load();
  void Defaults() { SettingsDefaults(); }
  std::error_code Open() { return Answer(SettingsRequest(SETTINGS_OPEN)); }
  std::error_code Apply() { return Answer(SettingsRequest(SETTINGS_APPLY)); }
  std::error_code Save() { return Answer(SettingsRequest(SETTINGS_SAVE)); }
  [[nodiscard]] SettingsRecord Read() const { return SettingsRead(); }
  void Modify(const std::function<void(SettingsRecord&)>& change) { SettingsModify(change); }

 private:
  static std::error_code Answer(std::uint16_t result) {
    return result == 0 ? std::error_code{} : make_error_code(static_cast<SettingsError>(result));
  }
};

}  // namespace kx7

template <>
struct std::is_error_code_enum<kx7::SettingsError> : std::true_type {};
