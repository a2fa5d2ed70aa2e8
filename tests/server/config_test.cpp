// The configuration file: a good one read whole, every kind of bad one
// refused with the file, the line and what to do, the token files' rules,
// and the quick forms' names.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/server_client.h"
#include "server/server_config.h"

namespace kx7 {
namespace {

using test::ScratchFolder;
using test::WriteFileText;

// Each test gets a folder of its own with three token files that differ only in what the token
// rules judge. The first is 20 characters with mode 0600 and passes, the second is the same secret
// with mode 0644 and fails on its mode, the third is 5 characters with mode 0600 and fails on its
// length.
class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileText(folder_.File("alice.token"), "s3cret-s3cret-s3cret\n", 0600);
    WriteFileText(folder_.File("open.token"), "s3cret-s3cret-s3cret\n", 0644);
    WriteFileText(folder_.File("short.token"), "short\n", 0600);
  }
  // The text goes straight to the parser and kx7-server.yaml is never written. Its path still
  // matters twice: errors begin with it, and relative names such as alice.token are looked up in
  // its folder.
  ConfigResult Parse(const std::string& text, const ConfigHooks& hooks = {}) {
    return ParseServerConfig(text, folder_.File("kx7-server.yaml"), hooks);
  }
  ScratchFolder folder_;
};

// One text carries every section, in block and flow style, so that a key read from the wrong place
// shows up here. The holder bob is granted press-1, which no terminal of this file is called
// (there is a press_1), and the file is accepted all the same: grants are not matched against the
// declared terminals.
TEST_F(Config, AGoodFileIsReadWhole) {
  const ConfigResult result = Parse(
      "listen: '[::1]:9000'\n"
      "state-dir: " +
      folder_.Path() +
      "/state\n"
      "audit-log: audit.log\n"
      "tokens:\n"
      "  - holder: alice\n"
      "    file: alice.token\n"
      "    terminals: [\"boiler-*\"]\n"
      "  - holder: bob\n"
      "    sha256: " +
      std::string(64, 'a') +
      "\n"
      "    terminals: [press-1]\n"
      "limits: {connections-per-client: 8, slow-client-seconds: 3}\n"
      "terminals:\n"
      "  - {name: boiler-3, device: \"rfc2217://10.0.0.5:2001\", station: 0, rate: 9600}\n"
      "  - {name: press_1, device: /dev/ttyUSB0, station: 2}\n"
      "  - {name: com, device: com3, rate: 19200}\n");
  // ASSERT and not EXPECT, because the next line dereferences the config, which is empty when the
  // text was refused. The error text is printed then.
  ASSERT_TRUE(result.config) << result.error;
  const ServerConfig& config = *result.config;
  EXPECT_EQ(config.listen.address, "::1");
  EXPECT_EQ(config.listen.port, 9000);
  EXPECT_EQ(config.audit_log, folder_.File("audit.log")) << "relative to the file's folder";
  ASSERT_EQ(config.tokens.size(), 2U);
  EXPECT_EQ(config.tokens[0].holder, "alice");
  EXPECT_EQ(config.tokens[0].digest, Sha256Of("s3cret-s3cret-s3cret"))
      << "the line's end is no part of the secret";
  // The 64 digits "aa...a" are read in pairs, two digits to a byte, so the first byte is 0xAA and
  // not the character 'a' (0x61).
  EXPECT_EQ(config.tokens[1].digest[0], 0xAA);
  EXPECT_EQ(config.limits.connections_per_client, 8);
  EXPECT_EQ(config.limits.slow_client_seconds, 3);
  ASSERT_EQ(config.terminals.size(), 3U);
  EXPECT_EQ(config.terminals[0].name, "boiler-3");
  EXPECT_EQ(config.terminals[0].device, "rfc2217://10.0.0.5:2001");
  // Station 0 is a value like the others. The comparison with an optional holds only if a value is
  // present, so a parser that took 0 for "not given" would fail here.
  EXPECT_EQ(config.terminals[0].station, std::uint8_t{0});
  EXPECT_EQ(config.terminals[0].rate, 9600);
  EXPECT_EQ(config.terminals[1].station, std::uint8_t{2});
  // A rate left out stays empty instead of being filled with a default, so later code can tell
  // "not given" from 9600.
  EXPECT_FALSE(config.terminals[1].rate);
  // Written as com3 in the text: the port's name comes out in capitals.
  EXPECT_EQ(config.terminals[2].device, "COM3");
  // The settings folder is derived, not configured: state-dir, a slash and the terminal's name.
  // With the name press_1 it ends in /state/press_1.
  EXPECT_EQ(config.terminals[1].settings_folder, folder_.Path() + "/state/press_1");
}

// An empty text is a valid configuration of defaults and must not fall under the "must be a
// mapping" refusal that a list at the top gets.
TEST_F(Config, AnEmptyFileListensOnLoopbackWithNoTerminals) {
  const ConfigResult result = Parse("");
  ASSERT_TRUE(result.config) << result.error;
  EXPECT_EQ(result.config->listen.address, "127.0.0.1");
  EXPECT_EQ(result.config->listen.port, 8470);
  EXPECT_TRUE(result.config->terminals.empty());
  EXPECT_TRUE(result.config->tokens.empty());
}

struct BadCase {
  const char* what;
  std::string text;
  // Counted from 1, as editors do.
  int line;            // the line the error names
  const char* saying;  // a part of its text
};

TEST_F(Config, BadFilesAreRefusedWithTheLineAndWhatToDo) {
  const std::string terminals = "terminals:\n  - {name: a, device: /dev/ttyS0}\n";
  const std::vector<BadCase> cases = {
      {"unknown key", "listen: 127.0.0.1:1\nlisten-on: x\n", 2, "unknown key \"listen-on\""},
      {"unknown key of a terminal", "terminals:\n  - {name: a, device: /dev/ttyS0, speed: 9600}\n",
       2, "unknown key \"speed\""},
      {"duplicate name", terminals + "  - {name: a, device: /dev/ttyS1}\n", 3, "given twice"},
      {"name with other characters", "terminals:\n  - {name: \"boiler 3\", device: /dev/ttyS0}\n",
       2, "only letters, digits"},
      {"name with a slash", "terminals:\n  - {name: \"../x\", device: /dev/ttyS0}\n", 2,
       "only letters, digits"},
      {"device that does not parse", "terminals:\n  - {name: a, device: \"rfc2217://host\"}\n", 2,
       ""},
      {"device relative", "terminals:\n  - {name: a, device: ttyS0}\n", 2, ""},
      {"no device", "terminals:\n  - {name: a}\n", 2, "needs a device"},
      {"station too high", "terminals:\n  - {name: a, device: /dev/ttyS0, station: 9}\n", 2,
       "from 0 to 8"},
      {"rate not offered", "terminals:\n  - {name: a, device: /dev/ttyS0, rate: 4800}\n", 2,
       "9600 or 19200"},
      {"missing token file",
       "tokens:\n  - holder: a\n    file: missing.token\n    terminals: [x]\n", 3,
       "cannot read the token file"},
      {"token file readable by others",
       "tokens:\n  - holder: a\n    file: open.token\n    terminals: [x]\n", 3, "chmod 600"},
      {"token too short", "tokens:\n  - holder: a\n    file: short.token\n    terminals: [x]\n", 3,
       "at least 16"},
      {"bad sha256", "tokens:\n  - holder: a\n    sha256: abc\n    terminals: [x]\n", 3,
       "64 hex digits"},
      {"file and sha256",
       "tokens:\n  - holder: a\n    file: alice.token\n    sha256: " + std::string(64, '0') +
           "\n    terminals: [x]\n",
       2, "either file"},
      {"token without terminals", "tokens:\n  - holder: a\n    file: alice.token\n", 2,
       "needs terminals"},
      {"two tokens of one holder",
       "tokens:\n  - {holder: a, file: alice.token, terminals: [x]}\n"
       "  - {holder: a, sha256: " +
           std::string(64, '0') + ", terminals: [x]}\n",
       3, "two tokens"},
      {"unreadable certificate", "tls: {certificate: missing.crt, key: missing.key}\n", 1,
       "cannot use the certificate"},
      {"tls without key", "tls: {certificate: a.crt}\n", 1, "certificate and key"},
      {"listen without port", "listen: 127.0.0.1\n", 1, "ADDRESS:PORT"},
      {"listen not an address", "listen: example.org:80\n", 1, "ADDRESS:PORT"},
      {"listen port too high", "listen: 127.0.0.1:70000\n", 1, "ADDRESS:PORT"},
      {"not YAML", "terminals: [\n", 2, "not valid YAML"},
      {"terminals not a list", "terminals: {name: a}\n", 1, "must be a list"},
      {"top not a mapping", "- a\n- b\n", 1, "must be a mapping"},
  };
  // The checks in this loop are EXPECTs, so one failing row does not hide those after it; the
  // trace adds the row's name to each failure.
  for (const BadCase& row : cases) {
    SCOPED_TRACE(row.what);
    const ConfigResult result = Parse(row.text);
    EXPECT_FALSE(result.config);
    EXPECT_NE(
        result.error.find(folder_.File("kx7-server.yaml") + ":" + std::to_string(row.line) + ": "),
        std::string::npos)
        << result.error;
    EXPECT_NE(result.error.find(row.saying), std::string::npos) << result.error;
  }
}

TEST_F(Config, TheMqttSectionGoesToItsHook) {
  ConfigHooks hooks;
  std::string seen;
  // The hook answers with an empty string to accept the section and with words to refuse it. It
  // leaves the line pointer alone, and the error must still name a line, so the parser has to
  // supply one itself.
  hooks.mqtt = [&](const YAML::Node& section, int* /*line*/) {
    seen = section["broker"].as<std::string>();
    return section["port"] ? std::string("port is not known; use broker: HOST:PORT")
                           : std::string();
  };
  const ConfigResult good = Parse("mqtt: {broker: '127.0.0.1:1883'}\n", hooks);
  ASSERT_TRUE(good.config) << good.error;
  EXPECT_EQ(seen, "127.0.0.1:1883");
  // The accepted section is also kept in the config, not just shown to the hook.
  ASSERT_TRUE(good.config->mqtt);
  const ConfigResult bad = Parse("\nmqtt: {broker: x, port: 1}\n", hooks);
  EXPECT_FALSE(bad.config);
  EXPECT_NE(bad.error.find(":2: port is not known"), std::string::npos) << bad.error;
  // Without a hook the section is kept for later and not judged.
  EXPECT_TRUE(Parse("mqtt: {anything: 1}\n").config);
}

TEST(QuickForm, NamesComeFromTheDevices) {
  const struct {
    const char* device;
    const char* name;
  } cases[] = {{"/dev/ttyUSB0", "ttyUSB0"},
               {"/dev/serial/by-id/usb-FTDI_A1B2-if00-port0", "usb-FTDI_A1B2-if00-port0"},
               {"rfc2217://10.0.0.5:2001", "10-0-0-5-2001"},
               {"COM3", "COM3"}};
  for (const auto& row : cases) EXPECT_EQ(NameFromDevice(row.device), row.name) << row.device;
}

TEST(Listening, AnAddressAndPortAsTheSocketTakesThem) {
  const struct {
    std::string_view text;
    std::string address;
    std::uint16_t port;
  } good[] = {{"localhost:8470", "127.0.0.1", 8470},
              {"[::1]:9000", "::1", 9000},
              {"0.0.0.0:0", "0.0.0.0", 0},
              {"192.0.2.1:65535", "192.0.2.1", 65535}};
  for (const auto& row : good) {
    const Result<ListenAddress> listen = ParseListen(row.text);
    ASSERT_TRUE(listen.ok()) << row.text << ": " << listen.text;
    EXPECT_EQ(listen.value, (ListenAddress{row.address, row.port})) << row.text;
  }
  // Each entry breaks one part of the form: no colon, no address, a bracket left open, an empty
  // port, a port with a letter, a port one above 65535, and text between the closing bracket and
  // the colon.
  for (const std::string_view bad : {"8470", ":8470", "[::1:80", "127.0.0.1:", "127.0.0.1:x1",
                                     "127.0.0.1:65536", "[127.0.0.1]x:80"}) {
    const Result<ListenAddress> listen = ParseListen(bad);
    EXPECT_EQ(listen.error, std::errc::invalid_argument) << bad;
    // The whole sentence is compared, with the refused text quoted in it as given.
    EXPECT_EQ(listen.text, "listen \"" + std::string(bad) +
                               "\" must be ADDRESS:PORT, such as 127.0.0.1:8470 or [::1]:8470");
  }
}

TEST(Listening, LoopbackOrNot) {
  EXPECT_FALSE(BeyondLoopback("127.0.0.1"));
  EXPECT_FALSE(BeyondLoopback("::1"));
  EXPECT_TRUE(BeyondLoopback("0.0.0.0"));
  EXPECT_TRUE(BeyondLoopback("192.0.2.1"));
  EXPECT_TRUE(BeyondLoopback("::"));
}

}  // namespace
}  // namespace kx7
