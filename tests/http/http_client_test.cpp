#include "plovex/http/client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "fake_platform.hpp"
#include "test_support.hpp"

namespace {

using nlohmann::json;
using plovex::http::Client;
using plovex::http::ClientOptions;
using plovex::http::Request;
using plovex::http::Response;
using plovex::http::TransportError;
using plovex::testing::FakePlatform;
using Kind = TransportError::Kind;

using plovex::testing::recorded_header;

std::string b64decode(const std::string& in) { return plovex::testing::base64_decode(in); }

std::string header_of(const json& entry, const std::string& name) { return recorded_header(entry, name); }

Response expect_response(const plovex::http::Outcome& outcome) {
  if (!outcome) {
    ADD_FAILURE() << "transport error: " << outcome.error().message;
    return {};
  }
  return outcome.value();
}

TransportError expect_error(const plovex::http::Outcome& outcome) {
  if (outcome) {
    ADD_FAILURE() << "unexpected answer with status " << outcome.value().status;
    return {};
  }
  return outcome.error();
}

ClientOptions options(std::string user_agent = "t") {
  ClientOptions result;
  result.user_agent = std::move(user_agent);
  return result;
}

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  request.timeout = std::chrono::seconds(20);
  return request;
}

class HttpClientTest : public ::testing::Test {
 protected:
  FakePlatform platform;
  Client client{options("plovex-test/1")};
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  Request request = get(platform.base_url() + "/__echo/a?x=1");
  request.method = "PATCH";
  request.headers = {{"X-One", "1"}, {"X-Empty", ""}, {"X-Latin", "caf\xc3\xa9"}};
  request.body = std::string("line\0with nul", 13);
  const Response response = expect_response(client.send(request));
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(plovex::http::find_header(response.headers, "content-TYPE"), "application/json");
  const json entry = json::parse(response.body);
  EXPECT_EQ(entry["method"], "PATCH");
  EXPECT_EQ(entry["target"], "/__echo/a?x=1");
  EXPECT_EQ(header_of(entry, "User-Agent"), "plovex-test/1");
  EXPECT_EQ(header_of(entry, "Accept"), "*/*");
  EXPECT_EQ(header_of(entry, "X-One"), "1");
  EXPECT_EQ(header_of(entry, "X-Empty"), "");
  EXPECT_EQ(header_of(entry, "Expect"), "<absent>");
  EXPECT_EQ(b64decode(entry["body_b64"]), std::string("line\0with nul", 13));
}

TEST_F(HttpClientTest, MethodsWithoutBodySendNoBody) {
  for (const std::string method : {"GET", "DELETE"}) {
    Request request = get(platform.base_url() + "/__echo");
    request.method = method;
    const json entry = json::parse(expect_response(client.send(request)).body);
    EXPECT_EQ(entry["method"], method);
    EXPECT_EQ(entry["body_b64"], "");
    EXPECT_EQ(header_of(entry, "Content-Type"), "<absent>") << method;
  }
}

TEST_F(HttpClientTest, MultipartFormKeepsPartOrderNamesAndTypes) {
  Request request = get(platform.base_url() + "/__echo");
  request.method = "POST";
  const std::string binary("\x00\xff\r\n--x", 7);
  request.form = plovex::http::Form{
      {.name = "file", .data = binary, .file_name = "a b.flac", .content_type = "audio/flac"},
      {.name = "title", .data = "Song", .file_name = {}, .content_type = {}},
      {.name = "empty", .data = "", .file_name = {}, .content_type = {}},
  };
  const json entry = json::parse(expect_response(client.send(request)).body);
  EXPECT_TRUE(header_of(entry, "Content-Type").starts_with("multipart/form-data; boundary="));
  EXPECT_NE(header_of(entry, "Content-Length"), "<absent>");
  const json& parts = entry["multipart"];
  ASSERT_TRUE(parts.is_array()) << entry.dump();
  ASSERT_EQ(parts.size(), 3U);
  EXPECT_EQ(parts[0]["name"], "file");
  EXPECT_EQ(parts[0]["filename"], "a b.flac");
  EXPECT_EQ(parts[0]["content_type"], "audio/flac");
  EXPECT_EQ(b64decode(parts[0]["data_b64"]), binary);
  EXPECT_EQ(parts[1]["name"], "title");
  EXPECT_TRUE(parts[1]["filename"].is_null());
  EXPECT_TRUE(parts[1]["content_type"].is_null());
  EXPECT_EQ(b64decode(parts[1]["data_b64"]), "Song");
  EXPECT_EQ(parts[2]["name"], "empty");
  EXPECT_EQ(parts[2]["data_b64"], "");
}

TEST_F(HttpClientTest, AnswersOutside2xxAreAnswersNotErrors) {
  platform.script(json::array({
      {{"path", "/missing"}, {"status", 404}, {"body", "nope"}},
      {{"path", "/odd"}, {"status", 599}, {"reason", "Whatever"}},
  }));
  const Response missing = expect_response(client.send(get(platform.base_url() + "/missing")));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.reason, "Not Found");
  EXPECT_EQ(missing.body, "nope");
  const Response odd = expect_response(client.send(get(platform.base_url() + "/odd")));
  EXPECT_EQ(odd.status, 599);
  EXPECT_EQ(odd.reason, "Whatever");
  EXPECT_EQ(odd.body, "");
}

TEST(HttpCanonicalReason, RegisteredPhrasesOnly) {
  EXPECT_EQ(plovex::http::canonical_reason(404), "Not Found");
  EXPECT_EQ(plovex::http::canonical_reason(500), "Internal Server Error");
  EXPECT_EQ(plovex::http::canonical_reason(200), "OK");
  EXPECT_EQ(plovex::http::canonical_reason(599), "");
  EXPECT_EQ(plovex::http::canonical_reason(0), "");
}

TEST_F(HttpClientTest, RequestsThatCannotBeBuiltAreRefusedBeforeSending) {
  struct Case {
    std::string url;
    plovex::http::Headers headers;
    std::string method = "GET";
  };
  const std::string base = platform.base_url();
  const std::vector<Case> cases = {
      {.url = "", .headers = {}},
      {.url = "no scheme here", .headers = {}},
      {.url = "/api/studio-bridge/catalogue", .headers = {}},
      {.url = "ftp://127.0.0.1/file", .headers = {}},
      {.url = "file:///etc/passwd", .headers = {}},
      {.url = base + "/__echo", .headers = {{"X-Bad", "a\r\nX-Injected: 1"}}},
      {.url = base + "/__echo", .headers = {{"X-Bad", std::string("a\0b", 3)}}},
      {.url = base + "/__echo", .headers = {{"X-Bad", "a\x7f"}}},
      {.url = base + "/__echo", .headers = {{"Bad Name", "a"}}},
      {.url = base + "/__echo", .headers = {}, .method = "GET /x"},
  };
  for (const auto& c : cases) {
    Request request = get(c.url);
    request.headers = c.headers;
    request.method = c.method;
    const TransportError error = expect_error(client.send(request));
    EXPECT_EQ(error.kind, Kind::Builder) << c.url << " " << error.message;
    EXPECT_FALSE(error.message.empty());
  }
  EXPECT_TRUE(platform.log().empty()) << "nothing may reach the server";
}

TEST_F(HttpClientTest, TabAndHighBytesAreValidHeaderValues) {
  Request request = get(platform.base_url() + "/__echo");
  request.headers = {{"X-Tab", "a\tb"}};
  const json entry = json::parse(expect_response(client.send(request)).body);
  EXPECT_EQ(header_of(entry, "X-Tab"), "a\tb");
}

TEST_F(HttpClientTest, BytesThatCannotStandInAUrlAreEncodedOthersKept) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/__echo?k=a b", "/__echo?k=a%20b"},
      {"/__echo?k=caf\xc3\xa9", "/__echo?k=caf%C3%A9"},
      {"/__echo?k=%41&x=+&y=a%2Fb", "/__echo?k=%41&x=+&y=a%2Fb"},
      {"/__echo/a%2Fb?q=\"<>\"", "/__echo/a%2Fb?q=%22%3C%3E%22"},
  };
  for (const auto& [sent, target] : cases) {
    const json entry = json::parse(expect_response(client.send(get(platform.base_url() + sent))).body);
    EXPECT_EQ(entry["target"], target) << sent;
  }
}

TEST_F(HttpClientTest, TransportFailuresCarryCurlsText) {
  platform.script(json::array({
      {{"path", "/hang"}, {"action", "hang"}},
      {{"path", "/cut"}, {"action", "close_mid_body"}, {"body", std::string(4000, 'x')},
       {"headers", json::array({json::array({"X-Mark", "cut"})})}},
      {{"path", "/slow-body"}, {"action", "hang_mid_body"}, {"body", std::string(4000, 'x')}},
  }));
  Request hang = get(platform.base_url() + "/hang");
  hang.timeout = std::chrono::milliseconds(300);
  const TransportError timeout = expect_error(client.send(hang));
  EXPECT_EQ(timeout.kind, Kind::Timeout);
  EXPECT_NE(timeout.message.find("timed out"), std::string::npos) << timeout.message;

  const TransportError cut = expect_error(client.send(get(platform.base_url() + "/cut")));
  EXPECT_EQ(cut.kind, Kind::Send);
  EXPECT_FALSE(cut.message.empty());
  ASSERT_TRUE(cut.response.has_value()) << "status and headers had arrived";
  EXPECT_EQ(cut.response->status, 200);
  EXPECT_EQ(plovex::http::find_header(cut.response->headers, "X-Mark"), "cut");
  EXPECT_FALSE(timeout.response.has_value()) << "nothing had arrived";

  Request slow = get(platform.base_url() + "/slow-body");
  slow.timeout = std::chrono::milliseconds(300);
  const TransportError stalled = expect_error(client.send(slow));
  EXPECT_EQ(stalled.kind, Kind::Timeout);
  ASSERT_TRUE(stalled.response.has_value());
  EXPECT_EQ(stalled.response->status, 200);
  EXPECT_TRUE(stalled.response->body.empty());
  platform.release_hangs();

  // A port that nothing listens on: take one from the fixture, then stop it.
  std::string closed_url;
  {
    FakePlatform gone;
    closed_url = gone.base_url() + "/x";
  }
  const TransportError refused = expect_error(client.send(get(closed_url)));
  EXPECT_EQ(refused.kind, Kind::Send);
  EXPECT_FALSE(refused.response.has_value());
  EXPECT_NE(refused.message.find("onnect"), std::string::npos) << refused.message;
}

TEST_F(HttpClientTest, BodiesLargerThanTheCapAreRefused) {
  ClientOptions small = options();
  small.max_body_bytes = 1000;
  Client capped{small};
  platform.script(json::array({
      {{"path", "/fits"}, {"body", std::string(1000, 'a')}},
      {{"path", "/big"}, {"body", std::string(1001, 'a')}},
  }));
  EXPECT_EQ(expect_response(capped.send(get(platform.base_url() + "/fits"))).body.size(), 1000U);
  EXPECT_EQ(expect_error(capped.send(get(platform.base_url() + "/big"))).kind, Kind::TooLarge);
}

TEST_F(HttpClientTest, RedirectsKeepAuthorizationOnlyWithinTheOrigin) {
  FakePlatform other;
  platform.script(json::array({
      {{"path", "/same"}, {"status", 302},
       {"headers", json::array({json::array({"Location", "/__echo/same"})})}},
      {{"path", "/away"}, {"status", 307},
       {"headers", json::array({json::array({"Location", other.base_url() + "/__echo/away"})})}},
      {{"path", "/ftp"}, {"status", 302},
       {"headers", json::array({json::array({"Location", "ftp://127.0.0.1/x"})})}},
      {{"path", "/loop"}, {"status", 302}, {"times", -1},
       {"headers", json::array({json::array({"Location", "/loop"})})}},
  }));
  auto with_auth = [&](const std::string& path) {
    Request request = get(platform.base_url() + path);
    request.headers = {{"Authorization", "Bearer secret"}};
    return request;
  };
  const json same = json::parse(expect_response(client.send(with_auth("/same"))).body);
  EXPECT_EQ(same["path"], "/__echo/same");
  EXPECT_EQ(header_of(same, "Authorization"), "Bearer secret");

  const json away = json::parse(expect_response(client.send(with_auth("/away"))).body);
  EXPECT_EQ(away["path"], "/__echo/away");
  EXPECT_EQ(header_of(away, "Authorization"), "<absent>");

  EXPECT_EQ(expect_error(client.send(with_auth("/ftp"))).kind, Kind::Redirect);
  // A redirect to a port where nothing listens: the redirect's own answer is not the answer.
  std::string closed;
  {
    FakePlatform gone;
    closed = gone.base_url() + "/x";
  }
  platform.script({{"path", "/dead-end"}, {"status", 302},
                   {"headers", json::array({json::array({"Location", closed})})}});
  const TransportError dead_end = expect_error(client.send(with_auth("/dead-end")));
  EXPECT_EQ(dead_end.kind, Kind::Send);
  EXPECT_FALSE(dead_end.response.has_value());
  EXPECT_EQ(expect_error(client.send(with_auth("/loop"))).kind, Kind::Redirect);

  ClientOptions manual = options();
  manual.max_redirects = 0;
  Client no_follow{manual};
  platform.script({{"path", "/same"}, {"status", 302},
                   {"headers", json::array({json::array({"Location", "/__echo/same"})})}});
  EXPECT_EQ(expect_response(no_follow.send(with_auth("/same"))).status, 302);
}

TEST(HttpClientTls, CertificateIsVerifiedAgainstTrustedAuthorities) {
  FakePlatform secure(true);
  ASSERT_TRUE(secure.base_url().starts_with("https://"));
  Client untrusting{options()};
  const TransportError refused = expect_error(untrusting.send(get(secure.base_url() + "/__echo")));
  EXPECT_EQ(refused.kind, Kind::Send);
  EXPECT_NE(refused.message.find("certificate"), std::string::npos) << refused.message;

  ClientOptions trust = options();
  trust.extra_ca_file = secure.ca_file();
  Client trusting{trust};
  EXPECT_EQ(expect_response(trusting.send(get(secure.base_url() + "/__echo"))).status, 200);
  // The name must match too: "localhost" is in the certificate, another name is not.
  const std::string port = std::to_string(secure.port());
  EXPECT_EQ(expect_response(trusting.send(get("https://localhost:" + port + "/__echo"))).status,
            200);
}

TEST_F(HttpClientTest, AHangingRequestDoesNotHoldUpOthers) {
  platform.script({{"path", "/hang"}, {"action", "hang"}});
  std::atomic<bool> hang_done{false};
  std::jthread hanging([&] {
    Request request = get(platform.base_url() + "/hang");
    request.timeout = std::chrono::seconds(30);
    (void)client.send(request);
    hang_done = true;
  });
  // Wait until the hanging request has reached the server, then use the same client beside it.
  const json arrived = platform.log_of(1);
  ASSERT_EQ(arrived.size(), 1U) << "the hanging request did not reach the server";
  ASSERT_EQ(arrived[0]["path"], "/hang");
  std::vector<std::jthread> others;
  std::atomic<int> answered{0};
  for (int t = 0; t < 6; ++t) {
    others.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const auto outcome = client.send(get(platform.base_url() + "/__echo"));
        if (outcome && outcome.value().status == 200) {
          ++answered;
        }
      }
    });
  }
  others.clear();  // joins
  EXPECT_EQ(answered, 30);
  EXPECT_FALSE(hang_done) << "the hanging request ended early";
  platform.release_hangs();
}

}  // namespace
