// Inside the settings store: the lock, the record it guards, the file image
// and the cipher key.
//
// Only the settings layer and its tests include this. Threading: everything named
// ...Locked, and every store operation below, expects the caller to hold
// SettingsLock(), which is recursive so that a request can call the public
// operations of the layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "settings/settings.h"

namespace kx7 {

std::recursive_mutex& SettingsLock();
SettingsRecord& SettingsRecordLocked();
void SettingsDefaultsLocked();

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

// Picks the folder (the Kelvo configuration folder, created if missing, or
// the temporary folder when there is no usable home) and remembers the full
// path of the settings file in it.
void SettingsFolderSelect();
// Opens, validates or (re)creates the file and loads the image; sets
// `status` to STORE_VALID when the file is valid or has been written.
void SettingsFileOpen(std::uint8_t& status);
// STORE_VALID when the image starts with the signature, else STORE_NO_SIGNATURE.
std::uint8_t SettingsSignatureCheck();
// Computes the record's CRC and writes the record into the existing file.
void SettingsStore();
// Copies `count` bytes of the image from `offset` on into `destination`.
void SettingsImageGet(std::size_t offset, void* destination, std::size_t count);
// Copies `count` bytes into the image at `offset`, then writes the whole image
// to the file (which must exist). Returns whether the file was written.
bool SettingsImagePut(std::size_t offset, const void* source, std::size_t count);
// Read / write `count` bytes of the file `fd`, deciphering / enciphering with
// a fresh key schedule. A read that delivers fewer bytes fails.
bool CipherFileRead(int fd, std::uint8_t* buffer, std::size_t count);
bool CipherFileWrite(int fd, const std::uint8_t* data, std::size_t count);

// Full path of the settings file chosen by the last SettingsFolderSelect
// (empty before the first open).
std::string SettingsFilePath();
std::uint8_t SettingsStoreStatus();

// ---- The cipher key -------------------------------------------------------

using SettingsKey = std::array<std::uint8_t, 32>;
// The environment variable that replaces the built-in key: 64 hex digits.
inline constexpr char SETTINGS_KEY_VARIABLE[] = "KX7_SETTINGS_KEY";
// The key in use: KX7_SETTINGS_KEY when it is valid, else the built-in one.
// Read from the environment at the first use; a malformed value is reported
// once on standard error (without the value).
const SettingsKey& SettingsCipherKey();
// Whether `text` is exactly 64 hex digits; if so the key goes to `key`.
bool SettingsKeyParse(const std::string& text, SettingsKey& key);

// ---- For tests --------------------------------------------------------------

// Back to the state at program start: status 0, signature word 0, empty image
// and path, no hook. The record is not touched.
void SettingsStoreReset();
// Forgets the loaded key, so the next use reads KX7_SETTINGS_KEY again.
void SettingsKeyReload();
// Called after the new file has been written and synced, before it replaces
// the old one; returning false abandons the save there, as a crash would.
using SettingsBeforeReplaceHook = std::function<bool(const std::string& temporary_path)>;
void SettingsSetBeforeReplaceHook(SettingsBeforeReplaceHook hook);

}  // namespace kx7
