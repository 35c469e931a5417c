#include "plovex/host/engine_commands.hpp"

#include "plovex/host/states.hpp"

namespace plovex::host {

shell::CommandResult get_backend_url(shell::AppHandle& app, const CommandArgs& /*args*/) {
  auto url = app.state<Guarded<BackendConfig>>().with([](BackendConfig& c) { return c.backend_url; });
  if (!url) return Error{url.error()};
  return nlohmann::json(std::move(url).value());
}

shell::CommandResult set_backend_url(shell::AppHandle& app, const CommandArgs& args) {
  auto url = args.required<std::string>("url");
  if (!url) return Error{url.error()};
  std::string value = std::move(url).value();
  if (!value.starts_with("http://") && !value.starts_with("https://")) return Error{std::string(kUrlSchemeError)};
  while (!value.empty() && value.back() == '/') value.pop_back();
  auto stored = app.state<Guarded<BackendConfig>>().with([&](BackendConfig& c) { c.backend_url = std::move(value); });
  if (!stored) return Error{stored.error()};
  return nlohmann::json(nullptr);
}

}  // namespace plovex::host
