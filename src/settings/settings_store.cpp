// The settings file store: SettingsRequest, the 18-byte image and the
// enciphered file "KX7DATA.EMG".
//
// A save never rewrites the file in place: the new image goes into a fresh
// file beside it, is synced, and replaces the old one by rename(). A crash or
// a full disk therefore leaves either the old file or the new one, never a
// damaged one, and a longer file does not keep stray bytes beyond the 18.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "base/config_folder.h"
#include "base/file_access.h"
#include "base/report.h"
#include "base/unique_fd.h"
#include "settings/rc4.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "settings/settings_path.h"
#include "wire/crc16.h"

namespace kx7 {

// The record is copied byte for byte into the little-endian file.
static_assert(std::endian::native == std::endian::little);

namespace {

// Says on standard error what went wrong, once per change of the message, so
// that a folder that stays unwritable does not repeat itself at every save.
void Report(SettingsStoreState& store, const std::string& message) {
  if (message == store.last_report) return;
  store.last_report = message;
  store.reporter.Line(message);
}

// The one range rule of a stored field: the menu, the lighting brushes and the
// baud and port tables index with these fields.
struct FieldRange {
  const char* name;
  std::uint8_t SettingsRecord::*field;
  std::uint8_t highest;
  std::uint8_t fallback;  // the field's default
};

constexpr std::array<FieldRange, 6> FIELD_RANGES{{
    {"language", &SettingsRecord::language, LANGUAGE_HIGHEST, 0},
    {"lighting", &SettingsRecord::lighting, LIGHTING_HIGHEST, LIGHTING_DEFAULT},
    {"contrast", &SettingsRecord::contrast, CONTRAST_HIGHEST, CONTRAST_DEFAULT},
    {"station ID", &SettingsRecord::station_id, STATION_HIGHEST, 0},
    {"baud rate index", &SettingsRecord::baud_index, BAUD_INDEX_HIGHEST, 0},
    {"serial port index", &SettingsRecord::com_port, COM_PORT_HIGHEST, 0},
}};

// Brings every field outside its range back to its default; true if any was.
bool MendOutOfRangeFields(SettingsStoreState& store) {
  SettingsRecord& record = store.record;
  bool mended = false;
  for (const FieldRange& range : FIELD_RANGES) {
    std::uint8_t& value = record.*range.field;
    if (value <= range.highest) continue;
    Report(store, "the stored " + std::string(range.name) + " " + std::to_string(value) +
                      " lies outside 0.." + std::to_string(range.highest) + "; it is set back to " +
                      std::to_string(range.fallback) + ".");
    value = range.fallback;
    mended = true;
  }
  return mended;
}

std::uint16_t RecordCrc(const SettingsRecord& record) {
  std::array<std::uint8_t, sizeof record> bytes{};
  std::memcpy(bytes.data(), &record, sizeof record);
  return CrcArc16(bytes.data(), SETTINGS_CRC_BYTES, 0);
}

void PutSignature(SettingsImageBytes& image, std::uint32_t word) {
  for (std::size_t i = 0; i < 4; ++i) image[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// The image refilled from memory: the signature word, then the record.
void RefillImageFromMemory(SettingsStoreState& store) {
  PutSignature(store.image, store.signature_word);
  std::memcpy(store.image.data() + SETTINGS_IMAGE_RECORD_OFFSET, &store.record,
              sizeof(SettingsRecord));
}

bool ReadFully(int fd, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(fd, buffer + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteFully(int fd, const std::uint8_t* data, std::size_t count) {
  errno = 0;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(fd, data + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

enum class Missing { CREATE, LEAVE };

// What the user is told, at the open and at every save alike (so that Report
// says it once), when something other than a regular file is in the way.
std::string UnusablePathText(const SettingsPathState& state) {
  return state.problem +
         ". The settings are neither read nor saved, and the defaults are used; remove or rename "
         "it so that the program can create its file (or point XDG_CONFIG_HOME elsewhere).";
}

// Writes `image` as the settings file by replacing the file whole. Only a
// regular file is replaced: one reached through a symbolic link at its
// target, so the link stays; anything else is reported and left alone. An
// existing file must be writable (a file made read-only stays as it is); a
// missing one is created only with Missing::CREATE. No error, or why the
// file was not written (an errno; SettingsError::FILE before the first open).
std::error_code ReplaceFile(SettingsStoreState& store, const SettingsImageBytes& image,
                            Missing missing) {
  if (store.path.empty()) return SettingsError::FILE;
  const SettingsPathState state = InspectSettingsPath(store.path);
  const std::string& target = state.target;
  if (state.kind == SettingsPathKind::UNUSABLE) {
    Report(store, UnusablePathText(state));
    return std::make_error_code(std::errc::file_exists);  // something else is in the way
  }
  if (state.kind == SettingsPathKind::REGULAR) {
    if (::access(target.c_str(), W_OK) != 0) {
      const int error = errno;
      Report(store, "cannot write " + target + ": " + ErrorText(error) +
                        ". The settings are not saved; make the file writable to keep them.");
      return ErrnoCode(error);
    }
  } else if (missing == Missing::LEAVE) {
    Report(store,
           store.path +
               " is missing; the settings are not saved (the file is created again at the next "
               "start).");
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }

  FileReplacement next(target);
  if (next.error()) {
    Report(
        store,
        "cannot create a file in " + next.folder() + ": " + ErrorText(next.error().value()) +
            ". The settings are not saved; check that the folder exists and is writable (or point "
            "XDG_CONFIG_HOME at one that is).");
    return next.error();
  }
  std::error_code error;
  if (!CipherFileWrite(store, next.fd(), image.data(), image.size())) {
    error = ErrnoCode(errno != 0 ? errno : EIO);
  } else {
    error = next.Sync();
  }
  if (const std::error_code closed = next.Close(); !error) error = closed;
  if (error) {
    Report(store, "cannot write " + next.path() + ": " + ErrorText(error.value()) +
                      ". The settings are not saved.");
    return error;
  }
  if (store.before_replace && !store.before_replace(next.path())) {
    next.Leave();
    return std::make_error_code(std::errc::interrupted);
  }
  if (const std::error_code replaced = next.Replace(); replaced) {
    Report(store, "cannot replace " + target + ": " + ErrorText(replaced.value()) +
                      ". The settings are not saved.");
    return replaced;
  }
  next.SyncFolder();
  return {};
}

// Creates the file anew (also over a foreign one) with the signature and the
// record in memory; status 3 once that worked.
void RecreateFile(SettingsStoreState& store, std::uint8_t& status) {
  RefillImageFromMemory(store);
  SettingsImageBytes signed_image = store.image;
  PutSignature(signed_image, SETTINGS_SIGNATURE);
  if (ReplaceFile(store, signed_image, Missing::CREATE)) return;  // status unchanged
  store.signature_word = SETTINGS_SIGNATURE;
  store.image = signed_image;
  status = STORE_VALID;
}

std::uint16_t RequestOpen(SettingsStoreState& store) {
  std::uint16_t result = 0;
  // 1. Open, validate or create the file.
  SettingsFileOpen(store, store.status);
  // 2. Neither opened nor created.
  if (store.status == STORE_NEVER_OPENED) result = SETTINGS_ERR_FILE;
  // 3. A file that could not be made valid: the defaults, stored if possible.
  if (store.status == STORE_NO_SIGNATURE) {
    SettingsDefaultsLocked(store);
    SettingsStore(store);
  }
  // 4.
  store.status = SettingsSignatureCheck(store);
  return result;
}

void RequestApply(SettingsStoreState& store) {
  if (store.status != STORE_VALID) return;
  SettingsRecord& record = store.record;
  SettingsImageGet(store, SETTINGS_IMAGE_RECORD_OFFSET, &record, sizeof record);
  if (RecordCrc(record) != record.crc) {
    SettingsDefaultsLocked(store);
    SettingsStore(store);
    return;
  }
  // A record can pass its CRC and still hold values no table of the terminal
  // has an entry for; those fields fall back to their defaults.
  if (MendOutOfRangeFields(store)) SettingsStore(store);
}

}  // namespace

void SettingsFolderSelect(SettingsStoreState& store) {
  MakeFolders(store.folder);
  store.path = store.folder + SETTINGS_FILE_NAME;
}

void SettingsFileOpen(SettingsStoreState& store, std::uint8_t& status) {
  // 1.
  SettingsFolderSelect(store);
  // Saves killed between writing their new file and the rename leave it
  // behind; those are cleared here, nothing else in the folder.
  RemoveStaleSettingsTemporaries(FolderOf(store.path), SETTINGS_FILE_NAME,
                                 std::chrono::system_clock::now());
  // 2. Only a regular file is read: a FIFO would block the open for ever, a
  // device would be read as settings. A missing file is created.
  const SettingsPathState state = InspectSettingsPath(store.path);
  if (state.kind == SettingsPathKind::UNUSABLE) {
    Report(store, UnusablePathText(state));
    return;  // status unchanged: the defaults stay in memory
  }
  if (state.kind == SettingsPathKind::MISSING) {
    RecreateFile(store, status);
    return;
  }
  // O_NONBLOCK: should a FIFO have taken the file's place since the check,
  // the open still returns at once and fstat() refuses it.
  const UniqueFd fd(::open(store.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat facts {};
  if (fd.IsOpen() && (::fstat(fd.Get(), &facts) != 0 || !S_ISREG(facts.st_mode))) {
    Report(store, UnusablePathText(
                      {SettingsPathKind::UNUSABLE, {}, store.path + " is not a regular file"}));
    return;
  }
  if (!fd.IsOpen()) {
    // 3. Unreadable: replaced with the record in memory.
    Report(store, "cannot read " + store.path + ": " + ErrorText(errno) + "; it is replaced.");
    RecreateFile(store, status);
    return;
  }
  // 4. Read the image; a short or failed read counts as a foreign file.
  const bool read = CipherFileRead(store, fd.Get(), store.image.data(), store.image.size());
  if (read && SettingsSignatureCheck(store) == STORE_VALID) {
    store.signature_word = SETTINGS_SIGNATURE;
    status = STORE_VALID;  // the record in memory is not touched here
    return;
  }
  Report(store,
         store.path +
             " does not hold settings of this program (another program's file, a file written "
             "under another " +
             SETTINGS_KEY_VARIABLE +
             ", or a damaged one); it is replaced with the current settings.");
  RecreateFile(store, status);
}

std::uint8_t SettingsSignatureCheck(const SettingsStoreState& store) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < 4; ++i) word |= std::uint32_t{store.image[i]} << (8 * i);
  return word == SETTINGS_SIGNATURE ? STORE_VALID : STORE_NO_SIGNATURE;
}

std::error_code SettingsStore(SettingsStoreState& store) {
  SettingsRecord& record = store.record;
  // 1. The CRC, kept in the record's byte order.
  record.crc = RecordCrc(record);
  // 2. and 3. The record into the image, the image into the existing file.
  return SettingsImagePut(store, SETTINGS_IMAGE_RECORD_OFFSET, &record, sizeof record);
}

void SettingsImageGet(const SettingsStoreState& store, std::size_t offset, void* destination,
                      std::size_t count) {
  if (offset > store.image.size() || count > store.image.size() - offset) return;
  std::memcpy(destination, store.image.data() + offset, count);
}

std::error_code SettingsImagePut(SettingsStoreState& store, std::size_t offset, const void* source,
                                 std::size_t count) {
  if (offset > store.image.size() || count > store.image.size() - offset) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  std::memcpy(store.image.data() + offset, source, count);
  return ReplaceFile(store, store.image, Missing::LEAVE);
}

bool CipherFileRead(SettingsStoreState& store, int fd, std::uint8_t* buffer, std::size_t count) {
  const bool read = ReadFully(fd, buffer, count);
  Rc4Init(store.cipher, store.key.data(), store.key.size());
  Rc4Crypt(store.cipher, buffer, buffer, count);  // whatever the read delivered
  return read;
}

bool CipherFileWrite(SettingsStoreState& store, int fd, const std::uint8_t* data,
                     std::size_t count) {
  std::array<std::uint8_t, SETTINGS_IMAGE_BYTES> ciphertext{};
  if (count > ciphertext.size()) return false;
  Rc4Init(store.cipher, store.key.data(), store.key.size());
  Rc4Crypt(store.cipher, ciphertext.data(), data, count);
  return WriteFully(fd, ciphertext.data(), count);
}

// The store's operations. A store without a file keeps its record in memory
// only: they touch nothing there.
std::error_code Settings::Open() {
  std::lock_guard guard(state_->lock);
  if (state_->folder.empty()) return {};
  return RequestOpen(*state_) == 0 ? std::error_code{} : SettingsError::FILE;
}

std::error_code Settings::Apply() {
  std::lock_guard guard(state_->lock);
  if (!state_->folder.empty()) RequestApply(*state_);
  return {};
}

std::error_code Settings::Save() {
  std::lock_guard guard(state_->lock);
  if (state_->folder.empty()) return {};
  const std::error_code written = SettingsStore(*state_);
  state_->status = SettingsSignatureCheck(*state_);
  return written;
}

std::error_code Settings::Load() {
  std::lock_guard guard(state_->lock);
  SettingsDefaultsLocked(*state_);
  std::error_code opened = Open();
  if (!opened) opened = Apply();
  return opened;
}

// The numeric entry point, as the protocol documents it: an open answers
// SETTINGS_ERR_FILE when the file can be neither read nor created, an apply
// and a save always 0 (Save() tells a caller that wants to know).
std::uint16_t SettingsRequest(Settings& settings, int code) {
  switch (code) {
    case SETTINGS_OPEN:
      return settings.Open() ? SETTINGS_ERR_FILE : 0;
    case SETTINGS_APPLY:
      static_cast<void>(settings.Apply());
      return 0;
    case SETTINGS_SAVE:
      static_cast<void>(settings.Save());
      return 0;
    default:
      return SETTINGS_ERR_REQUEST;
  }
}

std::string SettingsFilePath(Settings& settings) {
  SettingsStoreState& store = SettingsStateOf(settings);
  std::lock_guard guard(store.lock);
  return store.path;
}

std::uint8_t SettingsStoreStatus(Settings& settings) {
  SettingsStoreState& store = SettingsStateOf(settings);
  std::lock_guard guard(store.lock);
  return store.status;
}

SettingsKey SettingsCipherKey(Settings& settings) {
  SettingsStoreState& store = SettingsStateOf(settings);
  std::lock_guard guard(store.lock);
  return store.key;
}

void SettingsSetBeforeReplaceHook(Settings& settings, SettingsBeforeReplaceHook hook) {
  SettingsStoreState& store = SettingsStateOf(settings);
  std::lock_guard guard(store.lock);
  store.before_replace = std::move(hook);
}

}  // namespace kx7
