// The settings store: the file's life from the first start on, its faults,
// the atomic save and the key.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "settings/settings_sandbox.h"
#include "support/report_capture.h"

namespace kx7 {
namespace {

using test::Bytes;
using test::DefaultRecord;
using test::Image;
using test::PlantFile;
using test::ReadBytes;
using test::StoredPlaintext;
using test::WithCrc;

// The bytes are compared, so the CRC counts too: a record whose crc is still 0 is not the same as
// its WithCrc() twin. Every expectation below has to choose between the two.
bool SameRecord(const SettingsRecord& a, const SettingsRecord& b) {
  return test::RecordBytes(a) == test::RecordBytes(b);
}

// A test gets a sandboxed folder, a capture of the messages and a store that has not been opened
// yet. Tests that need another folder, key or environment make a store of their own and pass it to
// the static WorkerStart().
class SettingsStoreTest : public ::testing::Test {
 protected:
  // What the worker does at the start of the terminal main loop.
  static void WorkerStart(Settings& store) {
    // The order matters: an open that finds no usable file writes the record in memory, so the
    // defaults have to be there first, and the apply takes up what the open found.
    SettingsDefaults(store);
    // ASSERT_EQ leaves only this helper, not the test that called it; it also needs the helper to
    // return void.
    ASSERT_EQ(SettingsRequest(store, SETTINGS_OPEN), 0);
    ASSERT_EQ(SettingsRequest(store, SETTINGS_APPLY), 0);
  }
  void WorkerStart() { WorkerStart(settings); }

  // The order of these three members matters. The sandbox has to set the environment before the
  // store is made, and the store needs the folder and the voice of the two above it. They are
  // destroyed in reverse, so the folder goes only after the store.
  test::SettingsSandbox sandbox;
  test::ReportCapture said_;  // what the stores say
  Settings settings{sandbox.ConfigFolder(), said_.Voice()};
};

// The file is written in two stages: the open stores the defaults with crc 0, and the open and
// apply of the worker leave the same record with its CRC, in the file and in memory.
TEST_F(SettingsStoreTest, FirstStartCreatesTheFolderAndFileThenStoresTheDefaultsWithTheirCrc) {
  ASSERT_FALSE(std::filesystem::exists(sandbox.home + "/.config"));

  // Drops whatever was said so far, so that the Take() after WorkerStart() covers this start
  // alone.
  static_cast<void>(said_.Take());
  // The UI thread at window creation.
  SettingsDefaults(settings);
  EXPECT_EQ(SettingsRequest(settings, SETTINGS_OPEN), 0);
  EXPECT_EQ(SettingsFilePath(settings), sandbox.ConfigFile());
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.ConfigFolder()));
  // 18 is 4 signature bytes plus a 14-byte record. In the image below, 0x31 0x2E 0x30 0x31 is
  // "1.01", 0x67 is build 103 and the two 0x08 are lighting and contrast; the CRC takes the last
  // two bytes.
  ASSERT_EQ(ReadBytes(sandbox.ConfigFile()).size(), 18U);
  // The CRC is only computed when the record is stored: still 0 here.
  EXPECT_EQ(StoredPlaintext(sandbox.ConfigFile()),
            (Bytes{0x53, 0x16, 0x12, 0x01, 0x31, 0x2E, 0x30, 0x31, 0x67, 0x00, 0x00, 0x08, 0x08,
                   0x00, 0x00, 0x00, 0x00, 0x00}));
  // Only the owner may read or write the file. FileMode() answers 0 when stat fails, so a missing
  // file would fail here too.
  EXPECT_EQ(test::FileMode(sandbox.ConfigFile()), 0600U);

  WorkerStart();
  EXPECT_EQ(said_.Take(), "");  // an ordinary start says nothing

  // Only the last two bytes differ from the first image: 0xDF 0xAA is the CRC 0xAADF with its low
  // byte first.
  EXPECT_EQ(StoredPlaintext(sandbox.ConfigFile()),
            (Bytes{0x53, 0x16, 0x12, 0x01, 0x31, 0x2E, 0x30, 0x31, 0x67, 0x00, 0x00, 0x08, 0x08,
                   0x00, 0x00, 0x00, 0xDF, 0xAA}));
  EXPECT_TRUE(SameRecord(settings.Read(), WithCrc(DefaultRecord())));
  EXPECT_EQ(settings.Read().crc, 0xAADF);
  // Nothing but the settings file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox.ConfigFolder()),
                          std::filesystem::directory_iterator()),
            1);
}

// The open checks the file but leaves the record in memory alone; only the apply copies the stored
// values over it.
TEST_F(SettingsStoreTest, AValidFileIsRestoredOnlyByTheApplyStep) {
  SettingsRecord stored = DefaultRecord();
  stored.language = 1;
  stored.lighting = 3;
  stored.contrast = 12;
  stored = WithCrc(stored);
  PlantFile(sandbox.ConfigFile(), Image(stored));
  // The raw ciphertext is kept, to show at the end that a valid file comes through both steps byte
  // for byte.
  const Bytes file_before = ReadBytes(sandbox.ConfigFile());

  SettingsDefaults(settings);
  ASSERT_EQ(SettingsRequest(settings, SETTINGS_OPEN), 0);
  // Still the defaults with crc 0, although the file already holds language 1, lighting 3 and
  // contrast 12.
  EXPECT_TRUE(SameRecord(settings.Read(), DefaultRecord()));

  ASSERT_EQ(SettingsRequest(settings, SETTINGS_APPLY), 0);
  const SettingsRecord applied = settings.Read();
  EXPECT_EQ(applied.language, 1);
  EXPECT_EQ(applied.lighting, 3);
  EXPECT_EQ(applied.contrast, 12);
  EXPECT_TRUE(SameRecord(applied, stored));
  EXPECT_EQ(ReadBytes(sandbox.ConfigFile()), file_before);
}

// A wrong CRC discards the whole record. Language 1 is in range by itself, yet it is lost with the
// rest, unlike in OutOfRangeTest, where the CRC is right and only the bad field is mended.
TEST_F(SettingsStoreTest, ARecordWithAWrongCrcIsResetToTheDefaultsAndStored) {
  SettingsRecord stored = DefaultRecord();
  stored.language = 1;
  stored = WithCrc(stored);
  stored.station_id = 4;  // one byte changed after the CRC was taken
  PlantFile(sandbox.ConfigFile(), Image(stored));

  WorkerStart();

  EXPECT_TRUE(SameRecord(settings.Read(), WithCrc(DefaultRecord())));
  EXPECT_EQ(StoredPlaintext(sandbox.ConfigFile()), Image(WithCrc(DefaultRecord())));
}

// Ciphertexts as found on disk, made when the test runs (the key in use is
// only known then).
Bytes ForeignSignature() {
  // Only the first signature byte changes, from 0x53 to 0x54. The CRC covers the record and not
  // the signature, so it stays right and the signature alone makes the file foreign.
  Bytes image = Image(WithCrc(DefaultRecord()));
  image[0] = 0x54;
  return test::Rc4(image, SETTINGS_KEY_BUILT_IN);
}

Bytes UnderAnotherKey() {
  // Any key but the built-in one will do: deciphered with the wrong keystream, the first four
  // bytes no longer give the signature.
  SettingsKey other{};
  other.fill(0x5A);
  return test::Rc4(Image(WithCrc(DefaultRecord())), other);
}

Bytes Truncated() {
  // RC4 works byte by byte, so a cut ciphertext still deciphers up to the cut: 10 bytes are the 4
  // of the signature and 6 of the record's 14.
  Bytes bytes = test::Rc4(Image(WithCrc(DefaultRecord())), SETTINGS_KEY_BUILT_IN);
  bytes.resize(10);  // the signature is intact, the record is not all there
  return bytes;
}

// The file exists but has no bytes, which is a different case from the missing file of a first
// start.
Bytes Empty() {
  return {};
}

// Holds a function rather than the bytes, because the parameter list is built before the tests
// run.
struct ForeignFileCase {
  const char* name;
  Bytes (*ciphertext)();
};

// GoogleTest finds this by its argument type and prints the name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const ForeignFileCase& c, std::ostream* out) {
  *out << c.name;
}

class ForeignFileTest : public SettingsStoreTest,
                        public ::testing::WithParamInterface<ForeignFileCase> {};

// One open is enough to repair the file: it writes the signature and whatever record is in memory,
// and tells the user. No apply follows, so the result shows the work of the open alone.
TEST_P(ForeignFileTest, IsReplacedByTheSignatureAndTheRecordInMemory) {
  test::WriteBytes(sandbox.ConfigFile(), GetParam().ciphertext());
  // Station 5 marks the record in memory, so that writing it can be told from writing fresh
  // defaults. The other fields are the defaults the store was made with.
  settings.Modify([](SettingsRecord& record) { record.station_id = 5; });

  static_cast<void>(said_.Take());
  EXPECT_EQ(SettingsRequest(settings, SETTINGS_OPEN), 0);
  const std::string said = said_.Take();

  // Without WithCrc() on purpose: the open stores the record as it stands, with crc still 0.
  SettingsRecord expected = DefaultRecord();
  expected.station_id = 5;
  EXPECT_EQ(StoredPlaintext(sandbox.ConfigFile()), Image(expected));
  EXPECT_EQ(SettingsStoreStatus(settings), STORE_VALID);
  EXPECT_TRUE(SameRecord(settings.Read(), expected));
  // The user must learn which file was replaced, so the message has to name the path.
  EXPECT_NE(said.find(sandbox.ConfigFile()), std::string::npos) << said;
  EXPECT_NE(said.find("replaced"), std::string::npos) << said;
}

// The last argument makes the test names from the case names, which may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, ForeignFileTest,
    ::testing::Values(ForeignFileCase{"foreign_signature", ForeignSignature},
                      ForeignFileCase{"written_under_another_key", UnderAnotherKey},
                      ForeignFileCase{"truncated", Truncated}, ForeignFileCase{"empty", Empty}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The pointer to member lets one test body spoil a different field in each case; mended is the
// default that field must return to, which is 8 for lighting and contrast and 0 for the others.
struct OutOfRangeCase {
  const char* name;
  std::uint8_t SettingsRecord::*field;
  std::uint8_t stored;
  std::uint8_t mended;
};

// The braces turn the byte into an int; a std::uint8_t would be printed as a character.
void PrintTo(const OutOfRangeCase& c, std::ostream* out) {
  *out << c.name << " " << int{c.stored};
}

class OutOfRangeTest : public SettingsStoreTest,
                       public ::testing::WithParamInterface<OutOfRangeCase> {};

TEST_P(OutOfRangeTest, AFieldOutsideItsRangeFallsBackToItsDefaultAndIsStored) {
  const OutOfRangeCase& c = GetParam();
  SettingsRecord stored = DefaultRecord();
  // These values differ from the defaults, so a reset of the whole record would show. The tested
  // field is overwritten next: in the language case 3 becomes 13 and must end as 0, while station
  // 2 and port 5 stay.
  stored.language = 3;  // the fields in range stay as they were
  stored.station_id = 2;
  stored.com_port = 5;
  stored.*c.field = c.stored;
  // The CRC is taken over the bad value, so the CRC check passes and only the range check can
  // object.
  PlantFile(sandbox.ConfigFile(), Image(WithCrc(stored)));

  static_cast<void>(said_.Take());
  WorkerStart();
  const std::string said = said_.Take();

  // Mending a field changes the bytes under the CRC, so the expected record needs a new one, both
  // in memory and in the file.
  SettingsRecord expected = stored;
  expected.*c.field = c.mended;
  expected = WithCrc(expected);
  EXPECT_TRUE(SameRecord(settings.Read(), expected));
  EXPECT_EQ(StoredPlaintext(sandbox.ConfigFile()), Image(expected));
  // The message has to show the refused value, such as 13 for the language.
  EXPECT_NE(said.find(std::to_string(c.stored)), std::string::npos) << said;
}

// Each value except the last is one above the highest that TheHighestValueOfEveryFieldIsKept
// accepts: 13 after 12, 11 after 10, 17 after 16, 9 after 8, 2 after 1 and 24 after 23. The last,
// 255, is the largest a byte can hold.
INSTANTIATE_TEST_SUITE_P(
    Fields, OutOfRangeTest,
    ::testing::Values(OutOfRangeCase{"language", &SettingsRecord::language, 13, 0},
                      OutOfRangeCase{"lighting", &SettingsRecord::lighting, 11, 8},
                      OutOfRangeCase{"contrast", &SettingsRecord::contrast, 17, 8},
                      OutOfRangeCase{"station", &SettingsRecord::station_id, 9, 0},
                      OutOfRangeCase{"baud", &SettingsRecord::baud_index, 2, 0},
                      OutOfRangeCase{"port", &SettingsRecord::com_port, 24, 0},
                      OutOfRangeCase{"port_far_out", &SettingsRecord::com_port, 255, 0}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The accepted side of the limits in OutOfRangeTest. Keep the two lists in step when a range
// changes.
TEST_F(SettingsStoreTest, TheHighestValueOfEveryFieldIsKept) {
  SettingsRecord stored = DefaultRecord();
  stored.language = 12;
  stored.lighting = 10;
  stored.contrast = 16;
  stored.station_id = 8;
  stored.baud_index = 1;
  stored.com_port = 23;
  stored = WithCrc(stored);
  PlantFile(sandbox.ConfigFile(), Image(stored));
  const Bytes file_before = ReadBytes(sandbox.ConfigFile());

  WorkerStart();

  EXPECT_TRUE(SameRecord(settings.Read(), stored));
  EXPECT_EQ(ReadBytes(sandbox.ConfigFile()), file_before);
}

TEST_F(SettingsStoreTest, AnUnknownRequestCodeChangesNothing) {
  WorkerStart();
  // This change is not saved, so memory and file differ. A code that wrongly saved would alter the
  // file, and one that wrongly applied would bring lighting back to 8.
  settings.Modify([](SettingsRecord& record) { record.lighting = 2; });
  const Bytes file_before = ReadBytes(sandbox.ConfigFile());
  const SettingsRecord record_before = settings.Read();

  for (int code : {19, 15, 0, -1, 0x8102}) {
    EXPECT_EQ(SettingsRequest(settings, code), SETTINGS_ERR_REQUEST) << code;
  }
  EXPECT_EQ(ReadBytes(sandbox.ConfigFile()), file_before);
  EXPECT_TRUE(SameRecord(settings.Read(), record_before));
  EXPECT_EQ(SettingsStoreStatus(settings), STORE_VALID);
}

TEST_F(SettingsStoreTest, WithoutAUsableHomeTheFileLivesInTheTemporaryFolder) {
  // These objects cover the sandbox's own settings of the variables and are destroyed before it,
  // so the values from before the test come back last.
  const test::ScopedEnv no_home("HOME", std::nullopt);
  const test::ScopedEnv relative_xdg("XDG_CONFIG_HOME", "relative/config");
  // With HOME unset and a relative XDG_CONFIG_HOME, which does not count, TMPDIR is what remains;
  // the sandbox points it at its own tmp.
  EXPECT_EQ(DefaultSettingsFolder(), sandbox.tmp + "/");
  Settings in_tmp(DefaultSettingsFolder());

  WorkerStart(in_tmp);

  EXPECT_EQ(SettingsFilePath(in_tmp), sandbox.tmp + "/" + SETTINGS_FILE_NAME);
  EXPECT_EQ(StoredPlaintext(sandbox.tmp + "/" + SETTINGS_FILE_NAME),
            Image(WithCrc(DefaultRecord())));
  // The fixture's store exists but was never opened, so this also shows that making a store
  // creates no folder.
  EXPECT_FALSE(std::filesystem::exists(sandbox.ConfigFolder()));
}

// HOME is still set to the sandbox's home here, so the choice is a real one. Nothing has made the
// xdg folder; the open has to.
TEST_F(SettingsStoreTest, XdgConfigHomeTakesPrecedenceOverHome) {
  const test::ScopedEnv xdg("XDG_CONFIG_HOME", sandbox.root + "/xdg");
  EXPECT_EQ(DefaultSettingsFolder(), sandbox.root + "/xdg/Kelvo/");
  Settings in_xdg(DefaultSettingsFolder());
  WorkerStart(in_xdg);
  EXPECT_EQ(SettingsFilePath(in_xdg), sandbox.root + "/xdg/Kelvo/KX7DATA.EMG");
  EXPECT_EQ(ReadBytes(SettingsFilePath(in_xdg)).size(), 18U);
}

// Each save enciphers from the start of the keystream, so equal records give equal ciphertext. A
// cipher state carried over from one save to the next would make the second file differ.
TEST_F(SettingsStoreTest, SavingTwiceGivesAByteIdenticalFile) {
  WorkerStart();
  settings.Modify([](SettingsRecord& record) {
    record.language = 4;
    record.baud_index = 1;
  });
  ASSERT_EQ(SettingsRequest(settings, SETTINGS_SAVE), 0);
  const Bytes first = ReadBytes(sandbox.ConfigFile());
  ASSERT_EQ(SettingsRequest(settings, SETTINGS_SAVE), 0);
  EXPECT_EQ(ReadBytes(sandbox.ConfigFile()), first);
  EXPECT_EQ(first.size(), 18U);
}

TEST_F(SettingsStoreTest, ASaveInterruptedBeforeItReplacesTheFileLeavesTheOldFileIntact) {
  WorkerStart();
  const Bytes old_file = ReadBytes(sandbox.ConfigFile());
  settings.Modify([](SettingsRecord& record) { record.contrast = 14; });

  std::string left_behind;
  // The store calls the hook with the path of the finished temporary file just before that file
  // takes the place of the old one. Returning false stops the save there; returning true lets it
  // go on.
  SettingsSetBeforeReplaceHook(settings, [&](const std::string& temporary) {
    left_behind = temporary;
    return false;  // the program dies here
  });
  SettingsRequest(settings, SETTINGS_SAVE);

  EXPECT_EQ(ReadBytes(sandbox.ConfigFile()), old_file);
  // The new image was complete on disk beside it.
  EXPECT_EQ(std::filesystem::path(left_behind).parent_path(),
            std::filesystem::path(sandbox.ConfigFolder()).parent_path());
  // The temporary file holds the same settings, so it needs the same narrow mode even before it
  // becomes the settings file.
  EXPECT_EQ(test::FileMode(left_behind), 0600U);
  SettingsRecord expected = DefaultRecord();
  expected.contrast = 14;
  EXPECT_EQ(StoredPlaintext(left_behind), Image(WithCrc(expected)));

  // The next save goes through.
  SettingsSetBeforeReplaceHook(settings, nullptr);
  // Contrast 14 is still in memory after the stopped save, so no new Modify() is needed.
  SettingsRequest(settings, SETTINGS_SAVE);
  EXPECT_EQ(StoredPlaintext(sandbox.ConfigFile()), Image(WithCrc(expected)));
}

// The file has 18 + 7 = 25 bytes. Its first 18 are a valid image, so the record is accepted; the
// comparison at the end covers the whole file, so a single leftover byte would fail it.
TEST_F(SettingsStoreTest, ASaveCutsALongerFileToItsEighteenBytes) {
  Bytes longer = test::Rc4(Image(WithCrc(DefaultRecord())), SETTINGS_KEY_BUILT_IN);
  longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7});
  test::WriteBytes(sandbox.ConfigFile(), longer);

  WorkerStart();
  ASSERT_EQ(SettingsRequest(settings, SETTINGS_SAVE), 0);

  EXPECT_EQ(StoredPlaintext(sandbox.ConfigFile()), Image(WithCrc(DefaultRecord())));
}

// Moving a new file onto the link's own path would put a plain file in place of the link and leave
// the target old. The save therefore has to work on the file the link points to.
TEST_F(SettingsStoreTest, ASaveThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
  const std::string real_file = sandbox.root + "/dotfiles/KX7DATA.EMG";
  PlantFile(real_file, Image(WithCrc(DefaultRecord())));
  // create_symlink makes no folders, and no open has run yet to make this one.
  std::filesystem::create_directories(sandbox.ConfigFolder());
  std::filesystem::create_symlink(real_file, sandbox.ConfigFile());

  WorkerStart();
  settings.Modify([](SettingsRecord& record) { record.station_id = 7; });
  SettingsRequest(settings, SETTINGS_SAVE);

  EXPECT_TRUE(std::filesystem::is_symlink(sandbox.ConfigFile()));
  SettingsRecord expected = DefaultRecord();
  expected.station_id = 7;
  EXPECT_EQ(StoredPlaintext(real_file), Image(WithCrc(expected)));
}

TEST_F(SettingsStoreTest, ASaveDoesNotCreateAFileRemovedWhileTheProgramRuns) {
  WorkerStart();
  std::filesystem::remove(sandbox.ConfigFile());

  static_cast<void>(said_.Take());
  // Save() gives the real error, while the numeric request for the same failure answers 0. A
  // caller that must know whether the file was written has to use Save().
  EXPECT_EQ(settings.Save(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(SettingsRequest(settings, SETTINGS_SAVE), 0) << "the numeric entry answers 0 still";
  const std::string said = said_.Take();

  EXPECT_FALSE(std::filesystem::exists(sandbox.ConfigFile()));
  EXPECT_NE(said.find("missing"), std::string::npos) << said;
  // The next open creates it again.
  EXPECT_EQ(SettingsRequest(settings, SETTINGS_OPEN), 0);
  EXPECT_EQ(ReadBytes(sandbox.ConfigFile()).size(), 18U);
}

TEST_F(SettingsStoreTest, AFolderThatCannotBeMadeFailsTheOpenAndKeepsTheDefaults) {
  // A plain file where a folder of the path should be: no folder can be made
  // below it, whoever runs the test.
  test::WriteBytes(sandbox.root + "/blocked", Bytes{1});
  Settings blocked(sandbox.root + "/blocked/config/Kelvo/", said_.Voice());

  static_cast<void>(said_.Take());
  EXPECT_EQ(SettingsRequest(blocked, SETTINGS_OPEN), SETTINGS_ERR_FILE);
  EXPECT_EQ(SettingsStoreStatus(blocked), STORE_NO_SIGNATURE);
  // The worker's start: the open now answers 0 and the apply does nothing.
  blocked.Modify([](SettingsRecord& record) { record.language = 2; });
  // Language 2 was set after the failed open and must be gone at the end: without a usable file
  // the store runs on the defaults and not on changes made in between.
  EXPECT_EQ(SettingsRequest(blocked, SETTINGS_OPEN), 0);
  EXPECT_EQ(SettingsRequest(blocked, SETTINGS_APPLY), 0);
  const std::string said = said_.Take();

  // The defaults again, with the CRC of the store that was tried.
  EXPECT_TRUE(SameRecord(blocked.Read(), WithCrc(DefaultRecord())));
  EXPECT_NE(said.find(sandbox.root + "/blocked/config/Kelvo/"), std::string::npos) << said;
}

// How the save below went, as one number (a child process tells it by its
// exit status).
enum ReadOnlyOutcome : int {
  // These values pass through an exit status, which carries only 8 bits, so they have to stay
  // between 0 and 255.
  HELD = 0,          // the save failed with the file system's error, file untouched
  SAVED = 1,         // the save reported success
  WRONG_ERROR = 2,   // it failed, but with another error than expected
  NOT_SAID = 3,      // it failed without telling the user what to do
  NO_READ_ONLY = 77  // a read-only folder could not be made here
};

// A save into a file the store may not write: Save() answers the system's
// error, the file keeps its bytes and the user is told to make it writable.
// A user is refused by the file's mode; root, whom no mode stops (CI runs as
// root), by a read-only bind mount of the folder in a mount namespace of a
// child process of its own, so nothing outside the test sees it.
TEST_F(SettingsStoreTest, AReadOnlyFileIsNotReplaced) {
  WorkerStart();
  const Bytes old_file = ReadBytes(sandbox.ConfigFile());
  settings.Modify([](SettingsRecord& record) { record.lighting = 1; });
  static_cast<void>(said_.Take());
  // Runs in this process for a user and in the child for root. The checks go from the gravest
  // outcome to the mildest, and the first that applies is the answer. The comparison with
  // std::errc works on the portable meaning of the system's error.
  const auto save_refused = [this](std::errc expected) {
    const std::error_code saved = settings.Save();
    if (!saved) return SAVED;
    if (saved != expected) return WRONG_ERROR;
    if (said_.Take().find("make the file writable") == std::string::npos) return NOT_SAID;
    return HELD;
  };

  int outcome = NO_READ_ONLY;
  if (::geteuid() != 0) {
    // The folder stays writable, and replacing a file by a rename asks only for rights on the
    // folder. The refusal therefore depends on the store heeding the mode of the file itself.
    std::filesystem::permissions(sandbox.ConfigFile(), std::filesystem::perms::owner_read);
    outcome = save_refused(std::errc::permission_denied);
  } else {
    // The child gets copies of the store and of the captured messages, so nothing it changes in
    // them reaches the parent; only the exit status comes back.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on both paths, which runs no destructors. Otherwise its copy
    // of the sandbox would delete the folder the parent still needs.
    if (child == 0) {
      // ConfigFolder() returns a temporary string; this copy keeps the pointer below valid through
      // all the mount calls.
      const std::string kept = sandbox.ConfigFolder();
      const char* folder = kept.c_str();
      // The steps build on each other: a mount namespace of its own, then private propagation so
      // that no mount spreads back, then the folder bound onto itself to become a mount point, and
      // last a remount as read-only, since a first bind does not take that flag. If one is
      // refused, the test is skipped.
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(folder, folder, nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::_exit(NO_READ_ONLY);
      }
      ::_exit(save_refused(std::errc::read_only_file_system));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so this has to hold before
    // WEXITSTATUS means anything.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    outcome = WEXITSTATUS(status);
  }
  if (outcome == NO_READ_ONLY) GTEST_SKIP() << "no mount namespace here to make a read-only folder";
  EXPECT_EQ(outcome, HELD);
  EXPECT_EQ(ReadBytes(sandbox.ConfigFile()), old_file);
}

TEST_F(SettingsStoreTest, SettingsKeyReplacesTheBuiltInKey) {
  // 64 hex digits for 32 bytes, where byte i has the value i. Lower case in the first half and
  // upper case in the second show that both are read.
  const std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";
  // Has to be set before the store below is made; the fixture's own store was made without it and
  // keeps the built-in key.
  const test::ScopedEnv key(SETTINGS_KEY_VARIABLE, hex);
  static_cast<void>(said_.Take());
  Settings keyed(sandbox.ConfigFolder(), said_.Voice());
  SettingsKey expected_key{};
  for (std::size_t i = 0; i < expected_key.size(); ++i)
    expected_key[i] = static_cast<std::uint8_t>(i);

  WorkerStart(keyed);
  const std::string said = said_.Take();

  EXPECT_EQ(SettingsCipherKey(keyed), expected_key);
  EXPECT_EQ(test::Rc4(ReadBytes(sandbox.ConfigFile()), expected_key),
            Image(WithCrc(DefaultRecord())));
  // The key is a secret and must not turn up in the messages.
  EXPECT_EQ(said.find(hex), std::string::npos);
}

TEST_F(SettingsStoreTest, AMalformedSettingsKeyIsRejectedOnceAndTheBuiltInKeyIsUsed) {
  const SettingsKey built_in = SettingsCipherKey(settings);
  EXPECT_EQ(built_in, SETTINGS_KEY_BUILT_IN);
  const std::string secret_part = "c0ffee";
  // The lengths 63 and 65 miss the 64 digits by one on either side. The last two values have the
  // right length, 6 + 57 + 1 = 64, but hold a "g" or a leading space, which are not hex digits.
  for (const std::string& value :
       {std::string(), std::string(63, 'a'), std::string(65, 'a'),
        secret_part + std::string(57, '0') + "g", " " + secret_part + std::string(57, '0')}) {
    const test::ScopedEnv key(SETTINGS_KEY_VARIABLE, value);

    static_cast<void>(said_.Take());
    Settings keyed(sandbox.ConfigFolder(), said_.Voice());
    SettingsDefaults(keyed);
    SettingsRequest(keyed, SETTINGS_OPEN);
    SettingsRequest(keyed, SETTINGS_SAVE);
    SettingsRequest(keyed, SETTINGS_SAVE);
    const std::string said = said_.Take();

    EXPECT_EQ(SettingsCipherKey(keyed), built_in) << '"' << value << '"';
    // The name of the variable must occur exactly once in all that was said, over the making of
    // the store, the open and both saves.
    const std::string::size_type first = said.find(SETTINGS_KEY_VARIABLE);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(SETTINGS_KEY_VARIABLE, first + 1), std::string::npos)
        << "reported more than once: " << said;
    // The complaint may name the variable but must not repeat its value, which may be a real key
    // with a typing error.
    EXPECT_EQ(said.find(secret_part), std::string::npos) << said;
  }
}

// One store per terminal: two in one process share nothing, neither the
// record nor the file, the status, the hook or the messages already told.
TEST_F(SettingsStoreTest, TwoStoresInTwoFoldersKeepTheirOwnRecordsAndFiles) {
  const std::string second_folder = sandbox.root + "/second/Kelvo/";
  Settings second(second_folder, said_.Voice());
  WorkerStart();
  WorkerStart(second);
  ASSERT_EQ(SettingsFilePath(second), second_folder + SETTINGS_FILE_NAME);

  // The stores get different languages, and each also changes a field the other leaves alone, so a
  // mix-up in either direction shows in the records and the files.
  settings.Modify([](SettingsRecord& record) {
    record.language = 3;
    record.station_id = 1;
  });
  second.Modify([](SettingsRecord& record) {
    record.language = 7;
    record.baud_index = 1;
  });
  int first_hook_calls = 0;
  // Set on the first store only. It returns true, so the save goes on and the hook merely counts.
  SettingsSetBeforeReplaceHook(settings, [&](const std::string&) {
    ++first_hook_calls;
    return true;
  });
  ASSERT_EQ(SettingsRequest(second, SETTINGS_SAVE), 0);
  EXPECT_EQ(first_hook_calls, 0);  // the other store's save
  ASSERT_EQ(SettingsRequest(settings, SETTINGS_SAVE), 0);
  EXPECT_EQ(first_hook_calls, 1);

  SettingsRecord first_expected = DefaultRecord();
  first_expected.language = 3;
  first_expected.station_id = 1;
  first_expected = WithCrc(first_expected);
  SettingsRecord second_expected = DefaultRecord();
  second_expected.language = 7;
  second_expected.baud_index = 1;
  second_expected = WithCrc(second_expected);
  EXPECT_TRUE(SameRecord(settings.Read(), first_expected));
  EXPECT_TRUE(SameRecord(second.Read(), second_expected));
  EXPECT_EQ(StoredPlaintext(sandbox.ConfigFile()), Image(first_expected));
  EXPECT_EQ(StoredPlaintext(second_folder + SETTINGS_FILE_NAME), Image(second_expected));

  // A store that loses its file says so itself; the other keeps saving.
  std::filesystem::remove(second_folder + SETTINGS_FILE_NAME);
  static_cast<void>(said_.Take());
  SettingsRequest(second, SETTINGS_SAVE);
  SettingsRequest(settings, SETTINGS_SAVE);
  const std::string said = said_.Take();
  // Both stores speak through the same capture, so the folder named in a message is what tells
  // them apart.
  EXPECT_NE(said.find(second_folder), std::string::npos) << said;
  EXPECT_EQ(said.find(sandbox.ConfigFolder()), std::string::npos) << said;
  EXPECT_EQ(SettingsStoreStatus(settings), STORE_VALID);
  EXPECT_EQ(StoredPlaintext(sandbox.ConfigFile()), Image(first_expected));
}

// The worker keeps loading the file into the record while this thread changes and saves it.
// Neither may see a half-written file or record, whatever the order of the steps.
TEST_F(SettingsStoreTest, TheUiThreadAndTheWorkerMayUseTheStoreAtTheSameTime) {
  WorkerStart();
  std::thread worker([this] {
    for (int i = 0; i < 50; ++i) {
      SettingsRequest(settings, SETTINGS_OPEN);
      SettingsRequest(settings, SETTINGS_APPLY);
    }
  });
  for (std::uint8_t i = 0; i < 50; ++i) {
    settings.Modify(
        [i](SettingsRecord& record) { record.station_id = static_cast<std::uint8_t>(i % 9); });
    SettingsRequest(settings, SETTINGS_SAVE);
    // Only the range is checked, not equality with i % 9: between the Modify() and this Read() the
    // worker may have applied an older file and brought back an earlier station.
    EXPECT_LE(settings.Read().station_id, 8);
  }
  // The thread has to be joined before its object is destroyed, or the program is terminated, and
  // the file is looked at only once nobody writes to it.
  worker.join();
  // Which station was stored last depends on timing, so only the length and the first signature
  // byte are certain.
  EXPECT_EQ(ReadBytes(sandbox.ConfigFile()).size(), 18U);
  EXPECT_EQ(StoredPlaintext(sandbox.ConfigFile()).at(0), 0x53);
}

}  // namespace
}  // namespace kx7
