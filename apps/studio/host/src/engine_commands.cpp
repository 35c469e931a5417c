/*
 * Answers the window's commands about the engine's address and health. The base URL lives in one
 * shared `Guarded<BackendConfig>`: `set_backend_url` changes it, and the other commands work on a
 * copy of it. The status and ping commands send that copy to `probe_health` and differ in how long
 * they wait and how much they report.
 */
#include "plovex/host/engine_commands.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "plovex/host/states.hpp"
#include "plovex/http/client.hpp"
#include "plovex/common/json_reading.hpp"

namespace plovex::host {

using shell::CommandArgs;

namespace {

// The lambda returns the string by value, so the slow network probe runs on a copy, outside
// `with`. A URL set meanwhile counts from the next command.
Result<std::string> copy_engine_url(shell::AppHandle& app) {
  return app.state<Guarded<BackendConfig>>().with([](BackendConfig& c) { return c.backend_url; });
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The health answer's value, or none when the body is not one whole JSON text (or nests too
// deep to be written out again safely).
std::optional<nlohmann::json> parse_body(std::string_view body) {
  auto tokens = json_tokens::tokenize(body);
  if (!tokens) return std::nullopt;
  return json_tokens::Cursor(tokens.value(), json_tokens::Source::Text).take_value();
}

// GET {base}/api/v1/studio/health with a client of its own, bounded by `timeout`.
http::Outcome probe_health(const std::string& base, std::chrono::milliseconds timeout) {
  http::Client client;
  http::Request request;
  request.url = base + std::string(kHealthPath);
  request.timeout = timeout;
  return client.send(request);
}

}  // namespace

shell::CommandResult get_backend_url(shell::AppHandle& app, const CommandArgs& /*args*/) {
  PLOVEX_TRY(auto url, copy_engine_url(app));
  return nlohmann::json(std::move(url));
}

shell::CommandResult set_backend_url(shell::AppHandle& app, const CommandArgs& args) {
  PLOVEX_TRY(std::string value, args.required<std::string>("url"));
  if (!value.starts_with("http://") && !value.starts_with("https://")) return Error{std::string(kUrlSchemeError)};
  while (!value.empty() && value.back() == '/') value.pop_back();
  PLOVEX_TRY_STATUS(app.state<Guarded<BackendConfig>>().with([&](BackendConfig& c) { c.backend_url = std::move(value); }));
  return nlohmann::json(nullptr);
}

// An unreachable engine is a normal answer here, told apart by "status": "disconnected" without
// any response, "error" with the code for a status outside 200 to 299, else "connected".
shell::CommandResult get_backend_status(shell::AppHandle& app, const CommandArgs& /*args*/) {
  PLOVEX_TRY(const std::string base, copy_engine_url(app));
  auto outcome = probe_health(base, kStatusTimeout);

  long status = 0;
  std::optional<nlohmann::json> server;
  if (outcome) {
    status = outcome.value().status;
    if (is_success(status)) server = parse_body(outcome.value().body);
  } else {
    const http::TransportError& failure = outcome.error();
    // An answer whose body could not be read still answered with its status.
    if (!failure.response) {
      return nlohmann::json{{"error", failure.message}, {"status", "disconnected"}, {"url", base}};
    }
    status = failure.response->status;
  }
  if (!is_success(status)) return nlohmann::json{{"code", status}, {"status", "error"}, {"url", base}};
  // A 2xx answer counts as connected even when its body was unreadable or not JSON; "server" is
  // then an empty object.
  return nlohmann::json{{"server", server.value_or(nlohmann::json::object())}, {"status", "connected"}, {"url", base}};
}

shell::CommandResult ping_backend(shell::AppHandle& app, const CommandArgs& /*args*/) {
  PLOVEX_TRY(auto url, copy_engine_url(app));
  auto outcome = probe_health(url, kPingTimeout);
  // Stays 0 when no response came, which is outside 200 to 299 and so answers false.
  long status = 0;
  if (outcome) {
    status = outcome.value().status;
  } else if (outcome.error().response) {
    status = outcome.error().response->status;
  }
  return nlohmann::json(is_success(status));
}

}  // namespace plovex::host
