#pragma once
// Runs tests/fixtures/fake_platform.py as a child process for the life of one object.

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plovex/http/client.hpp"

extern char** environ;

namespace plovex::testing {

class FakePlatform {
 public:
  explicit FakePlatform(bool tls = false) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string script = std::string(PLOVEX_FIXTURES_DIR) + "/fake_platform.py";
    std::string python = PLOVEX_TEST_PYTHON;
    std::vector<char*> argv{python.data(), script.data()};
    std::string tls_flag = "--tls";
    if (tls) argv.push_back(tls_flag.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      throw std::runtime_error("cannot start " + python);
    }
    FILE* out = fdopen(fds[0], "r");
    std::string line;
    for (int c = std::fgetc(out); c != EOF && c != '\n'; c = std::fgetc(out)) {
      line.push_back(static_cast<char>(c));
    }
    std::fclose(out);
    if (line.empty()) {
      stop();
      throw std::runtime_error("fake platform did not start");
    }
    const auto hello = nlohmann::json::parse(line);
    port_ = hello.at("port").get<int>();
    base_url_ = hello.at("scheme").get<std::string>() + "://127.0.0.1:" + std::to_string(port_);
    if (!hello.at("ca").is_null()) ca_file_ = hello.at("ca").get<std::string>();
    http::ClientOptions options;
    if (!ca_file_.empty()) options.extra_ca_file = ca_file_;
    control_ = std::make_unique<http::Client>(options);
  }

  ~FakePlatform() { stop(); }
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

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

 private:
  std::string call(const std::string& method, const std::string& path,
                   std::optional<std::string> body) const {
    http::Request request;
    request.method = method;
    request.url = base_url_ + path;
    request.body = std::move(body);
    request.timeout = std::chrono::seconds(20);
    auto outcome = control_->send(request);
    auto* response = std::get_if<http::Response>(&outcome);
    if (response == nullptr || response->status != 200) {
      throw std::runtime_error("fake platform control call failed: " + path);
    }
    return response->body;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
  }

  pid_t pid_ = 0;
  int port_ = 0;
  std::string base_url_;
  std::string ca_file_;
  std::unique_ptr<http::Client> control_;
};

}  // namespace plovex::testing
