// kx7-server as a program, end to end and in real time: virtual controllers
// on pseudo-terminals (and one behind a real ser2net), a generated
// configuration, the server on a port of its choice, and real HTTP,
// WebSocket and TLS clients on loopback. Every wait polls with a generous
// bound; nothing here measures speed.
#include <png.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller_server.h"
#include "server/openapi_check.h"
#include "server/server_client.h"
#include "support/ser2net_server.h"

namespace kx7 {
namespace {

using namespace std::chrono_literals;
using test::HttpCall;
using test::HttpGet;
using test::LiveClient;
using test::ScratchFolder;
using test::ServerProcess;
using test::WaitUntil;
using test::WriteFileText;
namespace http = boost::beast::http;

// Head writes this into the token file, and the clients present it as the bearer token or in an
// "auth" message. The tests also search the server's log for it.
constexpr const char* SECRET = "operator-secret-0123456789";

// Starts `count` virtual controllers and stops them when the test's scope ends. As a local of the
// test it goes before the fixture's members, so the controllers stop while a server that was not
// stopped explicitly may still be running.
class Controllers {
 public:
  explicit Controllers(int count) {
    for (int index = 0; index < count; ++index) {
      auto controller = std::make_unique<ControllerServer>();
      const Outcome started = controller->Start(ControllerOptions{});
      // A constructor cannot use ASSERT, which returns from the function, so a failed start is
      // recorded and the loop goes on.
      EXPECT_TRUE(started.ok()) << started.text;
      all_.push_back(std::move(controller));
    }
  }
  ~Controllers() {
    for (auto& controller : all_) controller->Stop();
  }
  ControllerServer& operator[](std::size_t index) { return *all_[index]; }

 private:
  std::vector<std::unique_ptr<ControllerServer>> all_;
};

// Each test composes a configuration as Head() plus one Terminal() per device, starts the server
// with StartWith and then asks it over HTTP. The port is the server's own choice, so requests can
// be made only after the start.
class Program : public ::testing::Test {
 protected:
  // One entry of the YAML list that Head leaves open, ending in a newline so that entries can be
  // joined. The device is quoted because it may be a URL with colons.
  std::string Terminal(const std::string& name, const std::string& device) {
    return "  - {name: " + name + ", device: \"" + device + "\", station: 0, rate: 9600}\n";
  }
  // Writes the token file as a side effect, then returns the configuration up to an open
  // "terminals:" list, so Terminal entries must follow directly. `extra` goes in at the top level
  // and has to be whole lines. The token covers names that match line-*, which is why a terminal
  // named other-2 refuses its keys.
  std::string Head(const std::string& extra = "") {
    WriteFileText(folder_.File("operator.token"), std::string(SECRET) + "\n", 0600);
    return "state-dir: " + folder_.File("state") + "\n" +
           "tokens:\n  - {holder: operator, file: operator.token, terminals: [\"line-*\"]}\n" +
           extra + "terminals:\n";
  }
  // Replaces the configuration file. It lies in the same folder as the token file, which the
  // configuration names without a path.
  bool StartWith(const std::string& config) {
    WriteFileText(folder_.File("kx7-server.yaml"), config);
    return server_.Start({"--config", folder_.File("kx7-server.yaml")}, folder_.File("server.log"));
  }
  nlohmann::json Detail(const std::string& name) {
    return HttpGet(server_.Port(), "/api/v1/terminals/" + name).Json();
  }
  // True once the flag is set and the first display line shows PROCESS, so a picture from the
  // controller has arrived as well. The object test comes first because value() throws on JSON
  // that is not an object; the lines are read only when the flag is set.
  bool Connected(const std::string& name) {
    const auto detail = Detail(name);
    return detail.is_object() && detail.value("connected", false) &&
           detail["lines"][0].get<std::string>().find("PROCESS") != std::string::npos;
  }
  // Built from the document this server serves, so the answers are held to what the running
  // program itself publishes.
  test::OpenApiCheck Document() {
    return test::OpenApiCheck(HttpGet(server_.Port(), "/api/v1/openapi.json").Json());
  }

  // Members are destroyed in reverse order, so the server process object goes before the folder
  // that holds its configuration, state and log.
  ScratchFolder folder_;
  ServerProcess server_;
};

// Goes through the HTTP side with one terminal the token covers and one it does not: list, detail,
// picture, a key press that reaches the controller, a refused press, and the metrics that count
// them. The later counts rely on exactly one key having been accepted.
TEST_F(Program, TheApiServesTerminalsOfVirtualControllers) {
  Controllers controllers(2);
  ASSERT_TRUE(StartWith(Head() + Terminal("line-1", controllers[0].SlavePath()) +
                        Terminal("other-2", controllers[1].SlavePath())))
      << server_.Log();
  ASSERT_TRUE(WaitUntil([&] { return Connected("line-1") && Connected("other-2"); }))
      << Detail("line-1").dump();
  const test::OpenApiCheck document = Document();

  const auto list = HttpGet(server_.Port(), "/api/v1/terminals");
  ASSERT_EQ(list.status, 200U);
  EXPECT_EQ(document.CheckAnswer("/api/v1/terminals", "get", 200, list.Json()), "");
  EXPECT_EQ(list.Json()["terminals"][0]["name"], "line-1");
  EXPECT_EQ(list.Json()["terminals"][1]["device"], controllers[1].SlavePath());

  const auto detail = Detail("line-1");
  EXPECT_EQ(document.CheckAnswer("/api/v1/terminals/{name}", "get", 200, detail), "");
  EXPECT_EQ(detail["state"], "connected");
  EXPECT_EQ(detail["tone"], "good");
  EXPECT_EQ(detail["status_lines"][1], "connected at 9600 baud");
  EXPECT_EQ(detail["counters"]["connections"], 1);
  // A rate needs some time of traffic before it rises, so it is polled rather than read once.
  EXPECT_TRUE(WaitUntil([&] { return Detail("line-1")["counters"]["images_per_second"] > 1.0; }));

  const auto picture = HttpGet(server_.Port(), "/api/v1/terminals/line-1/display.png?scale=3");
  ASSERT_EQ(picture.status, 200U);
  EXPECT_EQ(picture.headers.at("Content-Type"), "image/png");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // This reads just the header, enough for the size; as no finishing read follows, the image has
  // to be freed by hand.
  ASSERT_NE(png_image_begin_read_from_memory(&image, picture.body.data(), picture.body.size()), 0);
  // The picture at scale 1 is 258 by 130 pixels, so scale=3 must give 774 by 390.
  EXPECT_EQ(image.width, 258U * 3);
  EXPECT_EQ(image.height, 130U * 3);
  png_image_free(&image);

  // A key with the token reaches the controller; the audit says who.
  const std::uint32_t keys_before = controllers[0].Stats().demo_keys;
  const auto pressed =
      HttpCall(server_.Port(), http::verb::post, "/api/v1/terminals/line-1/keys",
               R"({"key": "DOWN"})", {{"Authorization", std::string("Bearer ") + SECRET}});
  // 202 says the key was accepted, not that it was carried out; the controller's own count shows
  // that a moment later.
  EXPECT_EQ(pressed.status, 202U) << pressed.body;
  EXPECT_TRUE(WaitUntil([&] { return controllers[0].Stats().demo_keys > keys_before; }));
  EXPECT_TRUE(WaitUntil([&] {
    // The client's port differs from run to run, so the search stops at the colon and the rest of
    // the entry is looked for separately.
    return server_.Log().find("audit holder=operator client=127.0.0.1:") != std::string::npos &&
           server_.Log().find("via=http terminal=line-1 key=DOWN action=click") !=
               std::string::npos;
  })) << server_.Log();
  EXPECT_EQ(server_.Log().find(SECRET), std::string::npos) << "the secret is never written";
  // The token may not press keys on the other terminal.
  EXPECT_EQ(HttpCall(server_.Port(), http::verb::post, "/api/v1/terminals/other-2/keys",
                     R"({"key": "DOWN"})", {{"Authorization", std::string("Bearer ") + SECRET}})
                .status,
            403U);

  const auto metrics = HttpGet(server_.Port(), "/metrics").body;
  EXPECT_NE(metrics.find("kx7_terminal_connected{terminal=\"line-1\"} 1"), std::string::npos);
  // One, not two: the press refused with 403 must not count as a key.
  EXPECT_NE(metrics.find("kx7_terminal_keys_total{terminal=\"line-1\"} 1"), std::string::npos);
  EXPECT_NE(metrics.find("kx7_server_requests_total{code=\"202\"} 1"), std::string::npos);
  EXPECT_EQ(server_.Stop(), 0);
}

// The bytes pass from the server over RFC 2217 to ser2net and from there to the controller's
// pseudo-terminal. The order matters: the controller gives the device ser2net opens, and ser2net
// gives the port the configuration names.
TEST_F(Program, ATerminalBehindARealSer2Net) {
  Controllers controllers(1);
  test::Ser2NetServer ser2net;
  ASSERT_EQ(ser2net.Start(controllers[0].SlavePath(), test::Ser2NetAccepter::RFC2217), "");
  ASSERT_TRUE(StartWith(
      Head() + Terminal("line-net", "rfc2217://127.0.0.1:" + std::to_string(ser2net.Port()))))
      << server_.Log();
  EXPECT_TRUE(WaitUntil([&] { return Connected("line-net"); })) << Detail("line-net").dump();
  EXPECT_EQ(Detail("line-net")["device"], "rfc2217://127.0.0.1:" + std::to_string(ser2net.Port()));
}

// One socket is taken through its life in order: the full state, a key refused without a token, a
// wrong token, the right one, then press, release, click and bad messages. The steps build on each
// other, as the socket stays authorised once the token is accepted.
TEST_F(Program, TheLiveSocketSendsTheWholeStateThenChangesAndTakesKeys) {
  Controllers controllers(2);
  ASSERT_TRUE(StartWith(Head() + Terminal("line-1", controllers[0].SlavePath()) +
                        Terminal("line-2", controllers[1].SlavePath())))
      << server_.Log();
  ASSERT_TRUE(WaitUntil([&] { return Connected("line-1") && Connected("line-2"); }));

  LiveClient live;
  ASSERT_TRUE(live.Open(server_.Port(), "/api/v1/terminals/line-1/live"));
  // Next, not NextOfType: the very first message must be the state.
  const auto first = live.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["type"], "state");
  EXPECT_EQ((*first)["terminal"], "line-1");
  EXPECT_EQ((*first)["keys_allowed"], false);
  // The same 1368 characters of Base64 that the picture test derives from 1024 bytes of dots.
  EXPECT_EQ((*first)["display"]["dots"].get<std::string>().size(), 1368U);
  EXPECT_EQ((*first)["display"]["lines"].size(), 4U);
  EXPECT_EQ((*first)["status_lines"].size(), 3U);
  const auto next = live.NextOfType("state");
  ASSERT_TRUE(next);
  // The revision must grow from one state to the next, which lets a client tell newer from older.
  EXPECT_GT((*next)["revision"], (*first)["revision"]);

  // Keys need the token first.
  ASSERT_TRUE(live.Send(R"({"type": "press", "key": "UP"})"));
  // States keep arriving between the answers, so the answer is picked out by its type.
  const auto refused = live.NextOfType("key");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_EQ((*refused)["code"], "token_missing");
  ASSERT_TRUE(live.Send(R"({"type": "auth", "token": "not-the-secret-at-all"})"));
  // If no answer comes, value_or puts JSON null in its place; looking up "ok" there gives null,
  // which is not false, so a missing answer fails the check without reading an empty optional. The
  // same form is used below.
  EXPECT_EQ(live.NextOfType("auth").value_or(nullptr)["ok"], false);
  ASSERT_TRUE(live.Send(std::string(R"({"type": "auth", "token": ")") + SECRET + "\"}"));
  const auto auth = live.NextOfType("auth");
  ASSERT_TRUE(auth);
  EXPECT_EQ((*auth)["ok"], true);
  EXPECT_EQ((*auth)["holder"], "operator");
  EXPECT_EQ((*auth)["keys_allowed"], true);
  // The first state after the accepted token must already show the new right, so a client can
  // enable its keys from the state alone.
  EXPECT_EQ(live.NextOfType("state").value_or(nullptr)["keys_allowed"], true);

  const std::uint32_t keys_before = controllers[0].Stats().demo_keys;
  ASSERT_TRUE(live.Send(R"({"type": "press", "key": "DOWN"})"));
  EXPECT_EQ(live.NextOfType("key").value_or(nullptr)["ok"], true);
  EXPECT_TRUE(WaitUntil([&] { return controllers[0].Stats().demo_keys > keys_before; }));
  ASSERT_TRUE(live.Send(R"({"type": "release"})"));
  EXPECT_EQ(live.NextOfType("key").value_or(nullptr)["ok"], true);
  // A click is one key, not held.
  const std::uint32_t keys_clicked = controllers[0].Stats().demo_keys;
  ASSERT_TRUE(live.Send(R"({"type": "click", "key": "UP"})"));
  EXPECT_EQ(live.NextOfType("key").value_or(nullptr)["ok"], true);
  EXPECT_TRUE(WaitUntil([&] { return controllers[0].Stats().demo_keys > keys_clicked; }));
  // Another terminal cannot be pressed from this one's socket.
  ASSERT_TRUE(live.Send(R"({"type": "press", "terminal": "line-2", "key": "OK"})"));
  // The token does cover line-2; the refusal comes from naming a terminal other than the one the
  // socket was opened for.
  EXPECT_EQ(live.NextOfType("key").value_or(nullptr)["code"], "bad_request");
  ASSERT_TRUE(live.Send(R"({"type": "press", "key": "ENTER"})"));
  // A key name the server does not know has a code of its own, apart from a malformed message.
  EXPECT_EQ(live.NextOfType("key").value_or(nullptr)["code"], "bad_key");
  ASSERT_TRUE(live.Send("not json"));
  // Text that is not JSON is answered on the same socket, so a bad message does not end the
  // connection.
  EXPECT_EQ(live.NextOfType("key").value_or(nullptr)["code"], "bad_request");
  // A release names no key, so its entry in the audit has a dash where the press and the click
  // have the key.
  EXPECT_TRUE(WaitUntil([&] {
    return server_.Log().find("via=websocket terminal=line-1 key=DOWN action=press") !=
               std::string::npos &&
           server_.Log().find("via=websocket terminal=line-1 key=- action=release") !=
               std::string::npos &&
           server_.Log().find("via=websocket terminal=line-1 key=UP action=click") !=
               std::string::npos;
  })) << server_.Log();
}

// The wall socket covers the configured terminals at once: its first message gives their names in
// the order of the configuration, and states follow that say which terminal they belong to.
TEST_F(Program, TheWallSocketNamesTheTerminalsAndSendsEachOnesState) {
  Controllers controllers(2);
  ASSERT_TRUE(StartWith(Head() + Terminal("line-1", controllers[0].SlavePath()) +
                        Terminal("line-2", controllers[1].SlavePath())));
  LiveClient wall;
  ASSERT_TRUE(wall.Open(server_.Port(), "/api/v1/live"));
  const auto names = wall.Next();
  ASSERT_TRUE(names);
  EXPECT_EQ((*names)["type"], "terminals");
  EXPECT_EQ((*names)["names"], (nlohmann::json{"line-1", "line-2"}));
  std::set<std::string> seen;
  EXPECT_TRUE(WaitUntil([&] {
    // The set counts distinct names, so several states of one terminal still count as one and the
    // wait ends only when both have been heard.
    if (auto state = wall.NextOfType("state", 5s)) seen.insert((*state)["terminal"]);
    return seen.size() == 2;
  }));
}

// An Origin header must agree with the server in scheme, host and port. The rows vary these
// separately: another host, https instead of http, and another port are each refused with 403. A
// client that sends no Origin is let in, as programs other than browsers commonly do.
TEST_F(Program, SocketsOfOtherOriginsAndUnknownTerminalsAreRefused) {
  Controllers controllers(1);
  ASSERT_TRUE(StartWith(Head() + Terminal("line-1", controllers[0].SlavePath())));
  const std::string own = "http://127.0.0.1:" + std::to_string(server_.Port());
  const struct {
    const char* target;
    std::string origin;
    unsigned status;  // 0: opens
  } cases[] = {
      {"/api/v1/terminals/line-1/live", own, 0},
      {"/api/v1/terminals/line-1/live", "", 0},
      {"/api/v1/terminals/line-1/live", "http://evil.example", 403},
      {"/api/v1/terminals/line-1/live", "https://127.0.0.1:" + std::to_string(server_.Port()), 403},
      {"/api/v1/live", "http://127.0.0.1:1", 403},
      {"/api/v1/terminals/nope/live", own, 404},
      {"/api/v1/terminals/line-1/keys", own, 404},
  };
  // Rows that should open use the real WebSocket client; refused ones go as a plain request, so
  // that the status and the JSON error can be read.
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.target) + " from " + row.origin);
    if (row.status == 0) {
      LiveClient client;
      EXPECT_TRUE(client.Open(server_.Port(), row.target, row.origin));
      continue;
    }
    // A complete set of upgrade headers, so that the refusal comes from the origin or the target
    // and not from a malformed handshake.
    std::map<std::string, std::string> upgrade = {
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    if (!row.origin.empty()) upgrade["Origin"] = row.origin;
    const auto answer = HttpGet(server_.Port(), row.target, upgrade);
    EXPECT_EQ(answer.status, row.status);
    EXPECT_FALSE(answer.Json().value("error", "").empty());
  }
}

// Two ways for a client to go wrong on one server: one disappears while it holds a key, the other
// stops reading. The limit of 2 seconds keeps the second case short.
TEST_F(Program, ASlowClientIsClosedAndAVanishedOneLetsGoOfItsKey) {
  Controllers controllers(3);
  ASSERT_TRUE(StartWith(Head("limits: {slow-client-seconds: 2}\n") +
                        Terminal("line-1", controllers[0].SlavePath()) +
                        Terminal("line-2", controllers[1].SlavePath()) +
                        Terminal("line-3", controllers[2].SlavePath())));
  ASSERT_TRUE(WaitUntil([&] { return Connected("line-1"); }));

  // A client that holds a key and goes without a word.
  LiveClient holder;
  ASSERT_TRUE(holder.Open(server_.Port(), "/api/v1/terminals/line-1/live"));
  ASSERT_TRUE(holder.Send(std::string(R"({"type": "auth", "token": ")") + SECRET + "\"}"));
  // The answer to the token is awaited before the press, and the answer to the press before
  // vanishing, so the key is known to be held when the client goes.
  ASSERT_TRUE(holder.NextOfType("auth"));
  ASSERT_TRUE(holder.Send(R"({"type": "press", "key": "UP"})"));
  ASSERT_TRUE(holder.NextOfType("key"));
  holder.Vanish();
  // This client sent no release itself, so a release in the log for line-1 must be the server
  // letting go on its behalf.
  EXPECT_TRUE(WaitUntil([&] {
    return server_.Log().find("terminal=line-1 key=- action=release") != std::string::npos;
  })) << server_.Log();

  // A client that never reads: the wall's states pile up unsent, it is closed.
  LiveClient slow(2048);
  // The wall carries the states of three terminals, so unread data builds up faster than on the
  // socket of one.
  ASSERT_TRUE(slow.Open(server_.Port(), "/api/v1/live"));
  // Reads the gauge from the metrics text. The leading newline skips comment lines that mention
  // the same name, and 24 is the length of the searched text, so the number starts right after it.
  // A missing gauge gives -1, which matches neither of the values waited for.
  const auto clients = [&] {
    const std::string text = HttpGet(server_.Port(), "/metrics").body;
    const std::size_t at = text.find("\nkx7_server_web_clients ");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + 24));
  };
  // Seeing one client first makes the later zero mean a client that was closed, not one that was
  // yet to be counted.
  EXPECT_TRUE(WaitUntil([&] { return clients() == 1; }));
  // The bound is well above the 2 seconds because the buffers between server and client have to
  // fill before sending stalls.
  EXPECT_TRUE(WaitUntil([&] { return clients() == 0; }, 60s)) << "the slow client is closed";
  // The server goes on serving.
  EXPECT_EQ(HttpGet(server_.Port(), "/healthz").status, 200U);
  LiveClient fresh;
  ASSERT_TRUE(fresh.Open(server_.Port(), "/api/v1/terminals/line-2/live"));
  EXPECT_TRUE(fresh.NextOfType("state"));
}

// Each row is sent as raw bytes on its own connection and must be answered quickly with its 4xx
// and a JSON code, after which /healthz must still work. Last comes a request that breaks off,
// which must be dropped after the idle time.
TEST_F(Program, BadHttpOfEveryKindGetsA4xxAndTheServerGoesOn) {
  Controllers controllers(1);
  ASSERT_TRUE(StartWith(Head("limits: {idle-seconds: 5}\n") +
                        Terminal("line-1", controllers[0].SlavePath())));
  // Its length appears twice below: as Content-Length 5000 and as the chunk size 1388 in
  // hexadecimal (4096 + 768 + 128 + 8). A change here has to be made in both places.
  const std::string big_body(5000, 'x');
  // The row of binary bytes gives its length, 11, because it starts with a zero byte and would
  // otherwise become an empty string: seven bytes, then two line ends of two.
  const struct {
    const char* what;
    std::string bytes;
    const char* status;
  } cases[] = {
      {"no HTTP at all", "HELLO\r\n\r\n", "400"},
      {"binary bytes", std::string("\x00\xff\x16\x03\x01\x02\x00\r\n\r\n", 11), "400"},
      {"a bad version", "GET / HTTP/9.9\r\nHost: x\r\n\r\n", "400"},
      {"a bad content length", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", "400"},
      {"two content lengths",
       "POST /api/v1/terminals/line-1/keys HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
       "Content-Length: 3\r\n\r\n{}",
       "400"},
      {"a bad chunk",
       "POST /api/v1/terminals/line-1/keys HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\n"
       "zz\r\n",
       "400"},
      {"a header line without a colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", "400"},
      {"a header too large",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(10000, 'a') + "\r\n\r\n", "431"},
      {"a target too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       "431"},
      {"a body too large",
       "POST /api/v1/terminals/line-1/keys HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" +
           big_body,
       "413"},
      {"a body too large, chunked",
       "POST /api/v1/terminals/line-1/keys HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\n"
       "1388\r\n" +
           big_body + "\r\n0\r\n\r\n",
       "413"},
      {"an unknown method", "BREW / HTTP/1.1\r\nHost: x\r\n\r\n", "405"},
      {"a known method elsewhere", "PUT /api/v1/terminals HTTP/1.1\r\nHost: x\r\n\r\n", "405"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = test::RawExchange(server_.Port(), row.bytes);
    // The idle limit is 5 seconds too, so a quicker reply shows that the server judged the bytes
    // and did not just time out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "answered at once";
    // Twelve characters are "HTTP/1.1 " and the three digits of the status.
    EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + row.status) << answer.substr(0, 200);
    EXPECT_NE(answer.find("\"code\":"), std::string::npos) << answer.substr(0, 300);
    EXPECT_EQ(HttpGet(server_.Port(), "/healthz").status, 200U);
  }
  // Half a request is not waited for beyond the idle time.
  const auto start = std::chrono::steady_clock::now();
  // The text ends inside the name of a header, so the server cannot yet tell whether the request
  // is good or bad.
  const std::string cut = test::RawExchange(server_.Port(), "GET /api/v1/terminals HTTP/1.1\r\nHo");
  const auto waited = std::chrono::steady_clock::now() - start;
  // The connection is closed without an answer, unlike the complete but bad requests above.
  EXPECT_TRUE(cut.empty()) << cut;
  // A second below the limit of 5 leaves room for how the timers are counted; the upper bound
  // allows for a busy machine.
  EXPECT_GE(waited, 4s);
  EXPECT_LT(waited, 15s) << "closed after the idle time (5 s), not kept";
  EXPECT_EQ(HttpGet(server_.Port(), "/api/v1/terminals").status, 200U);
  EXPECT_TRUE(server_.Running());
}

// Live sockets count towards the limit and keep their places while open, so two of them fill it,
// and an ordinary request from the same address is turned away with 429.
TEST_F(Program, ConnectionsPerClientAreBounded) {
  Controllers controllers(1);
  ASSERT_TRUE(StartWith(Head("limits: {connections-per-client: 2}\n") +
                        Terminal("line-1", controllers[0].SlavePath())));
  LiveClient one;
  LiveClient two;
  ASSERT_TRUE(one.Open(server_.Port(), "/api/v1/terminals/line-1/live"));
  ASSERT_TRUE(two.Open(server_.Port(), "/api/v1/terminals/line-1/live"));
  const auto third = HttpGet(server_.Port(), "/healthz");
  EXPECT_EQ(third.status, 429U);
  EXPECT_EQ(third.Json().value("code", ""), "too_many_connections");
  one.Vanish();
  // The server may notice the vanished client a little later, so the freed place is polled for.
  EXPECT_TRUE(WaitUntil([&] { return HttpGet(server_.Port(), "/healthz").status == 200; }));
}

// A certificate for 127.0.0.1 the test makes with the openssl program.
bool MakeCertificate(const ScratchFolder& folder) {
  // The address goes into subjectAltName because clients look for it there. -nodes leaves the key
  // without a passphrase, so the server can load it unattended. The output is discarded; a missing
  // or failing openssl shows as false.
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      folder.File("server.key") + "' -out '" + folder.File("server.crt") + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The certificate has to exist before the start, as the configuration names it. The test then
// makes one verified request over TLS and one in plain HTTP to the same port.
TEST_F(Program, TlsWithACertificateTheTestMakes) {
  ASSERT_TRUE(MakeCertificate(folder_));
  Controllers controllers(1);
  ASSERT_TRUE(StartWith(Head("tls: {certificate: server.crt, key: server.key}\n") +
                        Terminal("line-1", controllers[0].SlavePath())))
      << server_.Log();
  EXPECT_NE(server_.Log().find("on https://127.0.0.1:"), std::string::npos);

  namespace ssl = boost::asio::ssl;
  boost::asio::io_context ioc;
  ssl::context context(ssl::context::tls_client);
  // The certificate is self-signed, so it serves as its own authority: the client trusts this one
  // file and nothing else.
  context.load_verify_file(folder_.File("server.crt"));
  // Without this the client would accept whatever certificate it is shown, and the handshake would
  // prove nothing about it.
  context.set_verify_mode(ssl::verify_peer);
  boost::beast::ssl_stream<boost::beast::tcp_stream> stream(ioc, context);
  boost::beast::get_lowest_layer(stream).expires_after(20s);
  boost::beast::get_lowest_layer(stream).connect(
      {boost::asio::ip::make_address("127.0.0.1"), server_.Port()});
  stream.handshake(ssl::stream_base::client);  // the certificate is verified
  http::request<http::empty_body> request{http::verb::get, "/api/v1/terminals", 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(stream, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  EXPECT_EQ(response.result_int(), 200U);
  EXPECT_EQ(nlohmann::json::parse(response.body())["terminals"][0]["name"], "line-1");

  // Plain HTTP on the TLS port gets no answer in the clear.
  const std::string plain =
      test::RawExchange(server_.Port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  // What the server sends back is left open, if it sends anything; it must just not be a
  // successful answer.
  EXPECT_EQ(plain.find("HTTP/1.1 200"), std::string::npos);
}

// Covers the four outcomes of a reload in one step, then a refused one. Terminals are matched by
// name: line-a stays the same, line-b gets another device, line-c disappears, and line-d takes
// over its device under a new name.
TEST_F(Program, SighupReloadsOnlyWhatChangedAndABadFileKeepsTheRunningOne) {
  Controllers controllers(4);
  ASSERT_TRUE(StartWith(Head() + Terminal("line-a", controllers[0].SlavePath()) +
                        Terminal("line-b", controllers[1].SlavePath()) +
                        Terminal("line-c", controllers[2].SlavePath())));
  ASSERT_TRUE(WaitUntil([&] { return Connected("line-a") && Connected("line-b"); }));
  // Taken before the reload, to show later that line-a's controller went on being asked.
  const std::uint32_t requests_before = controllers[0].Stats().requests;

  WriteFileText(folder_.File("kx7-server.yaml"),
                Head() + Terminal("line-d", controllers[2].SlavePath()) +
                    Terminal("line-a", controllers[0].SlavePath()) +
                    Terminal("line-b", controllers[3].SlavePath()));
  server_.Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return server_.Log().find("reloaded ") != std::string::npos; }))
      << server_.Log();
  // The whole summary is matched as one text, so the order of its four parts counts as well.
  EXPECT_NE(server_.Log().find("added line-d; removed line-c; restarted line-b; unchanged line-a"),
            std::string::npos)
      << server_.Log();
  EXPECT_EQ(HttpGet(server_.Port(), "/api/v1/terminals/line-c").status, 404U);
  const auto names = HttpGet(server_.Port(), "/api/v1/terminals").Json()["terminals"];
  ASSERT_EQ(names.size(), 3U);
  EXPECT_EQ(names[0]["name"], "line-d");
  // The restarted and the added terminal have to connect again, so they are waited for; line-a is
  // checked without waiting.
  EXPECT_TRUE(WaitUntil([&] { return Connected("line-d") && Connected("line-b"); }));
  EXPECT_EQ(Detail("line-b")["device"], controllers[3].SlavePath());
  // The unchanged terminal kept its line: still its first connection, and
  // it went on asking its controller all along.
  EXPECT_EQ(Detail("line-a")["counters"]["connections"], 1);
  EXPECT_GT(controllers[0].Stats().requests, requests_before);

  // A bad file is refused and the running set stays.
  WriteFileText(folder_.File("kx7-server.yaml"),
                Head() + Terminal("line-a", controllers[0].SlavePath()) + "    speed: 1\n");
  server_.Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return server_.Log().find("reload refused") != std::string::npos; }));
  // The refusal names the file, followed by a colon and the place in it.
  EXPECT_NE(server_.Log().find("kx7-server.yaml:"), std::string::npos);
  EXPECT_EQ(HttpGet(server_.Port(), "/api/v1/terminals").Json()["terminals"].size(), 3U);
  EXPECT_EQ(Detail("line-a")["counters"]["connections"], 1);
  EXPECT_TRUE(server_.Running());
}

// A token file that others may read (mode 0644) is refused, where Head writes the same kind of
// file with 0600. The program must end with status 2 before it touches a terminal.
TEST_F(Program, ABadConfigurationIsRefusedAtTheStartWithItsLine) {
  Controllers controllers(1);
  WriteFileText(folder_.File("open.token"), "0123456789abcdef0123\n", 0644);
  WriteFileText(folder_.File("kx7-server.yaml"),
                "state-dir: " + folder_.File("state") + "\n" +
                    "tokens:\n  - {holder: a, file: open.token, terminals: [x]}\n" +
                    "terminals:\n" + Terminal("line-1", controllers[0].SlavePath()));
  EXPECT_EQ(
      server_.RunToEnd({"--config", folder_.File("kx7-server.yaml")}, folder_.File("server.log")),
      2);
  EXPECT_NE(server_.Log().find(folder_.File("kx7-server.yaml") + ":3: the token file"),
            std::string::npos)
      << server_.Log();
  EXPECT_EQ(server_.Log().find("serving"), std::string::npos) << "nothing was half started";
  // The controller saw no request, so its device was not used before the configuration was
  // refused.
  EXPECT_EQ(controllers[0].Stats().requests, 0U);
}

// Help and version end with 0, and a command line the program cannot use ends with 2 and a text
// that says why. Each row runs a process of its own to its end.
TEST_F(Program, TheCommandLine) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* saying;
  } cases[] = {
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
      {{}, 2, "nothing to serve"},
      {{"--demo", "0"}, 2, "from 1 to 256"},
      {{"--demo", "3", "/dev/ttyS0"}, 2, "give one of"},
      {{"--frobnicate"}, 2, "unknown option --frobnicate"},
      {{"--demo", "1", "--listen", "127.0.0.1"}, 2, "ADDRESS:PORT"},
      {{"--config", "/nonexistent/kx7-server.yaml"}, 2, "cannot read the configuration"},
      {{"rfc2217://host-without-port"}, 2, ""},
  };
  for (const auto& row : cases) {
    // The row without arguments has no first element to name it by.
    SCOPED_TRACE(row.arguments.empty() ? std::string("nothing") : row.arguments[0]);
    ServerProcess program;
    std::vector<std::string> arguments = row.arguments;
    // Added to each row so that no run depends on the default state folder. The row without
    // arguments therefore still passes this option, and must be told there is nothing to serve.
    arguments.push_back("--state-dir=" + folder_.File("state"));
    EXPECT_EQ(program.RunToEnd(arguments, folder_.File("cli.log")), row.status);
    EXPECT_NE(program.Log().find(row.saying), std::string::npos) << program.Log();
  }
}

// No controllers are made here: --demo has the program bring its own and name them demo-1 and
// demo-2. No token is configured, and the log must say that the server is read-only.
TEST_F(Program, TheDemoServesItsOwnControllers) {
  ASSERT_TRUE(server_.Start({"--demo", "2", "--state-dir", folder_.File("state")},
                            folder_.File("server.log")))
      << server_.Log();
  EXPECT_NE(server_.Log().find("read-only"), std::string::npos);
  // Looser than the fixture's Connected: it does not look for PROCESS on the display, just for the
  // connection.
  const auto connected = [&](const std::string& name) {
    const auto detail = Detail(name);
    return detail.is_object() && detail.value("connected", false);
  };
  EXPECT_TRUE(WaitUntil([&] { return connected("demo-1") && connected("demo-2"); }));
  EXPECT_EQ(server_.Stop(), 0);
}

}  // namespace
}  // namespace kx7
