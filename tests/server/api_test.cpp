// The HTTP API's answers without a socket: every route, every error answer
// (table-driven), tokens and the rate limit on the fake clock, and every
// JSON answer checked against the embedded OpenAPI document.
#include <png.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/api_json.h"
#include "server/embedded_files.h"
#include "server/fake_hub.h"
#include "server/http_api.h"
#include "server/openapi_check.h"
#include "support/fake_clock.h"

namespace kx7 {
namespace {

namespace http = boost::beast::http;
using test::FakeHub;
using test::OpenApiCheck;

// The tests send these as they are; SetUp() puts only their digests into the table.
constexpr std::string_view ALICE_SECRET = "alice-secret-0123456789";
constexpr std::string_view BOB_SECRET = "bob-secret-0123456789ab";

OpenApiCheck Document() {
  const EmbeddedFile* file = FindEmbeddedFile("/api/v1/openapi.json");
  EXPECT_NE(file, nullptr);
  // Malformed JSON throws here, so a broken document fails each test of the fixture.
  return OpenApiCheck(
      nlohmann::json::parse(std::string(reinterpret_cast<const char*>(file->data), file->size)));
}

// GoogleTest builds a new fixture for each test, so recorded keys, buckets and the clock never
// carry over from one to the next.
class Api : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_.Add(test::SampleSnapshot("boiler-3"));
    hub_.Add(test::SampleSnapshot("press-1"));
    std::vector<TokenSpec> tokens;
    // The two holders differ on purpose: alice has a glob that covers boiler-3 but not press-1,
    // bob has both terminals by their exact names.
    tokens.push_back({"alice", Sha256Of(ALICE_SECRET), {"boiler-*"}});
    tokens.push_back({"bob", Sha256Of(BOB_SECRET), {"press-1", "boiler-3"}});
    api_.SetTokens(std::make_shared<TokenTable>(std::move(tokens)));
  }

  // Builds a request and passes it straight to the handler. Each call comes from the same client
  // address, so all the calls of a test draw on one rate limit bucket.
  HttpResponse Call(http::verb method, const std::string& target, const std::string& body = "",
                    std::string_view secret = {}) {
    // 11 is Beast's way to write HTTP/1.1.
    HttpRequest request{method, target, 11};
    // With no secret the header is left out altogether, which is a different case from a wrong
    // one: token_missing, not token_wrong.
    if (!secret.empty()) request.set(http::field::authorization, "Bearer " + std::string(secret));
    request.body() = body;
    // Sets Content-Length from the body, so it has to come after the body is filled in.
    request.prepare_payload();
    return api_.Handle(request, "127.0.0.1:40000", "127.0.0.1");
  }

  FakeHub hub_;
  ServerMetrics metrics_;
  // Moves only when a test calls Advance(), so no bucket refills by itself while a test runs.
  FakeClock clock_{1000};
  // Built from the three members above, so it has to be declared after them: members are
  // constructed in the order of declaration.
  HttpApi api_{hub_, metrics_, clock_};
  OpenApiCheck document_ = Document();
};

TEST_F(Api, TheDocumentHoldsTogether) {
  // The checker returns its complaint as text; an empty string means it found nothing wrong.
  EXPECT_EQ(document_.CheckReferences(document_.Document()), "");
  EXPECT_EQ(document_.Document().value("openapi", ""), "3.0.3");
}

TEST_F(Api, TheTerminalsListAndOneTerminalFitTheDocument) {
  const HttpResponse list = Call(http::verb::get, "/api/v1/terminals");
  ASSERT_EQ(list.result_int(), 200U);
  const auto json = nlohmann::json::parse(list.body());
  EXPECT_EQ(document_.CheckAnswer("/api/v1/terminals", "get", 200, json), "");
  // The size is asserted before the entries are read by index.
  ASSERT_EQ(json["terminals"].size(), 2U);
  EXPECT_EQ(json["terminals"][0]["name"], "boiler-3");
  EXPECT_EQ(json["terminals"][1]["name"], "press-1");
  EXPECT_EQ(json["terminals"][0]["lamps"]["green"], "blink");
  // The degree sign is two bytes in UTF-8, so these 16 characters take 17 bytes. The trailing
  // space must survive as well.
  EXPECT_EQ(json["terminals"][0]["lines"][1], "Temp    62.1 °C ");

  const HttpResponse one = Call(http::verb::get, "/api/v1/terminals/press-1");
  ASSERT_EQ(one.result_int(), 200U);
  const auto detail = nlohmann::json::parse(one.body());
  // Answers are looked up by the document's path template, not by the path that was requested.
  EXPECT_EQ(document_.CheckAnswer("/api/v1/terminals/{name}", "get", 200, detail), "");
  EXPECT_EQ(detail["station"], 2);
  EXPECT_EQ(detail["counters"]["images_per_second"], 5.5);
  EXPECT_EQ(detail["status_lines"][1], "connected at 9600 baud");
  // A terminal's state changes all the time, so no cache may keep it.
  EXPECT_EQ(one[http::field::cache_control], "no-store");
}

TEST_F(Api, KeysAllowedFollowsTheRequestsToken) {
  // The request stays the same and only the token changes, so any difference in keys_allowed comes
  // from the token.
  const auto list = [&](std::string_view secret) {
    return nlohmann::json::parse(Call(http::verb::get, "/api/v1/terminals", "", secret).body());
  };
  // Entry 0 is boiler-3 and entry 1 is press-1.
  EXPECT_EQ(list({})["terminals"][0]["keys_allowed"], false);
  EXPECT_EQ(list(ALICE_SECRET)["terminals"][0]["keys_allowed"], true);   // boiler-* matches
  EXPECT_EQ(list(ALICE_SECRET)["terminals"][1]["keys_allowed"], false);  // press-1 does not
  EXPECT_EQ(list(BOB_SECRET)["terminals"][1]["keys_allowed"], true);
  // Reading needs no token, so a wrong one still gets the list, just without the right to press
  // keys.
  EXPECT_EQ(list("wrong-secret-0123456789")["terminals"][0]["keys_allowed"], false);
}

struct ErrorCase {
  const char* what;
  http::verb method;
  const char* target;
  const char* body;
  // Views a literal or a part of ALICE_SECRET, both of which outlive the table.
  std::string_view secret;
  unsigned status;
  const char* code;
  const char* path_template;  // for the document, empty: not an API path
};

TEST_F(Api, ErrorAnswersSayWhatWentWrongInTheDocumentsShape) {
  // The rows also fix the order of the checks: alice has no glob for "nope", yet gets 404 and not
  // 403, so the terminal is looked up before the permission. Nine rows post keys while the clock
  // stands still, which stays within the burst of twenty; with many more, rows could start to get
  // 429 instead of their own error.
  const std::vector<ErrorCase> cases = {
      {"unknown terminal",
       http::verb::get,
       "/api/v1/terminals/nope",
       "",
       {},
       404,
       "no_such_terminal",
       "/api/v1/terminals/{name}"},
      {"a name with other characters",
       http::verb::get,
       "/api/v1/terminals/a%20b",
       "",
       {},
       404,
       "no_such_terminal",
       "/api/v1/terminals/{name}"},
      {"a picture of no terminal",
       http::verb::get,
       "/api/v1/terminals/nope/display.png",
       "",
       {},
       404,
       "no_such_terminal",
       "/api/v1/terminals/{name}/display.png"},
      {"scale 4",
       http::verb::get,
       "/api/v1/terminals/boiler-3/display.png?scale=4",
       "",
       {},
       400,
       "bad_request",
       "/api/v1/terminals/{name}/display.png"},
      {"scale 0",
       http::verb::get,
       "/api/v1/terminals/boiler-3/display.png?scale=0",
       "",
       {},
       400,
       "bad_request",
       "/api/v1/terminals/{name}/display.png"},
      {"scale not a number",
       http::verb::get,
       "/api/v1/terminals/boiler-3/display.png?scale=2x",
       "",
       {},
       400,
       "bad_request",
       "/api/v1/terminals/{name}/display.png"},
      {"scale empty",
       http::verb::get,
       "/api/v1/terminals/boiler-3/display.png?scale=",
       "",
       {},
       400,
       "bad_request",
       "/api/v1/terminals/{name}/display.png"},
      {"no token",
       http::verb::post,
       "/api/v1/terminals/boiler-3/keys",
       R"({"key":"OK"})",
       {},
       401,
       "token_missing",
       "/api/v1/terminals/{name}/keys"},
      {"wrong token", http::verb::post, "/api/v1/terminals/boiler-3/keys", R"({"key":"OK"})",
       "wrong-secret-0123456789", 401, "token_wrong", "/api/v1/terminals/{name}/keys"},
      {"a prefix of a token", http::verb::post, "/api/v1/terminals/boiler-3/keys",
       R"({"key":"OK"})", ALICE_SECRET.substr(0, 10), 401, "token_wrong",
       "/api/v1/terminals/{name}/keys"},
      {"token not for this terminal", http::verb::post, "/api/v1/terminals/press-1/keys",
       R"({"key":"OK"})", ALICE_SECRET, 403, "not_allowed", "/api/v1/terminals/{name}/keys"},
      {"keys of no terminal", http::verb::post, "/api/v1/terminals/nope/keys", R"({"key":"OK"})",
       ALICE_SECRET, 404, "no_such_terminal", "/api/v1/terminals/{name}/keys"},
      {"body not JSON", http::verb::post, "/api/v1/terminals/boiler-3/keys", "OK", ALICE_SECRET,
       400, "bad_request", "/api/v1/terminals/{name}/keys"},
      {"body a list", http::verb::post, "/api/v1/terminals/boiler-3/keys", R"(["OK"])",
       ALICE_SECRET, 400, "bad_request", "/api/v1/terminals/{name}/keys"},
      {"key not a string", http::verb::post, "/api/v1/terminals/boiler-3/keys", R"({"key":7})",
       ALICE_SECRET, 400, "bad_request", "/api/v1/terminals/{name}/keys"},
      {"no key", http::verb::post, "/api/v1/terminals/boiler-3/keys", R"({"kye":"OK"})",
       ALICE_SECRET, 400, "bad_request", "/api/v1/terminals/{name}/keys"},
      {"keys by GET", http::verb::get, "/api/v1/terminals/boiler-3/keys", "", ALICE_SECRET, 405,
       "bad_method", "/api/v1/terminals/{name}/keys"},
      {"list by DELETE",
       http::verb::delete_,
       "/api/v1/terminals",
       "",
       {},
       405,
       "bad_method",
       "/api/v1/terminals"},
      {"a socket without upgrade",
       http::verb::get,
       "/api/v1/terminals/boiler-3/live",
       "",
       {},
       426,
       "upgrade_required",
       "/api/v1/terminals/{name}/live"},
      {"nothing there", http::verb::get, "/api/v2/terminals", "", {}, 404, "not_found", ""},
      {"a terminal page below a name",
       http::verb::get,
       "/t/boiler-3/more",
       "",
       {},
       404,
       "not_found",
       ""},
      {"a path past the web files",
       http::verb::get,
       "/static/../../etc/passwd",
       "",
       {},
       404,
       "not_found",
       ""},
  };
  for (const ErrorCase& row : cases) {
    SCOPED_TRACE(row.what);
    const HttpResponse answer = Call(row.method, row.target, row.body, row.secret);
    EXPECT_EQ(answer.result_int(), row.status);
    // The false turns exceptions off: a body that is not JSON gives a discarded value, and the
    // next line then prints the body instead of ending the whole test.
    const auto json = nlohmann::json::parse(answer.body(), nullptr, false);
    ASSERT_TRUE(json.is_object()) << answer.body();
    // A missing code reads as "" and shows up as a plain mismatch.
    EXPECT_EQ(json.value("code", ""), row.code);
    EXPECT_GT(json.value("error", "").size(), 20U) << "the text says what to do";
    if (*row.path_template != '\0') {
      // A DELETE also ends up as "get" here, but the condition below keeps that row from the
      // document check.
      const std::string method = row.method == http::verb::post ? "post" : "get";
      // A 405 is the answer to a method the path does not have, so the document cannot list it
      // under that method. Keys by GET is checked against the path's "post" instead, and the list
      // by DELETE is not checked against the document at all.
      if (row.status != 405 || row.method == http::verb::get) {
        EXPECT_EQ(document_.CheckAnswer(
                      row.path_template,
                      row.status == 405 && row.method == http::verb::get ? "post" : method,
                      row.status, json),
                  "");
      }
    }
  }
  // The hub records the keys it is given, so this one check covers all the rows above.
  EXPECT_TRUE(hub_.Keys().empty()) << "no refused key reached a terminal";
}

TEST_F(Api, AKeyWithAGoodTokenGoesToTheTerminalWithItsHolder) {
  const HttpResponse answer = Call(http::verb::post, "/api/v1/terminals/boiler-3/keys",
                                   R"({"key":"alt+del"})", ALICE_SECRET);
  ASSERT_EQ(answer.result_int(), 202U);
  EXPECT_EQ(document_.CheckAnswer("/api/v1/terminals/{name}/keys", "post", 202,
                                  nlohmann::json::parse(answer.body())),
            "");
  const auto keys = hub_.Keys();
  // Asserted before keys[0] is read, and it also shows that the key was passed on just once.
  ASSERT_EQ(keys.size(), 1U);
  EXPECT_EQ(keys[0].terminal, "boiler-3");
  // The name is passed on as it was written in the body.
  EXPECT_EQ(keys[0].key, "alt+del");
  // The body names no action, so a plain key request means a click.
  EXPECT_EQ(keys[0].action, KeyAction::CLICK);
  // The holder comes from the table entry that the secret matched; the request itself never names
  // alice.
  EXPECT_EQ(keys[0].origin.holder, "alice");
  // The first address given to Handle(), with its port.
  EXPECT_EQ(keys[0].origin.client, "127.0.0.1:40000");
  EXPECT_EQ(keys[0].origin.via, "http");
}

TEST_F(Api, TheHubsVerdictBecomesTheAnswer) {
  const struct {
    // What the fake hub is told to say about the next key.
    KeyVerdict verdict;
    unsigned status;
    const char* code;
  } cases[] = {{KeyVerdict::BAD_KEY, 400, "bad_key"},
               {KeyVerdict::BUSY, 429, "too_fast"},
               {KeyVerdict::NO_SUCH_TERMINAL, 404, "no_such_terminal"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.code);
    // boiler-3 exists and bob may press its keys, so the request passes all the earlier checks and
    // the answer can only come from this verdict, the 404 included.
    hub_.SetVerdict(row.verdict);
    // The BUSY row expects the same 429 that the rate limit gives. A full bucket rules the limit
    // out as its source: 1000 ms at twenty a second brings all 20 back.
    clock_.Advance(1000);  // a fresh bucket
    const HttpResponse answer =
        Call(http::verb::post, "/api/v1/terminals/boiler-3/keys", R"({"key":"OK"})", BOB_SECRET);
    EXPECT_EQ(answer.result_int(), row.status);
    EXPECT_EQ(nlohmann::json::parse(answer.body()).value("code", ""), row.code);
  }
}

TEST_F(Api, TwentyKeysASecondPerClientThenTooFast) {
  // A status other than 202 or 429 adds to neither count, so the two sums would then fall short of
  // 30 and the test would fail.
  int accepted = 0;
  int refused = 0;
  for (int index = 0; index < 30; ++index) {
    const unsigned status =
        Call(http::verb::post, "/api/v1/terminals/boiler-3/keys", R"({"key":"UP"})", ALICE_SECRET)
            .result_int();
    (status == 202 ? accepted : refused) += status == 202 || status == 429 ? 1 : 0;
  }
  // The clock has not moved, so exactly the burst gets through.
  EXPECT_EQ(accepted, 20);
  EXPECT_EQ(refused, 10);
  // Half a second later ten more.
  clock_.Advance(500);
  accepted = 0;
  // 500 ms at twenty a second gives 10, so the last two of these 12 must be refused.
  for (int index = 0; index < 12; ++index) {
    accepted +=
        Call(http::verb::post, "/api/v1/terminals/boiler-3/keys", R"({"key":"UP"})", ALICE_SECRET)
            .result_int() == 202;
  }
  EXPECT_EQ(accepted, 10);
}

TEST_F(Api, WrongTokensCountAgainstTheLimitToo) {
  // Twenty wrong guesses are still answered 401, but they use up the whole burst.
  for (int index = 0; index < 20; ++index) {
    EXPECT_EQ(Call(http::verb::post, "/api/v1/terminals/boiler-3/keys", R"({"key":"UP"})",
                   "guess-0000000000000000")
                  .result_int(),
              401U);
  }
  // Even the right secret is now turned away. The bucket belongs to the client and not to the
  // holder, and it is asked before the token is accepted, so guessing is slowed as much as
  // pressing keys.
  EXPECT_EQ(
      Call(http::verb::post, "/api/v1/terminals/boiler-3/keys", R"({"key":"UP"})", ALICE_SECRET)
          .result_int(),
      429U);
}

TEST_F(Api, WithoutTokensTheServerIsReadOnly) {
  // Replaces the table from SetUp() with an empty one.
  api_.SetTokens(std::make_shared<TokenTable>());
  const HttpResponse answer =
      Call(http::verb::post, "/api/v1/terminals/boiler-3/keys", R"({"key":"OK"})", ALICE_SECRET);
  EXPECT_EQ(answer.result_int(), 401U);
  // alice's secret was good a moment ago; with no holders left it is simply unknown, so the code
  // is the same as for any wrong token.
  EXPECT_EQ(nlohmann::json::parse(answer.body()).value("code", ""), "token_wrong");
  const HttpResponse bare =
      Call(http::verb::post, "/api/v1/terminals/boiler-3/keys", R"({"key":"OK"})");
  // Without a token the text has to say that the server is read-only, since asking for a token
  // would not help the caller.
  EXPECT_NE(nlohmann::json::parse(bare.body()).value("error", "").find("read-only"),
            std::string::npos);
  EXPECT_TRUE(hub_.Keys().empty());
}

TEST_F(Api, HealthMetricsPagesAndTheDocumentAreServed) {
  const HttpResponse health = Call(http::verb::get, "/healthz");
  EXPECT_EQ(health.result_int(), 200U);
  EXPECT_EQ(document_.CheckAnswer("/healthz", "get", 200, nlohmann::json::parse(health.body())),
            "");
  const HttpResponse metrics = Call(http::verb::get, "/metrics");
  EXPECT_EQ(metrics.result_int(), 200U);
  // The newline is part of the search, so a value such as 10 would not pass for 1.
  EXPECT_NE(metrics.body().find("kx7_terminal_connected{terminal=\"boiler-3\"} 1\n"),
            std::string::npos);
  EXPECT_NE(metrics.body().find("kx7_terminal_images_total{terminal=\"press-1\"} 12\n"),
            std::string::npos);
  const HttpResponse page = Call(http::verb::get, "/");
  EXPECT_EQ(page.result_int(), 200U);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  // The page of one terminal is served, while anything below its name is a 404 in the error table.
  EXPECT_EQ(Call(http::verb::get, "/t/boiler-3").result_int(), 200U);
  const HttpResponse picture = Call(http::verb::get, "/static/panel/TVR_RAHMEN.png");
  EXPECT_EQ(picture.result_int(), 200U);
  EXPECT_EQ(picture[http::field::content_type], "image/png");
  // A PNG file starts with the byte 0x89 and then these three letters.
  EXPECT_EQ(picture.body().substr(1, 3), "PNG");
  EXPECT_EQ(Call(http::verb::get, "/static/icons/kx7-48.png").result_int(), 200U);
  EXPECT_EQ(Call(http::verb::get, "/api/v1/openapi.json").result_int(), 200U);
}

TEST_F(Api, HeadAnswersWithoutABody) {
  const HttpResponse answer = Call(http::verb::head, "/api/v1/terminals");
  EXPECT_EQ(answer.result_int(), 200U);
  EXPECT_TRUE(answer.body().empty());
  // A HEAD answer gives the length the GET body would have, so it must not be 0 although the body
  // is empty. A missing header makes stoul throw, which fails the test too.
  EXPECT_GT(std::stoul(std::string(answer[http::field::content_length])), 50U);
}

}  // namespace
}  // namespace kx7
