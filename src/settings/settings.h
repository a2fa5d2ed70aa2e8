// The terminal's persistent settings: the one 14-byte SettingsRecord and its
// enciphered file "KX7DATA.EMG".
//
// Models the record (language, lighting, contrast, station, baud rate, port,
// operating-system version), its CRC and the 18-byte file image. It does not
// decide what the settings do; the menu, the tick and the terminal core read
// and change the fields.
//
// Threading: the record and the file store are shared by the UI thread and the
// worker. Both are behind one lock: SettingsRead() returns a copy,
// SettingsModify() changes fields under the lock, SettingsRequest() and
// SettingsDefaults() take it themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kx7 {

#pragma pack(push, 1)
struct SettingsRecord {
  char os_version[4];        // "1.01", no terminator
  std::uint16_t os_build;    // 103
  std::uint8_t language;     // 0..12
  std::uint8_t lighting;     // 0..10
  std::uint8_t contrast;     // 0..16, shown as index - 8
  std::uint8_t station_id;   // 0..8
  std::uint8_t baud_index;   // 0 = 9600, 1 = 19200
  std::uint8_t com_port;     // 0 = COM1 .. 23 = COM24
  std::uint16_t crc;         // CRC-16 over bytes 0..11
};
#pragma pack(pop)
static_assert(sizeof(SettingsRecord) == 14);
static_assert(offsetof(SettingsRecord, crc) == 12);

inline constexpr int SETTINGS_OPEN = 16;
inline constexpr int SETTINGS_APPLY = 17;
inline constexpr int SETTINGS_SAVE = 18;
inline constexpr std::uint16_t SETTINGS_ERR_FILE = 0x8101;
inline constexpr std::uint16_t SETTINGS_ERR_REQUEST = 0x8102;

void SettingsDefaults();
std::uint16_t SettingsRequest(int code);

// A copy of the record, taken under the settings lock.
SettingsRecord SettingsRead();
// Runs `change` on the record under the settings lock.
void SettingsModify(const std::function<void(SettingsRecord&)>& change);

}  // namespace kx7
