#pragma once
// An application whose data directory is a fresh temporary directory, the calls of the
// publishing commands through the host's dispatcher, and a capture of the registry's log.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_test_support.hpp"
#include "log_capture.hpp"
#include "process_support.hpp"
#include "plovex/host/log.hpp"
#include "plovex/publishing/commands.hpp"
#include "plovex/publishing/registry.hpp"
#include "plovex/shell/channel.hpp"

namespace plovex::publishing::testing {

namespace fs = std::filesystem;
using nlohmann::json;

using test_support::TempDir;

// The host's managed states, with the data directory at `dir` (as if $XDG_DATA_HOME were its
// parent). An empty `dir` stands for a desktop without a usable data directory.
class App : public host::testing::TestApp {
 public:
  explicit App(fs::path dir) : dir_(std::move(dir)) {}
  [[nodiscard]] fs::path app_data_dir() const override { return dir_; }
  [[nodiscard]] fs::path servers_file() const { return dir_ / "publish_servers.json"; }

 private:
  fs::path dir_;
};

// One command's answer: ok, its value and its text as the page receives it, or the error text.
struct Answer {
  bool ok = false;
  json value;
  std::string error;
  std::string text;
};

inline Answer call(shell::AppHandle& app, const std::string& name, json args = json::object()) {
  auto pending = host::testing::dispatch(app, name, std::move(args));
  EXPECT_TRUE(pending.known) << name;
  auto result = pending.wait(std::chrono::seconds(30));
  if (!result) {
    ADD_FAILURE() << name << " was not answered";
    return {};
  }
  if (!result->ok()) return {false, nullptr, result->error(), ""};
  std::string text = shell::reply_json(result->value());
  return {true, json::parse(text), "", text};
}

// The value of a call that must succeed.
inline json ok(shell::AppHandle& app, const std::string& name, json args = json::object()) {
  Answer a = call(app, name, args);
  EXPECT_TRUE(a.ok) << name << " " << args << ": " << a.error;
  return a.value;
}

inline json add_args(const std::string& name, const std::string& url, const std::string& key = "",
                     const std::string& keycloak = "") {
  return json{{"name", name}, {"url", url}, {"bridgeKey", key}, {"keycloakId", keycloak}};
}

inline std::string read_text(const fs::path& path) { return host::testing::read_file(path); }

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Everything the registry logs while it lives, as "LEVEL text" lines.
class LogCapture : public test_support::LogCapture {
 public:
  LogCapture() : test_support::LogCapture({kLogTarget}) {}
};

}  // namespace plovex::publishing::testing
