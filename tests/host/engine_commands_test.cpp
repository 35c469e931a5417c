// The engine commands against the fake engine fixture and a few raw local servers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_test_support.hpp"
#include "plovex/http/client.hpp"
#include "process_support.hpp"

namespace plovex::host {
namespace {

using nlohmann::json;
using namespace testing;
using Clock = std::chrono::steady_clock;

// Scripts the fake engine's next answers through its control API.
void script(const FakeEngine& engine, const json& fault) {
  http::Client client;
  http::Request request;
  request.method = "POST";
  request.url = engine.url() + "/__control/fault";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = fault.dump();
  auto outcome = client.send(request);
  // A failed ASSERT only leaves this helper; the calling test runs on with the engine unscripted.
  ASSERT_TRUE(outcome.ok());
  ASSERT_EQ(outcome.value().status, 200);
}

// Calls to the control API do not show up in this log: the test of the answer shapes scripts
// faults between its probes and still expects nothing but health requests.
json request_log(const FakeEngine& engine) {
  http::Client client;
  http::Request request;
  request.url = engine.url() + "/__control/requests";
  auto outcome = client.send(request);
  return json::parse(outcome.value().body);
}

// A server on a free port that accepts connections and answers each with `head` (which may
// be empty), then keeps the connection open without another byte until it is stopped.
class StallingServer {
 public:
  explicit StallingServer(std::string head) : head_(std::move(head)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The address is zeroed, so the port is 0 and the system picks a free one; getsockname then
    // tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, when the socket is listening and the port is known, so url() can be
    // used as soon as the constructor returns.
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0 || stopping_) {
          if (client >= 0) ::close(client);
          return;
        }
        char buffer[4096];
        // One read takes in the request, or its beginning, before the head is sent.
        [[maybe_unused]] auto got = ::recv(client, buffer, sizeof buffer, 0);
        if (!head_.empty()) [[maybe_unused]] auto sent = ::send(client, head_.data(), head_.size(), MSG_NOSIGNAL);
        // Closing the connection here would end the answer early; keeping it makes the client wait
        // for bytes that do not come.
        held_.push_back(client);
      }
    });
  }
  // The order matters. The flag is set before shutdown wakes the blocked accept, so the thread
  // sees it and returns. The listening socket is closed only after the join, when accept no longer
  // uses it, and the kept connections are closed last, when the thread can add no more.
  ~StallingServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    for (int c : held_) ::close(c);
  }
  // The thread works on this object through its this pointer, so the object must not be copied.
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string head_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while the server thread reads it.
  std::atomic<bool> stopping_{false};
  // Needs no lock: only the server thread adds to it, and the destructor reads it after joining
  // that thread.
  std::vector<int> held_;
  std::thread thread_;
};

// A port that nothing listens on: bound once by us, then released.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The answer of one command, which must succeed.
json answer(shell::AppHandle& app, const std::string& name, const json& args = json::object()) {
  // The wait is longer than the roughly 5 s a status request may take against an engine that
  // hangs. Failures come back as JSON strings, so the caller's comparison fails and prints the
  // reason.
  auto got = dispatch(app, name, args).wait(std::chrono::seconds(15));
  if (!got) return json("no answer");
  if (!got->ok()) return json("error: " + got->error());
  return got->value();
}

void point_at(shell::AppHandle& app, const std::string& url) {
  ASSERT_EQ(answer(app, "set_backend_url", json{{"url", url}}), json(nullptr));
}

TEST(BackendStatus, ShapesFollowTheEnginesAnswer) {
  FakeEngine engine;
  struct Case {
    const char* name;
    json fault;  // null: the engine's own health answer
    json expected;
  };
  const std::string url = engine.url();
  // A status outside 2xx gives error with its code. Any 2xx here gives connected, and the body
  // only decides the server field: valid JSON is passed on as it is, even null or 42, while plain
  // text, an empty body or 200 nested levels become an empty object.
  const Case cases[] = {
      {"unavailable", json{{"status", 503}, {"body", "busy"}}, json{{"code", 503}, {"status", "error"}, {"url", url}}},
      {"not found", json{{"status", 404}}, json{{"code", 404}, {"status", "error"}, {"url", url}}},
      {"text body", json{{"status", 200}, {"body", "all good"}}, json{{"server", json::object()}, {"status", "connected"}, {"url", url}}},
      {"empty 204", json{{"status", 204}}, json{{"server", json::object()}, {"status", "connected"}, {"url", url}}},
      {"json null", json{{"status", 200}, {"body", "null"}, {"contentType", "application/json"}},
       json{{"server", nullptr}, {"status", "connected"}, {"url", url}}},
      {"json number", json{{"status", 201}, {"body", "42"}}, json{{"server", 42}, {"status", "connected"}, {"url", url}}},
      {"nested too deep", json{{"status", 200}, {"body", std::string(200, '[') + std::string(200, ']')}},
       json{{"server", json::object()}, {"status", "connected"}, {"url", url}}},
  };
  TestApp app;
  // Trailing slashes are dropped, so the health URL has exactly one between its parts.
  point_at(app, url + "//");
  for (const auto& c : cases) {
    // The fault applies to one request, so each row uses up its own and the call after the loop
    // gets the engine's normal answer. The row's keys are merged over these defaults.
    json fault{{"method", "GET"}, {"path", "/api/v1/studio/health"}, {"times", 1}};
    fault.update(c.fault);
    script(engine, fault);
    EXPECT_EQ(answer(app, "get_backend_status"), c.expected) << c.name;
  }
  auto healthy = answer(app, "get_backend_status");
  EXPECT_EQ(healthy["status"], "connected");
  EXPECT_EQ(healthy["url"], url);
  EXPECT_TRUE(healthy["server"].is_object() && !healthy["server"].empty()) << healthy;
  // Keys come in alphabetical order.
  EXPECT_EQ(answer(app, "get_backend_status", json::object()).dump().substr(0, 10), R"({"server":)");
  // This also covers the URL set with two trailing slashes: had they been kept, the logged path
  // would not match.
  for (const auto& request : request_log(engine)) {
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["path"], "/api/v1/studio/health");
  }
}

TEST(BackendStatus, AClosedPortIsDisconnectedAtOnce) {
  const std::string url = "http://127.0.0.1:" + std::to_string(free_port());
  TestApp app;
  point_at(app, url);
  auto start = Clock::now();
  auto status = answer(app, "get_backend_status");
  // A refused connection must be reported as such; a result that came only from the 5 s time limit
  // would miss this bound.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(status["status"], "disconnected");
  EXPECT_EQ(status["url"], url);
  EXPECT_TRUE(status["error"].is_string() && !status["error"].get<std::string>().empty()) << status;
  // The three keys are status, url and error, so neither a code nor a server field is present.
  EXPECT_EQ(status.size(), 3U);
  EXPECT_EQ(answer(app, "ping_backend"), json(false));
}

TEST(PingBackend, TrueOnlyFor2xx) {
  FakeEngine engine;
  TestApp app;
  point_at(app, engine.url());
  EXPECT_EQ(answer(app, "ping_backend"), json(true));
  // Each status is scripted for a single request, and a redirect counts as not reachable just like
  // an error.
  for (int status : {301, 404, 500, 503}) {
    script(engine, json{{"path", "/api/v1/studio/health"}, {"status", status}, {"times", 1}});
    EXPECT_EQ(answer(app, "ping_backend"), json(false)) << status;
  }
  script(engine, json{{"path", "/api/v1/studio/health"}, {"status", 204}, {"times", 1}});
  EXPECT_EQ(answer(app, "ping_backend"), json(true));
}

TEST(EngineCommands, AHangingEngineDelaysNoOtherCommand) {
  FakeEngine hanging;
  FakeEngine healthy;
  // No times is given here, unlike in the other tests, because two requests have to hang.
  script(hanging, json{{"path", "/api/v1/studio/health"}, {"hang", true}});
  TestApp app;
  point_at(app, hanging.url());

  auto start = Clock::now();
  // Both calls return before their answers exist; the answers are collected at the end of the
  // test.
  auto status = dispatch(app, "get_backend_status");
  auto ping = dispatch(app, "ping_backend");
  // Both requests are under way (so both took the hanging engine's URL) ...
  ASSERT_TRUE(eventually([&] { return request_log(hanging).size() >= 2; }));
  auto underway = Clock::now();
  // ... yet neither holds the URL: it changes at once, and the same commands answer for it.
  point_at(app, healthy.url());
  EXPECT_EQ(answer(app, "get_backend_url"), json(healthy.url()));
  EXPECT_EQ(answer(app, "ping_backend"), json(true));
  EXPECT_EQ(answer(app, "get_backend_status")["status"], "connected");
  EXPECT_EQ(answer(app, "greet", json{{"name", "x"}}), json("Hello x, welcome to Plovex Studio!"));
  // The bound lies below the 3 s limit of the ping, so a command queued behind one of the hanging
  // requests would exceed it.
  EXPECT_LT(Clock::now() - underway, std::chrono::milliseconds(2500)) << "other commands waited for the hanging ones";

  auto pinged = ping.wait(std::chrono::seconds(10));
  auto ping_took = Clock::now() - start;
  ASSERT_TRUE(pinged && pinged->ok());
  EXPECT_EQ(pinged->value(), json(false));
  // The lower bound leaves 100 ms of slack under 3 s. The upper one stays below 5 s, which tells
  // the ping's limit from the longer one of the status request.
  EXPECT_GE(ping_took, std::chrono::milliseconds(2900));
  EXPECT_LT(ping_took, std::chrono::milliseconds(4900)) << "the ping waited longer than its 3 s";

  auto reported = status.wait(std::chrono::seconds(10));
  auto status_took = Clock::now() - start;
  ASSERT_TRUE(reported && reported->ok());
  EXPECT_EQ(reported->value()["status"], "disconnected");
  EXPECT_EQ(reported->value()["url"], hanging.url()) << "the URL probed, not the one set meanwhile";
  EXPECT_GE(status_took, std::chrono::milliseconds(4900));
  // Run one after the other, the two requests would need 3 + 5 = 8 s, so staying below that shows
  // that they ran side by side.
  EXPECT_LT(status_took, std::chrono::milliseconds(8000));
}

TEST(EngineCommands, ASuccessWhoseBodyNeverEndsStillCounts) {
  // The head promises 100 bytes, but only the 4 bytes of {"st follow, so the status is known while
  // the body stays incomplete.
  StallingServer stalled("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"st");
  StallingServer failing("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\nbu");
  TestApp app;
  point_at(app, stalled.url());
  auto ping = dispatch(app, "ping_backend");
  auto status = dispatch(app, "get_backend_status");
  auto pinged = ping.wait();
  ASSERT_TRUE(pinged && pinged->ok());
  // The ping is decided by the status alone and does not depend on the body.
  EXPECT_EQ(pinged->value(), json(true));
  auto reported = status.wait();
  ASSERT_TRUE(reported && reported->ok());
  // A body that could not be read to its end is reported like one that is not JSON, as an empty
  // object, and the engine still counts as connected.
  EXPECT_EQ(reported->value(), (json{{"server", json::object()}, {"status", "connected"}, {"url", stalled.url()}}));

  // The counterpart: with a 503 in the head, a stalled body does not turn the failure into a
  // success.
  point_at(app, failing.url());
  EXPECT_EQ(answer(app, "ping_backend"), json(false));
}

}  // namespace
}  // namespace plovex::host
