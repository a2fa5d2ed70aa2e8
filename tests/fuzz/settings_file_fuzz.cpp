// The settings file read, applied and saved: any 0..64 bytes as the file
// (enciphered as the program would find it, or raw), then the start's open
// and apply and a save. Afterwards the file must be a valid one: 18 bytes,
// the signature, a record whose CRC is right and whose fields are in range.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/rc4.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "wire/crc16.h"

namespace {

// The one place that follows the settings API.
struct SettingsAdapter {
  static const std::string& Folder() {
    static const std::string folder = [] {
      std::string pattern = std::filesystem::temp_directory_path().string() + "/kx7-fuzz-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      ::unsetenv(kx7::SETTINGS_KEY_VARIABLE);
      return pattern + "/Kelvo/";
    }();
    return folder;
  }
  static std::string File() { return Folder() + kx7::SETTINGS_FILE_NAME; }
  // A fresh store for each input, as a new start of the program makes.
  static void StartAndSave() {
    kx7::Settings settings(Folder());
    kx7::SettingsDefaults(settings);
    if (kx7::SettingsRequest(settings, kx7::SETTINGS_OPEN) == 0) {
      kx7::SettingsRequest(settings, kx7::SETTINGS_APPLY);
    }
    kx7::SettingsRequest(settings, kx7::SETTINGS_SAVE);
  }
  static std::vector<std::uint8_t> Encipher(std::vector<std::uint8_t> bytes) {
    kx7::Rc4State state;
    const kx7::SettingsKey& key = kx7::SETTINGS_KEY_BUILT_IN;
    kx7::Rc4Init(state, key.data(), key.size());
    kx7::Rc4Crypt(state, bytes.data(), bytes.data(), bytes.size());
    return bytes;
  }
};

void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65) return -1;
  const std::string file = SettingsAdapter::File();
  std::vector<std::uint8_t> content(data + 1, data + size);
  // Mostly enciphered, so that the signature and the record are reached.
  if ((data[0] & 1) == 0) content = SettingsAdapter::Encipher(content);
  Write(file, content);

  SettingsAdapter::StartAndSave();

  std::vector<std::uint8_t> stored = SettingsAdapter::Encipher(Read(file));
  if (stored.size() != kx7::SETTINGS_IMAGE_BYTES) std::abort();
  const std::uint8_t signature[4] = {0x53, 0x16, 0x12, 0x01};
  if (std::memcmp(stored.data(), signature, 4) != 0) std::abort();
  kx7::SettingsRecord record{};
  std::memcpy(&record, stored.data() + kx7::SETTINGS_IMAGE_RECORD_OFFSET, sizeof record);
  if (kx7::CrcArc16(stored.data() + 4, kx7::SETTINGS_CRC_BYTES, 0) != record.crc) std::abort();
  if (record.language > kx7::LANGUAGE_HIGHEST || record.lighting > kx7::LIGHTING_HIGHEST ||
      record.contrast > kx7::CONTRAST_HIGHEST || record.station_id > kx7::STATION_HIGHEST ||
      record.baud_index > kx7::BAUD_INDEX_HIGHEST || record.com_port > kx7::COM_PORT_HIGHEST) {
    std::abort();
  }
  return 0;
}
