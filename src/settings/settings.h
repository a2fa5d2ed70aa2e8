// The terminal's persistent settings: the one 14-byte SettingsRecord and its
// enciphered file "KX7DATA.EMG".
//
// Models the record (language, lighting, contrast, station, baud rate, port,
// operating-system version), its CRC and the 18-byte file image, kept in the
// folder the store is made for and enciphered with RC4 under a key that
// KX7_SETTINGS_KEY may replace. It does not decide what the settings do; the
// menu, the tick and the terminal core read and change the fields.
//
// A Settings object owns everything of one store: the record, its lock, the
// file's path and image, the store status and the cipher key. The composition
// root makes one for DefaultSettingsFolder(), loads it once before any front
// end or worker starts, and passes it by reference to the menu, the terminal
// core and the front ends; two Settings for two folders are independent.
//
// Threading: a store is shared by the front end's thread and the worker.
// Everything of it is behind its one lock: Read() returns a copy, Modify()
// changes fields under the lock, the requests take it themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>

#include "base/com_ports.h"
#include "base/report.h"
#include "wire/rates.h"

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
inline constexpr std::uint8_t LANGUAGE_HIGHEST = 12;                           // 13 menu languages
inline constexpr std::uint8_t LIGHTING_HIGHEST = 10;                           // 0 % .. 100 %
inline constexpr std::uint8_t CONTRAST_HIGHEST = 16;                           // -8 .. +8
inline constexpr std::uint8_t STATION_HIGHEST = 8;                             // station 0..8
inline constexpr std::uint8_t BAUD_INDEX_HIGHEST = SETTINGS_RATES.size() - 1;  // 9600, 19200
inline constexpr std::uint8_t COM_PORT_HIGHEST = COM_PORT_COUNT - 1;           // COM1 .. COM24
inline constexpr std::uint8_t LIGHTING_DEFAULT = 8;                            // 80 %
inline constexpr std::uint8_t CONTRAST_DEFAULT = 8;                            // 0

// The one place a damaged record's indexes are taken back into range: the
// rate `record` names (an index out of range counts as 0, 9600 baud) and its
// COM port index (out of range: 0, COM1). The store mends such fields at its
// apply already; these keep a record made any other way from indexing
// outside a table.
constexpr std::uint8_t SettingsBaudIndex(const SettingsRecord& record) {
  return record.baud_index <= BAUD_INDEX_HIGHEST ? record.baud_index : 0;
}
constexpr std::int32_t SettingsRate(const SettingsRecord& record) {
  return SETTINGS_RATES[SettingsBaudIndex(record)];
}
constexpr std::uint8_t SettingsComPort(const SettingsRecord& record) {
  return record.com_port <= COM_PORT_HIGHEST ? record.com_port : 0;
}

inline constexpr int SETTINGS_OPEN = 16;
inline constexpr int SETTINGS_APPLY = 17;
inline constexpr int SETTINGS_SAVE = 18;
inline constexpr std::uint16_t SETTINGS_ERR_FILE = 0x8101;
inline constexpr std::uint16_t SETTINGS_ERR_REQUEST = 0x8102;

// The store's failures as error codes, with the numeric values the requests
// answer with.
enum class SettingsError : std::uint16_t {
  FILE = SETTINGS_ERR_FILE,        // the file can be neither read nor created
  REQUEST = SETTINGS_ERR_REQUEST,  // no such request
};
const std::error_category& SettingsCategory();
std::error_code make_error_code(SettingsError error);

struct SettingsStoreState;

// The settings of one terminal: the record in memory and its file.
class Settings {
 public:
  // A store for the file "KX7DATA.EMG" in `folder` (with or without a
  // trailing '/'), under the key KX7_SETTINGS_KEY names (a malformed value
  // is reported here, once, and the built-in key used). The record starts at
  // its defaults; nothing is read or created before Open(). What the store
  // says (a file it cannot read or write, a bad key) goes to `reporter`. An
  // empty `folder` makes a store without a file (settings given as values
  // for a run): Open(), Apply() and Save() touch nothing and succeed.
  explicit Settings(std::string folder, Reporter reporter = {});
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Start-up: the defaults, then the file opened (or created) and applied.
  // Called once, before the front end and the worker start.
  std::error_code Load();
  void Defaults();
  // The file opened, checked or created: SettingsError::FILE when it can be
  // neither read nor created.
  std::error_code Open();
  // The stored record into memory (the defaults for a bad CRC).
  std::error_code Apply();
  // The record written to the file: no error, or why it was not (an errno:
  // the folder or file not writable, the file gone, the disk full; what to do
  // has been said through the store's reporter, once per change).
  std::error_code Save();
  [[nodiscard]] SettingsRecord Read() const;
  // Runs `change` on the record under the lock. `change` only touches the
  // record: nothing may call out (draw, report) while holding the lock.
  void Modify(const std::function<void(SettingsRecord&)>& change);

 private:
  friend SettingsStoreState& SettingsStateOf(Settings& settings);
  std::unique_ptr<SettingsStoreState> state_;
};

// The folder the program keeps its settings in: the Kelvo configuration
// folder (${XDG_CONFIG_HOME:-$HOME/.config}/Kelvo/), or the temporary folder
// when there is no usable home. Reads the environment; creates nothing (the
// store makes the folder at its open).
std::string DefaultSettingsFolder();

// The record's defaults: "1.01", build 103, lighting 8, contrast 8, all else
// (crc too) 0.
void SettingsDefaults(Settings& settings);
// SETTINGS_OPEN: make the store's folder if it is missing, then open and
// check the file or create it with the record in memory; 0, or
// SETTINGS_ERR_FILE when it can be neither read nor created. SETTINGS_APPLY:
// load the stored record into memory (the defaults when its CRC is wrong; a
// field out of its range goes back to its default) and answer 0.
// SETTINGS_SAVE: write the record, answer 0. Any other code:
// SETTINGS_ERR_REQUEST, nothing done. Failures a user should know of are
// told through the store's reporter, once per change of the message. The
// numeric entry point over the methods above, which say what failed.
std::uint16_t SettingsRequest(Settings& settings, int code);

}  // namespace kx7

template <>
struct std::is_error_code_enum<kx7::SettingsError> : std::true_type {};
