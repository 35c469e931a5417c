#pragma once
// Runs tests/fixtures/fake_platform.py as a child process for the life of one object.

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixture_process.hpp"
#include "plovex/http/client.hpp"

namespace plovex::testing {

class FakePlatform {
 public:
  explicit FakePlatform(bool tls = false) : process_(command(tls), SIGTERM) {
    const auto hello = nlohmann::json::parse(process_.first_line());
    port_ = hello.at("port").get<int>();
    base_url_ = hello.at("scheme").get<std::string>() + "://127.0.0.1:" + std::to_string(port_);
    if (!hello.at("ca").is_null()) ca_file_ = hello.at("ca").get<std::string>();
    http::ClientOptions options;
    if (!ca_file_.empty()) options.extra_ca_file = ca_file_;
    control_ = std::make_unique<http::Client>(options);
  }

  [[nodiscard]] const std::string& base_url() const { return base_url_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::string& ca_file() const { return ca_file_; }

  // Appends one rule (an object) or several (an array) to the fixture's script.
  void script(const nlohmann::json& rules) const { call("POST", "/__control/script", rules.dump()); }
  void reset() const { call("POST", "/__control/reset", "{}"); }
  // Lets every request held by a "hang" rule end (its connection is closed unanswered).
  void release_hangs() const { call("POST", "/__control/release", "{}"); }
  [[nodiscard]] nlohmann::json log() const {
    return nlohmann::json::parse(call("GET", "/__control/log", std::nullopt));
  }
  // The log once it holds `count` requests, or as it stands when `limit` has passed (for a
  // request sent from another thread, such as one that will hang).
  [[nodiscard]] nlohmann::json log_of(std::size_t count,
                                      std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      nlohmann::json entries = log();
      if (entries.size() >= count || std::chrono::steady_clock::now() >= end) return entries;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::string call(const std::string& method, const std::string& path,
                   std::optional<std::string> body) const {
    http::Request request;
    request.method = method;
    request.url = base_url_ + path;
    request.body = std::move(body);
    request.timeout = std::chrono::seconds(20);
    auto outcome = control_->send(request);
    if (!outcome || outcome.value().status != 200) {
      throw std::runtime_error("fake platform control call failed: " + path);
    }
    return outcome.value().body;
  }

  static std::vector<std::string> command(bool tls) {
    std::vector<std::string> argv{PLOVEX_TEST_PYTHON, std::string(PLOVEX_FIXTURES_DIR) + "/fake_platform.py"};
    if (tls) argv.emplace_back("--tls");
    return argv;
  }

  test_support::FixtureProcess process_;
  int port_ = 0;
  std::string base_url_;
  std::string ca_file_;
  std::unique_ptr<http::Client> control_;
};

}  // namespace plovex::testing
