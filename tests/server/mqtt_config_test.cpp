// The mqtt: section of the server's configuration: what it takes, what it
// refuses (with the line and what to do), and the password file's rules.
#include "server/mqtt_config.h"

#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

// Gives each test its own temporary folder for the password and TLS files. The YAML itself is
// never written to disk: Parse takes it as text.
class MqttConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so it needs a writable string, and folder_ can take the
    // path only after the call.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kx7-mqtt-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Returns the full path, ready to be put into the YAML. Writing the same name again replaces the
  // old content.
  std::string WriteFile(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = folder_ + "/" + name;
    // The unnamed stream closes at the end of this statement, so the text is on file before the
    // mode is set and before a parser opens it.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }

  // The settings of a whole file's mqtt: section.
  MqttSettingsResult Parse(const std::string& yaml) {
    const YAML::Node file = YAML::Load(yaml);
    return ParseMqttSettings(file["mqtt"], "/etc/kx7/server.yaml", "plant-7");
  }

  std::string folder_;
};

// The values differ from what would be filled in: port 1884 is not MQTT's usual 1883, and neither
// the prefix nor the client id contains "plant-7". A key that was ignored would therefore show.
TEST_F(MqttConfigTest, TakesTheFullSectionAndReadsThePassword) {
  const std::string password = WriteFile("mqtt.password", "s3cret pass\n", 0600);
  const auto result = Parse(
      "mqtt:\n"
      "  broker: mqtt://broker.example:1884\n"
      "  client-id: site-north\n"
      "  user: kx7\n"
      "  password-file: " +
      password +
      "\n"
      "  prefix: kx7/site-north\n"
      "  keys: [\"boiler-*\", press-1]\n"
      "  keep-alive: 30\n");
  ASSERT_TRUE(result.settings) << result.error;
  const MqttSettings& settings = *result.settings;
  EXPECT_FALSE(settings.tls);
  EXPECT_EQ(settings.host, "broker.example");
  EXPECT_EQ(settings.port, 1884);
  EXPECT_EQ(settings.client_id, "site-north");
  EXPECT_EQ(settings.user, "kx7");
  EXPECT_EQ(settings.password, "s3cret pass");  // the editor's line break is not part of it
  EXPECT_EQ(settings.prefix, "kx7/site-north");
  EXPECT_EQ(settings.key_globs, (std::vector<std::string>{"boiler-*", "press-1"}));
  EXPECT_EQ(settings.keep_alive_s, 30);
}

// The URL names no port, so 8883 follows from the mqtts scheme. The host is kept without its
// brackets and BrokerText puts them back, since "::1:8883" would not show where the address ends.
TEST_F(MqttConfigTest, DefaultsComeFromTheServerName) {
  const auto result = Parse("mqtt: {broker: \"mqtts://[::1]\"}\n");
  ASSERT_TRUE(result.settings) << result.error;
  EXPECT_TRUE(result.settings->tls);
  EXPECT_EQ(result.settings->host, "::1");
  EXPECT_EQ(result.settings->port, 8883);
  EXPECT_EQ(result.settings->BrokerText(), "mqtts://[::1]:8883");
  EXPECT_EQ(result.settings->prefix, "kx7/plant-7");
  EXPECT_EQ(result.settings->client_id, "kx7-server-plant-7");
  EXPECT_TRUE(result.settings->key_globs.empty());  // no keys unless named
}

TEST_F(MqttConfigTest, RefusesWithTheLineAndWhatToDo) {
  struct Case {
    std::string section;   // the lines under "mqtt:"
    int line;              // of the file
    std::string expected;  // part of the text
  };
  const std::vector<Case> cases = {
      {"  broker: http://host:1883\n", 2, "not an mqtt:// or mqtts:// URL"},
      {"  broker: mqtt://host:0\n", 2, "not 1 to 65535"},
      {"  broker: mqtt://host:70000\n", 2, "not 1 to 65535"},
      {"  broker: \"mqtt://host:\"\n", 2, "not 1 to 65535"},
      {"  broker: mqtt://kx7:pw@host\n", 2, "does not belong in the URL"},
      {"  broker: mqtt://host/path\n", 2, "letters, digits"},
      {"  broker: mqtt://[::1\n", 2, "no ']'"},
      {"  broker: mqtt://\n", 2, "names no host"},
      {"  broker: mqtt://host\n  colour: red\n", 3, "unknown key \"colour\""},
      {"  broker: mqtt://host\n  prefix: kx7/+/x\n", 3, "wildcard '+'"},
      {"  broker: mqtt://host\n  prefix: kx7/#\n", 3, "wildcard '#'"},
      {"  broker: mqtt://host\n  prefix: /kx7\n", 3, "begin or end with '/'"},
      {"  broker: mqtt://host\n  prefix: kx7//a\n", 3, "empty level"},
      {"  broker: mqtt://host\n  prefix: $SYS/kx7\n", 3, "kept for the broker"},
      {"  broker: mqtt://host\n  keys: boiler-*\n", 3, "must be a list"},
      {"  broker: mqtt://host\n  keys: [\"a/b\"]\n", 3, "not a terminal name or glob"},
      {"  broker: mqtt://host\n  keep-alive: 2\n", 3, "5 to 600"},
      {"  broker: mqtt://host\n  client-id: \"a b\"\n", 3, "client-id"},
      {"  broker: mqtt://host\n  ca-file: relative.pem\n", 3,
       "cannot read ca-file /etc/kx7/relative.pem"},
      {"  broker: mqtt://host\n  ca-file: /nonexistent/ca.pem\n", 3, "cannot read ca-file"},
      {"  prefix: kx7/a\n", 2, "broker is missing"},
  };
  for (const auto& c : cases) {
    const auto result = Parse("mqtt:\n" + c.section);
    EXPECT_FALSE(result.settings) << c.section;
    EXPECT_NE(result.error.find("/etc/kx7/server.yaml:" + std::to_string(c.line) + ": mqtt: "),
              std::string::npos)
        << c.section << " -> " << result.error;
    EXPECT_NE(result.error.find(c.expected), std::string::npos)
        << c.section << " -> " << result.error;
  }
}

TEST_F(MqttConfigTest, TlsFilesNeedTlsAndACertificateItsKey) {
  // The content is no certificate, yet the last parse below accepts it: the configuration does not
  // judge what is inside the file.
  const std::string pem = WriteFile("ca.pem", "x", 0644);
  auto result = Parse("mqtt:\n  broker: mqtt://host\n  ca-file: " + pem + "\n");
  EXPECT_NE(result.error.find("use an mqtts:// broker URL"), std::string::npos) << result.error;
  result = Parse("mqtt:\n  broker: mqtts://host\n  certificate: " + pem + "\n");
  EXPECT_NE(result.error.find("needs its key"), std::string::npos) << result.error;
  result = Parse("mqtt:\n  broker: mqtts://host\n  ca-file: " + pem + "\n");
  ASSERT_TRUE(result.settings) << result.error;
  EXPECT_EQ(result.settings->ca_file, pem);
}

TEST_F(MqttConfigTest, PasswordFileIsRefusedUnlessPrivateAndOneLine) {
  struct Case {
    std::string content;
    mode_t mode;
    std::string expected;
  };
  // The first two cases hold a good password, so the mode alone must refuse them, and 0640 shows
  // that group access is enough. A lone line break counts as empty because the break is not part
  // of the password.
  const std::vector<Case> cases = {
      {"sekrit\n", 0644, "may be read by others (mode 0644); make it private: chmod 600"},
      {"sekrit\n", 0640, "mode 0640"},
      {"", 0600, "is empty"},
      {"\n", 0600, "is empty"},
      {"sekrit-1\nsekrit-2\n", 0600, "more than one line"},
      {std::string(5000, 'x'), 0600, "larger than 4096 bytes"},
  };
  for (const auto& c : cases) {
    const std::string path = WriteFile("password", c.content, c.mode);
    const auto result =
        Parse("mqtt:\n  broker: mqtt://host\n  user: kx7\n  password-file: " + path + "\n");
    EXPECT_FALSE(result.settings);
    EXPECT_NE(result.error.find(":4: mqtt: password-file: "), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.expected), std::string::npos) << result.error;
    // Whatever the file held, the refusal never shows it.
    if (c.content.size() > 1) {
      // Looks for the first five characters, such as "sekri", so a partly quoted password is
      // caught too. Contents of one character or none are skipped: an empty string is found in any
      // text.
      EXPECT_EQ(result.error.find(c.content.substr(0, 5)), std::string::npos) << result.error;
    }
  }
}

TEST_F(MqttConfigTest, PasswordFileOtherFaults) {
  // No line break at the end here: the password read through the link below must still be the
  // whole "secret".
  const std::string password = WriteFile("password", "secret", 0600);
  auto result = Parse("mqtt:\n  broker: mqtt://host\n  password-file: " + password + "\n");
  EXPECT_NE(result.error.find("needs a user"), std::string::npos) << result.error;
  result = Parse("mqtt:\n  broker: mqtt://host\n  user: kx7\n  password-file: " + folder_ +
                 "/missing\n");
  EXPECT_NE(result.error.find("cannot read the password file"), std::string::npos) << result.error;
  // A link (as secret stores mount them) is read through; its target's mode counts.
  const std::string link = folder_ + "/link";
  std::filesystem::create_symlink(password, link);
  result = Parse("mqtt:\n  broker: mqtt://host\n  user: kx7\n  password-file: " + link + "\n");
  ASSERT_TRUE(result.settings) << result.error;
  EXPECT_EQ(result.settings->password, "secret");
  ::chmod(password.c_str(), 0604);
  // The link is unchanged since it was accepted above; only its target went from 0600 to 0604,
  // which lets others read but not the group.
  result = Parse("mqtt:\n  broker: mqtt://host\n  user: kx7\n  password-file: " + link + "\n");
  EXPECT_NE(result.error.find("mode 0604"), std::string::npos) << result.error;
  // mkdtemp makes the folder with mode 0700, so the mode rule has nothing to object to and the
  // refusal must come from the file type.
  result = Parse("mqtt:\n  broker: mqtt://host\n  user: kx7\n  password-file: " + folder_ + "\n");
  EXPECT_NE(result.error.find("is no regular file"), std::string::npos) << result.error;
}

}  // namespace
}  // namespace kx7
