// Inside the settings store: the state one Settings owns (the lock, the
// record it guards, the file's path and image, the cipher key) and the steps
// of its requests.
//
// Only the settings layer and its tests include this. Threading: everything
// named ...Locked, and every store step below, expects the caller to hold the
// store's lock, which is recursive so that a request can call the public
// operations of its store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>

#include "settings/rc4.h"
#include "settings/settings.h"

namespace kx7 {

// ---- The file and its image ---------------------------------------------

inline constexpr char SETTINGS_FILE_NAME[] = "KX7DATA.EMG";
// The file's plaintext: the signature, then the record.
inline constexpr std::size_t SETTINGS_IMAGE_BYTES = 18;
inline constexpr std::size_t SETTINGS_IMAGE_RECORD_OFFSET = 4;
// Stored little-endian: bytes 53 16 12 01.
inline constexpr std::uint32_t SETTINGS_SIGNATURE = 0x01121653;
// Bytes 0..11 of the record are covered by its CRC.
inline constexpr std::uint16_t SETTINGS_CRC_BYTES = 12;

using SettingsImageBytes = std::array<std::uint8_t, SETTINGS_IMAGE_BYTES>;

// store_status: what the image is known to hold.
inline constexpr std::uint8_t STORE_NEVER_OPENED = 0;
inline constexpr std::uint8_t STORE_NO_SIGNATURE = 1;
inline constexpr std::uint8_t STORE_VALID = 3;

// ---- The cipher key -------------------------------------------------------

using SettingsKey = std::array<std::uint8_t, 32>;
// The environment variable that replaces the built-in key: 64 hex digits.
inline constexpr char SETTINGS_KEY_VARIABLE[] = "KX7_SETTINGS_KEY";
// Our own 32 arbitrary bytes (not text; a zero byte among them). Files written
// under another key fail the signature test and are replaced.
inline constexpr SettingsKey SETTINGS_KEY_BUILT_IN{
    0xF3, 0x0C, 0x65, 0x94, 0xBD, 0xFE, 0x92, 0x29, 0x7E, 0x03, 0x5B, 0xF6, 0x72, 0x62, 0x4D, 0x5C,
    0x53, 0x7B, 0x5B, 0x00, 0x32, 0x4E, 0xFD, 0x62, 0xDD, 0xF8, 0x81, 0xD0, 0x2E, 0x8B, 0xC7, 0xD0};
// KX7_SETTINGS_KEY when it is valid, else the built-in key; a malformed value
// is reported on standard error (without the value) at each call.
// A malformed value is said to `reporter`.
SettingsKey SettingsKeyFromEnvironment(const Reporter& reporter);
// Whether `text` is exactly 64 hex digits; if so the key goes to `key`.
bool SettingsKeyParse(const std::string& text, SettingsKey& key);

// Called after the new file has been written and synced, before it replaces
// the old one; returning false abandons the save there, as a crash would.
using SettingsBeforeReplaceHook = std::function<bool(const std::string& temporary_path)>;

// ---- The state of one store ---------------------------------------------

struct SettingsStoreState {
  std::recursive_mutex lock;
  // Everything below is guarded by `lock`.
  SettingsRecord record{};
  std::string folder;          // with a trailing '/'
  std::string path;            // set by SettingsFolderSelect; empty before the first open
  SettingsImageBytes image{};  // the file's plaintext as last read or written
  std::uint32_t signature_word = 0;
  std::uint8_t status = STORE_NEVER_OPENED;
  SettingsKey key = SETTINGS_KEY_BUILT_IN;
  Rc4State cipher;
  Reporter reporter;        // where Report() says it
  std::string last_report;  // what Report() said last
  SettingsBeforeReplaceHook before_replace;
};

SettingsStoreState& SettingsStateOf(Settings& settings);

void SettingsDefaultsLocked(SettingsStoreState& store);

// Makes the store's folder (and its missing parents, 0700) and remembers the
// full path of the settings file in it.
void SettingsFolderSelect(SettingsStoreState& store);
// Opens, validates or (re)creates the file and loads the image; sets
// `status` to STORE_VALID when the file is valid or has been written.
void SettingsFileOpen(SettingsStoreState& store, std::uint8_t& status);
// STORE_VALID when the image starts with the signature, else STORE_NO_SIGNATURE.
std::uint8_t SettingsSignatureCheck(const SettingsStoreState& store);
// Computes the record's CRC and writes the record into the existing file: no
// error, or why it was not written.
std::error_code SettingsStore(SettingsStoreState& store);
// Copies `count` bytes of the image from `offset` on into `destination`.
void SettingsImageGet(const SettingsStoreState& store, std::size_t offset, void* destination,
                      std::size_t count);
// Copies `count` bytes into the image at `offset`, then writes the whole image
// to the file (which must exist): no error, or why it was not written.
std::error_code SettingsImagePut(SettingsStoreState& store, std::size_t offset, const void* source,
                                 std::size_t count);
// Read / write `count` bytes of the file `fd`, deciphering / enciphering with
// a fresh key schedule of the store's key. A read that delivers fewer bytes
// fails.
bool CipherFileRead(SettingsStoreState& store, int fd, std::uint8_t* buffer, std::size_t count);
bool CipherFileWrite(SettingsStoreState& store, int fd, const std::uint8_t* data,
                     std::size_t count);

// ---- For tests --------------------------------------------------------------

// Full path of the settings file chosen by the last open (empty before it).
std::string SettingsFilePath(Settings& settings);
std::uint8_t SettingsStoreStatus(Settings& settings);
SettingsKey SettingsCipherKey(Settings& settings);
void SettingsSetBeforeReplaceHook(Settings& settings, SettingsBeforeReplaceHook hook);

}  // namespace kx7
