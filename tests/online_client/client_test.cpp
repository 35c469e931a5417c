#include "plovex/online/client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_platform.hpp"
#include "temp_dir.hpp"
#include "test_support.hpp"

namespace {

using nlohmann::json;
using plovex::online::ApiError;
using plovex::online::BridgeAnswer;
using plovex::online::PlovexOnlineClient;
using plovex::testing::FakePlatform;
using plovex::testing::recorded_header;

PlovexOnlineClient registered(const std::string& url, std::string key = "key-1", std::string id = "user-1") {
  return PlovexOnlineClient(url).with_bridge_key(std::move(key)).with_keycloak_id(std::move(id));
}

std::string display(const plovex::online::ApiResult<BridgeAnswer>& result) {
  return result.ok() ? "<ok " + std::to_string(result.value().response.status) + ">" : result.error().display();
}

TEST(OnlineClient, BaseUrlAndRequestUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://plovex.example", "https://plovex.example"},
      {"https://plovex.example/", "https://plovex.example"},
      {"https://plovex.example///", "https://plovex.example"},
      {"/", ""},
      {" HTTP://Mixed.Case/base/ ", " HTTP://Mixed.Case/base/ "},
      {"http://h/base?x=1/", "http://h/base?x=1"},
  };
  for (const auto& [given, base] : cases) {
    const PlovexOnlineClient client(given);
    EXPECT_EQ(client.base_url(), base) << given;
    EXPECT_EQ(client.url("/studio-bridge/catalogue"), base + "/api/studio-bridge/catalogue");
    EXPECT_FALSE(client.bridge_key().has_value());
    EXPECT_FALSE(client.keycloak_id().has_value());
  }
}

TEST(OnlineClient, AuthorisationHeaderOnlyForValidKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "Bearer abc"},
      {"", "Bearer "},
      {"a\tb", "Bearer a\tb"},
      {"caf\xC3\xA9", "Bearer caf\xC3\xA9"},
      {"a\nb", ""},
      {"a\rb", ""},
      {std::string("a\0b", 3), ""},
      {"a\x7f", ""},
      {"a\x1f", ""},
  };
  EXPECT_TRUE(PlovexOnlineClient("http://h").bridge_headers().empty());
  for (const auto& [key, value] : cases) {
    const auto headers = PlovexOnlineClient("http://h").with_bridge_key(key).bridge_headers();
    if (value.empty()) {
      EXPECT_TRUE(headers.empty()) << key;
    } else {
      ASSERT_EQ(headers.size(), 1U);
      EXPECT_EQ(headers[0].name, "Authorization");
      EXPECT_EQ(headers[0].value, value);
    }
  }
}

class OnlineClientTest : public ::testing::Test {
 protected:
  FakePlatform platform;
};

TEST_F(OnlineClientTest, RequestFramesCarryIdentityAndAuthorisation) {
  platform.script(json::array({
      {{"path", "/api/studio-bridge/catalogue"}, {"json", json::object()}},
      {{"path", "/api/studio-bridge/creator/catalog"}, {"json", json::object()}},
      {{"method", "DELETE"}, {"path", "/api/studio-bridge/tracks/t1"}, {"status", 204}},
  }));
  const auto client = registered(platform.base_url() + "/");
  EXPECT_EQ(display(client.bridge_get("/studio-bridge/catalogue")), "<ok 200>");
  EXPECT_EQ(display(client.bridge_get("/studio-bridge/creator/catalog?view=summary")), "<ok 200>");
  EXPECT_EQ(display(client.bridge_delete("/studio-bridge/tracks/t1")), "<ok 204>");

  const json log = platform.log();
  ASSERT_EQ(log.size(), 3U);
  EXPECT_EQ(log[0]["target"], "/api/studio-bridge/catalogue?keycloak_id=user-1");
  EXPECT_EQ(log[1]["target"], "/api/studio-bridge/creator/catalog?view=summary&keycloak_id=user-1");
  EXPECT_EQ(log[2]["method"], "DELETE");
  EXPECT_EQ(log[2]["target"], "/api/studio-bridge/tracks/t1?keycloak_id=user-1");
  for (const auto& entry : log) {
    EXPECT_EQ(recorded_header(entry, "Authorization"), "Bearer key-1");
    EXPECT_EQ(recorded_header(entry, "User-Agent"), "plovex-platform/0.1");
    EXPECT_EQ(recorded_header(entry, "Accept"), "*/*");
    EXPECT_EQ(recorded_header(entry, "Content-Type"), "<absent>");
    EXPECT_EQ(entry["body_b64"], "");
  }
}

TEST_F(OnlineClientTest, KeycloakIdIsEncodedOnlyWhereItWouldChangeTheRequest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc-123_X.y~", "keycloak_id=abc-123_X.y~"},
      {"", "keycloak_id="},
      {"user 1", "keycloak_id=user%201"},
      {"a&admin=1#frag", "keycloak_id=a%26admin%3D1%23frag"},
      {"50%+1", "keycloak_id=50%25%2B1"},
      {"caf\xC3\xA9", "keycloak_id=caf%C3%A9"},
  };
  for (const auto& [id, query] : cases) {
    platform.reset();
    platform.script({{"path", "/api/x"}, {"json", json::object()}});
    EXPECT_EQ(display(registered(platform.base_url(), "k", id).bridge_get("/x")), "<ok 200>") << id;
    const json log = platform.log();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["query"], query) << id;
  }
}

TEST_F(OnlineClientTest, KeysThatCannotBeSentGoOutWithoutAuthorisation) {
  platform.script({{"path", "/api/x"}, {"times", -1}, {"json", json::object()}});
  EXPECT_EQ(display(registered(platform.base_url(), "line\nfeed").bridge_get("/x")), "<ok 200>");
  EXPECT_EQ(display(registered(platform.base_url(), "").bridge_get("/x")), "<ok 200>");
  const json log = platform.log();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(recorded_header(log[0], "Authorization"), "<absent>");
  EXPECT_NE(recorded_header(log[1], "Authorization"), "<absent>") << "an empty key still sends the header";
}

TEST_F(OnlineClientTest, RedirectsKeepTheBearerTokenWithinTheServer) {
  FakePlatform elsewhere;
  elsewhere.script({{"path", "/landed"}, {"times", -1}, {"json", json::object()}});
  platform.script(json::array({
      {{"path", "/api/same"}, {"status", 302}, {"headers", {{"Location", "/api/landed"}}}},
      {{"path", "/api/landed"}, {"json", json::object()}},
      {{"path", "/api/away"}, {"status", 301}, {"headers", {{"Location", elsewhere.base_url() + "/landed"}}}},
      {{"path", "/api/file"}, {"status", 302}, {"headers", {{"Location", "file:///etc/passwd"}}}},
  }));
  const auto client = registered(platform.base_url());
  EXPECT_EQ(display(client.bridge_get("/same")), "<ok 200>");
  EXPECT_EQ(display(client.bridge_get("/away")), "<ok 200>");
  EXPECT_TRUE(display(client.bridge_get("/file")).starts_with("HTTP error: error sending request for url ("));
  EXPECT_EQ(recorded_header(platform.log().at(1), "Authorization"), "Bearer key-1");
  const json away = elsewhere.log();
  ASSERT_EQ(away.size(), 1U);
  EXPECT_EQ(recorded_header(away[0], "Authorization"), "<absent>");
}

TEST_F(OnlineClientTest, MissingSettingsFailBeforeAnyRequest) {
  const PlovexOnlineClient bare(platform.base_url());
  const auto key_only = PlovexOnlineClient(platform.base_url()).with_bridge_key("k");
  const auto id_only = PlovexOnlineClient(platform.base_url()).with_keycloak_id("u");
  EXPECT_EQ(display(bare.bridge_get("/x")), "Configuration error: bridge_key not set");
  EXPECT_EQ(display(bare.bridge_delete("/x")), "Configuration error: bridge_key not set");
  EXPECT_EQ(display(id_only.bridge_get("/x")), "Configuration error: bridge_key not set");
  EXPECT_EQ(display(key_only.bridge_get("/x")), "Configuration error: keycloak_id not set");
  EXPECT_EQ(display(key_only.bridge_delete("/x")), "Configuration error: keycloak_id not set");
  EXPECT_EQ(display(id_only.bridge_multipart("/x", {})), "Configuration error: bridge_key not set");
  EXPECT_EQ(bare.require_bridge_key().error().kind(), ApiError::Kind::Configuration);
  EXPECT_TRUE(platform.log().empty());

  // The multipart frame needs no Keycloak id and adds no query.
  platform.script({{"path", "/api/up"}, {"json", json::object()}});
  EXPECT_EQ(display(key_only.bridge_multipart("/up", {{"a", "1", std::nullopt, std::nullopt}})), "<ok 200>");
  EXPECT_EQ(platform.log().at(0)["target"], "/api/up");
}

TEST_F(OnlineClientTest, StatusesMapToErrors) {
  struct Case {
    json rule;
    std::string display;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {{{"status", 200}}, "<ok 200>", {}},
      {{{"status", 299}}, "<ok 299>", {}},
      {{{"status", 300}}, "API error 300: Multiple Choices", {}},
      {{{"status", 500}, {"json", {{"error", "boom"}, {"code", "E1"}, {"status", 400}}}}, "API error 500: boom", "E1"},
      {{{"status", 422}, {"json", {{"error", "bad"}, {"code", nullptr}}}}, "API error 422: bad", {}},
      {{{"status", 400}, {"json", {{"code", "E2"}}}}, R"(API error 400: {"code":"E2"})", {}},
      {{{"status", 400}, {"body", "{\"error\":\"x\"} trailing"}}, "API error 400: {\"error\":\"x\"} trailing", {}},
      {{{"status", 503}, {"body", "plain words"}}, "API error 503: plain words", {}},
      {{{"status", 404}}, "API error 404: Not Found", {}},
      {{{"status", 599}}, "API error 599: Unknown error", {}},
      {{{"status", 401}, {"body_b64", "77u/eyJlcnJvciI6ImJvbSJ9"}}, "API error 401: bom", {}},  // UTF-8 BOM + {"error":"bom"}
      {{{"status", 400}, {"body_b64", "Y2Fm6Q=="}, {"headers", {{"Content-Type", "text/plain; charset=ISO-8859-1"}}}},
       "API error 400: caf\xC3\xA9", {}},
      {{{"status", 400}, {"body_b64", "Y2Fm6Q=="}, {"headers", {{"Content-Type", "text/plain; charset=\"windows-1252\""}}}},
       "API error 400: caf\xC3\xA9", {}},
      {{{"status", 400}, {"body_b64", "Y2Fm6Q=="}}, "API error 400: caf\xEF\xBF\xBD", {}},  // invalid UTF-8 replaced
      {{{"status", 400}, {"body_b64", "Y2Fm6Q=="}, {"headers", {{"Content-Type", "text/plain; charset=no-such-set"}}}},
       "API error 400: caf\xEF\xBF\xBD", {}},
      {{{"status", 400}, {"body_b64", "//5oAGkA"}}, "API error 400: hi", {}},  // UTF-16LE BOM + "hi"
      {{{"status", 400}, {"body_b64", "/v8AaABp"}, {"headers", {{"Content-Type", "text/plain; charset=latin1"}}}},
       "API error 400: hi", {}},  // UTF-16BE BOM wins over the header
      {{{"status", 404}, {"action", "close_mid_body"}, {"body", "never whole"}}, "API error 404: Not Found", {}},
  };
  const auto client = registered(platform.base_url());
  for (const auto& c : cases) {
    platform.reset();
    json rule = c.rule;
    rule["path"] = "/api/x";
    platform.script(rule);
    const auto result = client.bridge_get("/x");
    EXPECT_EQ(display(result), c.display) << rule.dump();
    if (!result.ok()) {
      EXPECT_EQ(result.error().kind(), ApiError::Kind::Api);
      EXPECT_EQ(result.error().status(), rule["status"].get<int>());
      EXPECT_EQ(result.error().code(), c.code);
    }
  }
}

TEST_F(OnlineClientTest, SuccessfulAnswersAreDecodedStrictly) {
  using Summary = plovex::online::DataResponse<plovex::online::CatalogSummary>;
  const std::string good = R"({"data":[[1,2,3,4,5,6,7],3,1,[9,8,7]]})";
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"body", good}}, ""},
      {{{"body", good + "\n "}}, ""},
      {{{"body", ""}}, "HTTP error: error decoding response body"},
      {{{"status", 204}}, "HTTP error: error decoding response body"},
      {{{"body", good + " x"}}, "HTTP error: error decoding response body"},
      {{{"body", R"({"data":null})"}}, "HTTP error: error decoding response body"},
      {{{"action", "close_mid_body"}, {"body", good}}, "HTTP error: request or response body error"},
  };
  const auto client = registered(platform.base_url());
  for (const auto& [rule_base, error] : cases) {
    platform.reset();
    json rule = rule_base;
    rule["path"] = "/api/s";
    platform.script(rule);
    const auto answer = client.bridge_get("/s");
    ASSERT_TRUE(answer.ok()) << answer.error().display();
    const auto summary = plovex::online::decode_answer<Summary>(answer.value());
    if (error.empty()) {
      ASSERT_TRUE(summary.ok()) << summary.error().display();
      EXPECT_EQ(summary.value().data.albums, 3U);
    } else {
      ASSERT_FALSE(summary.ok()) << rule.dump();
      EXPECT_EQ(summary.error().display(), error);
      EXPECT_EQ(summary.error().kind(), ApiError::Kind::Http);
    }
  }
}

TEST_F(OnlineClientTest, DecodingRulesHoldOverTheWire) {
  using Profiles = plovex::online::DataResponse<std::vector<plovex::online::ArtistProfile>>;
  auto nested = [](int depth) {  // envelope, list and profile are three levels
    return R"({"data":[{"id":"a","socialLinks":)" + std::string(depth - 3, '[') + std::string(depth - 3, ']') + "}]}";
  };
  const std::vector<std::pair<std::string, bool>> cases = {
      {nested(127), true},
      {nested(128), false},
      {"\xEF\xBB\xBF" + nested(4), false},
      {R"({"data":[{"id":"a","id":"b"}]})", false},
      {R"({"data":[{"id":"a"}],"data":[]})", false},
      {R"({"data":[{"id":"a"},{"bio":"no id"}]})", false},
      {R"({"data":[]})", true},
  };
  const auto client = registered(platform.base_url());
  for (const auto& [body, reads] : cases) {
    platform.reset();
    platform.script({{"path", "/api/p"}, {"body", body}});
    const auto answer = client.bridge_get("/p");
    ASSERT_TRUE(answer.ok());
    const auto profiles = plovex::online::decode_answer<Profiles>(answer.value());
    EXPECT_EQ(profiles.ok(), reads) << body.substr(0, 80);
    if (!profiles.ok()) {
      EXPECT_EQ(profiles.error().display(), "HTTP error: error decoding response body");
    }
  }
}

TEST_F(OnlineClientTest, PathSegmentsStayOneSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"t1", "t1"},           {"a/b", "a%2Fb"},         {".", "%2E"},   {"..", "%2E%2E"},
      {"...", "..."},         {"a b?#", "a%20b%3F%23"}, {"", ""},       {"caf\xC3\xA9", "caf%C3%A9"},
      {"A-z_0.9~", "A-z_0.9~"}, {"%2F", "%252F"},
  };
  for (const auto& [id, segment] : cases) EXPECT_EQ(plovex::online::encode_path_segment(id), segment) << id;

  platform.script({{"method", "DELETE"}, {"times", -1}, {"status", 204}});
  const auto client = registered(platform.base_url());
  for (const std::string id : {"..", ".", "a/../../admin"}) {
    EXPECT_EQ(display(client.bridge_delete("/studio-bridge/tracks/" + plovex::online::encode_path_segment(id))),
              "<ok 204>");
  }
  const json log = platform.log();
  ASSERT_EQ(log.size(), 3U);
  EXPECT_EQ(log[0]["target"], "/api/studio-bridge/tracks/%2E%2E?keycloak_id=user-1");
  EXPECT_EQ(log[1]["target"], "/api/studio-bridge/tracks/%2E?keycloak_id=user-1");
  EXPECT_EQ(log[2]["target"], "/api/studio-bridge/tracks/a%2F..%2F..%2Fadmin?keycloak_id=user-1");
}

TEST_F(OnlineClientTest, TransportFailuresAndUnusableUrls) {
  std::string closed;
  {
    FakePlatform gone;
    closed = gone.base_url();
  }
  EXPECT_EQ(display(registered(closed).bridge_get("/studio-bridge/catalogue")),
            "HTTP error: error sending request for url (" + closed + "/api/studio-bridge/catalogue?keycloak_id=user-1)");
  // Credentials in a server URL never show.
  const std::string with_user = "http://alice:s3cret@" + closed.substr(7);
  const std::string shown = display(registered(with_user).bridge_get("/x"));
  EXPECT_EQ(shown, "HTTP error: error sending request for url (http://***@" + closed.substr(7) + "/api/x?keycloak_id=user-1)");

  for (const std::string url : {"", "not a url", "ftp://127.0.0.1/", "file:///etc"}) {
    EXPECT_EQ(display(registered(url).bridge_get("/x")), "HTTP error: builder error") << url;
  }
}

TEST_F(OnlineClientTest, DebugEventsNameTheUrlButNeverTheKey) {
  std::ostringstream captured;
  const std::string target(plovex::online::kLogTarget);
  spdlog::drop(target);
  auto logger = std::make_shared<spdlog::logger>(target, std::make_shared<spdlog::sinks::ostream_sink_mt>(captured));
  logger->set_level(spdlog::level::debug);
  logger->set_pattern("%n %l %v");
  spdlog::register_logger(logger);

  platform.script(json::array({{{"path", "/api/g"}, {"json", json::object()}},
                               {{"path", "/api/d"}, {"status", 204}},
                               {{"path", "/api/m"}, {"json", json::object()}}}));
  const std::string userinfo_base = "http://bob:pw-hidden@127.0.0.1:" + std::to_string(platform.port());
  const auto client = registered(userinfo_base, "sekrit-key");
  (void)client.bridge_get("/g");
  (void)client.bridge_delete("/d");
  (void)client.bridge_multipart("/m", {});
  spdlog::drop(target);

  const std::string shown_base = "http://***@127.0.0.1:" + std::to_string(platform.port());
  const std::string text = captured.str();
  EXPECT_NE(text.find(target + " debug BRIDGE GET url=" + shown_base + "/api/g?keycloak_id=user-1"), std::string::npos) << text;
  EXPECT_NE(text.find(target + " debug BRIDGE DELETE url=" + shown_base + "/api/d?keycloak_id=user-1"), std::string::npos) << text;
  EXPECT_NE(text.find(target + " debug BRIDGE MULTIPART POST url=" + shown_base + "/api/m"), std::string::npos) << text;
  EXPECT_EQ(text.find("sekrit"), std::string::npos);
  EXPECT_EQ(text.find("pw-hidden"), std::string::npos);
}

TEST(OnlineClientTls, HttpsAgainstAThrowAwayCertificate) {
  FakePlatform secure(true);
  secure.script({{"path", "/api/x"}, {"times", -1}, {"json", json::object()}});
  const auto untrusting = registered(secure.base_url());
  EXPECT_EQ(display(untrusting.bridge_get("/x")),
            "HTTP error: error sending request for url (" + secure.base_url() + "/api/x?keycloak_id=user-1)");
  plovex::http::ClientOptions trust;
  trust.extra_ca_file = secure.ca_file();
  const auto trusting = PlovexOnlineClient(secure.base_url(), trust).with_bridge_key("k").with_keycloak_id("u");
  EXPECT_EQ(display(trusting.bridge_get("/x")), "<ok 200>");
  EXPECT_EQ(display(trusting.bridge_delete("/x")), "<ok 200>");

  // The upload too, over the same trusted connection settings.
  const plovex::test_support::TempDir tmp("plovex-tls");
  const std::string audio = (tmp / "a.flac").string();
  { std::ofstream(audio) << "AUDIO"; }
  secure.script({{"path", "/api/studio-bridge/publish"}, {"json", {"p1", "Song"}}});
  plovex::online::PublishRequest metadata;
  metadata.keycloak_id = "kc";
  metadata.title = "Song";
  const auto published = trusting.publish_track(metadata, {.audio_path = audio});
  ASSERT_TRUE(published.ok()) << published.error().display();
  EXPECT_EQ(published.value().id, "p1");

  const json log = secure.log();
  ASSERT_EQ(log.size(), 3U) << "the untrusted attempt never got past the handshake";
  EXPECT_EQ(recorded_header(log[0], "User-Agent"), "plovex-platform/0.1");
  EXPECT_EQ(recorded_header(log[2], "Authorization"), "Bearer k");
  EXPECT_EQ(log[2]["multipart"].size(), 3U);
}

TEST_F(OnlineClientTest, AHangingRequestDoesNotHoldUpAnotherCopy) {
  platform.script(json::array({{{"path", "/api/hang"}, {"action", "hang"}},
                               {{"path", "/api/quick"}, {"times", -1}, {"json", json::object()}}}));
  const auto original = registered(platform.base_url());
  std::atomic<bool> hang_done{false};
  std::jthread hanging([copy = original, &hang_done] {
    (void)copy.bridge_get("/hang");
    hang_done = true;
  });
  const json arrived = platform.log_of(1);
  ASSERT_EQ(arrived.size(), 1U) << "the hanging request did not reach the platform";
  ASSERT_EQ(arrived[0]["path"], "/api/hang");
  const auto copy = original;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(display(copy.bridge_get("/quick")), "<ok 200>");
  EXPECT_FALSE(hang_done);
  platform.release_hangs();
}

}  // namespace

namespace {

TEST_F(OnlineClientTest, ASilentOrStalledServerEndsTheRequestWithAnHttpError) {
  platform.script(json::array({{{"path", "/api/silent"}, {"action", "hang"}, {"times", -1}},
                               {{"path", "/api/drip"}, {"action", "hang_mid_body"}, {"json", {{"pad", std::string(4096, 'x')}}}, {"times", -1}},
                               {{"path", "/api/studio-bridge/publish"}, {"action", "hang"}, {"times", -1}}}));
  plovex::online::RequestLimits limits;
  limits.exchange = std::chrono::seconds(1);
  limits.stall_bytes_per_second = 1024;
  limits.stall_time = std::chrono::seconds(1);
  const auto client = PlovexOnlineClient(platform.base_url(), {}, limits).with_bridge_key("k").with_keycloak_id("u");
  for (const std::string path : {"/silent", "/drip"}) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = client.bridge_get(path);
    const auto took = std::chrono::steady_clock::now() - started;
    // A body cut short by the limit is an incomplete answer, which no record can be read from.
    EXPECT_TRUE(!answer.ok() || !answer.value().body_complete) << path;
    EXPECT_LT(took, std::chrono::seconds(10)) << path;
    if (path == "/silent") {
      EXPECT_EQ(answer.error().display(), "HTTP error: error sending request for url (" + platform.base_url() +
                                              "/api/silent?keycloak_id=u)");
    }
  }
  // The upload has no short limit of its own, but a stalled one ends.
  const auto started = std::chrono::steady_clock::now();
  const auto upload = client.bridge_multipart("/studio-bridge/publish", {{"title", "t", std::nullopt, std::nullopt}});
  ASSERT_FALSE(upload.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(upload.error().display(),
            "HTTP error: error sending request for url (" + platform.base_url() + "/api/studio-bridge/publish)");
  platform.release_hangs();
}

}  // namespace
