// A private home, configuration folder and temporary folder for one test of
// the settings store (and of the menu, which saves through it), with helpers
// that read, decipher and plant settings files. A test makes its Settings for
// ConfigFolder() (or any folder under root) after the sandbox.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/rc4.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "wire/crc16.h"

namespace kx7::test {

using Bytes = std::vector<std::uint8_t>;

// Sets or unsets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string MakeTemporaryRoot() {
  const char* outer = std::getenv("TMPDIR");
  std::string pattern =
      std::string(outer != nullptr && outer[0] == '/' ? outer : "/tmp") + "/kx7-settings-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  return pattern;
}

// HOME = <root>/home (existing, without .config), no XDG_CONFIG_HOME,
// TMPDIR = <root>/tmp, no KX7_SETTINGS_KEY, so that a store made afterwards
// uses the built-in key and the default folder lies inside the sandbox.
class SettingsSandbox {
 public:
  SettingsSandbox()
      : root(MakeTemporaryRoot()),
        home(root + "/home"),
        tmp(root + "/tmp"),
        home_env_("HOME", home),
        xdg_env_("XDG_CONFIG_HOME", std::nullopt),
        tmp_env_("TMPDIR", tmp),
        key_env_(SETTINGS_KEY_VARIABLE, std::nullopt) {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(tmp);
  }
  ~SettingsSandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  SettingsSandbox(const SettingsSandbox&) = delete;
  SettingsSandbox& operator=(const SettingsSandbox&) = delete;

  std::string ConfigFolder() const { return home + "/.config/Kelvo/"; }
  std::string ConfigFile() const { return ConfigFolder() + SETTINGS_FILE_NAME; }

  const std::string root;
  const std::string home;
  const std::string tmp;

 private:
  ScopedEnv home_env_;
  ScopedEnv xdg_env_;
  ScopedEnv tmp_env_;
  ScopedEnv key_env_;
};

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// RC4 from the start of the keystream: enciphers and deciphers alike.
inline Bytes Rc4(const Bytes& input, const SettingsKey& key) {
  Rc4State state;
  Bytes output(input.size());
  Rc4Init(state, key.data(), key.size());
  Rc4Crypt(state, output.data(), input.data(), input.size());
  return output;
}

// The plaintext of a file written under the built-in key (the sandbox's).
inline Bytes StoredPlaintext(const std::string& path) {
  return Rc4(ReadBytes(path), SETTINGS_KEY_BUILT_IN);
}

inline Bytes RecordBytes(const SettingsRecord& record) {
  Bytes bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

inline SettingsRecord DefaultRecord() {
  SettingsRecord record{};
  std::memcpy(record.os_version, "1.01", 4);
  record.os_build = 103;
  record.lighting = 8;
  record.contrast = 8;
  return record;
}

// The record with its correct CRC.
inline SettingsRecord WithCrc(SettingsRecord record) {
  const Bytes bytes = RecordBytes(record);
  record.crc = CrcArc16(bytes.data(), SETTINGS_CRC_BYTES, 0);
  return record;
}

inline const Bytes& SignatureBytes() {
  static const Bytes signature{0x53, 0x16, 0x12, 0x01};
  return signature;
}

inline Bytes Image(const SettingsRecord& record) {
  Bytes image = SignatureBytes();
  const Bytes body = RecordBytes(record);
  image.insert(image.end(), body.begin(), body.end());
  return image;
}

// Plants a settings file holding `plaintext`, enciphered with the built-in key.
inline void PlantFile(const std::string& path, const Bytes& plaintext) {
  WriteBytes(path, Rc4(plaintext, SETTINGS_KEY_BUILT_IN));
}

inline mode_t FileMode(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

}  // namespace kx7::test
