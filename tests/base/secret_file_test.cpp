// Secret files as an administrator writes them: the secret alone (without
// the editor's line end), or the reason it is refused with its error code,
// and never the secret in a text.
#include "base/secret_file.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

// Each test gets a folder of its own, made new in SetUp and removed with all it holds in TearDown,
// so tests running side by side do not meet on the fixed file name "secret".
class SecretFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the six X in place, so it needs a writable string;
    // afterwards pattern holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kx7-secret-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The slash at the end lets tests append a file name directly, and it appears in the refusal
    // text for the folder itself.
    folder_ = pattern + "/";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Write(const std::string& content, mode_t mode) {
    const std::string path = folder_ + "secret";
    std::ofstream(path, std::ios::binary) << content;
    // The umask can cut the mode a file is created with; chmod sets it exactly, which the 0644
    // case depends on.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  std::string folder_;
};

TEST_F(SecretFileTest, ThePrivateOneLineIsTheSecretWithoutItsLineEnd) {
  // The second case ends in CR, LF, space and tab: all four are dropped, while the space between a
  // and b stays.
  const struct {
    const char* content;
    mode_t mode;
    const char* secret;
  } cases[] = {{"s3cret-s3cret-s3cret\n", 0600, "s3cret-s3cret-s3cret"},
               {"a b\r\n \t", 0400, "a b"},
               {"no line end", 0600, "no line end"}};
  for (const auto& each : cases) {
    const Result<std::string> read = ReadSecretFile(Write(each.content, each.mode), "the file");
    ASSERT_TRUE(read.ok()) << each.content << ": " << read.text;
    EXPECT_EQ(read.value, each.secret);
  }
}

TEST_F(SecretFileTest, AFileThatHoldsNoPrivateSecretIsRefusedWithItsReason) {
  const struct {
    const char* what;
    // A std::string, since the too large case is built at run time with one byte more than
    // SECRET_FILE_LARGEST.
    std::string content;
    mode_t mode;
    std::errc error;
    std::string says;  // after "the token file PATH"
  } cases[] = {
      {"others may read it", "sekrit-sekrit-sekrit\n", 0644, std::errc::permission_denied,
       " may be read by others (mode 0644); make it private: chmod 600 " + folder_ + "secret"},
      {"empty", "\n", 0600, std::errc::invalid_argument, " is empty; write the secret into it"},
      {"two lines", "one\ntwo\n", 0600, std::errc::invalid_argument,
       " holds more than one line; it should hold the secret alone"},
      {"too large", std::string(SECRET_FILE_LARGEST + 1, 'x'), 0600, std::errc::file_too_large,
       " is larger than 4096 bytes; it should hold the secret on one line"},
  };
  for (const auto& each : cases) {
    const std::string path = Write(each.content, each.mode);
    const Result<std::string> read = ReadSecretFile(path, "the token file");
    EXPECT_EQ(read.error, each.error) << each.what;
    // The whole text is compared, so a change of wording in ReadSecretFile has to be made here
    // too.
    EXPECT_EQ(read.text, "the token file " + path + each.says) << each.what;
    EXPECT_TRUE(read.value.empty()) << each.what;
    // Only the first case writes this word into its file.
    EXPECT_EQ(read.text.find("sekrit"), std::string::npos) << "the secret is never shown";
  }
}

TEST_F(SecretFileTest, AMissingPathOrAFolderIsNoSecret) {
  const std::string missing = folder_ + "missing";
  const Result<std::string> absent = ReadSecretFile(missing, "the password file");
  EXPECT_EQ(absent.error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(absent.text, "cannot read the password file " + missing +
                             " (No such file or directory); check the path and that the "
                             "server's user may read it");

  // A folder that exists is refused by its type, with another code than the missing path above.
  const Result<std::string> folder = ReadSecretFile(folder_, "the password file");
  EXPECT_EQ(folder.error, std::errc::invalid_argument);
  EXPECT_EQ(folder.text, "the password file " + folder_ +
                             " is no regular file; put the secret in a file of its own");
}

}  // namespace
}  // namespace kx7
