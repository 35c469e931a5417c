#include "plovex/host/json_text.hpp"

namespace plovex::host {

namespace {
struct TooDeep {};
}  // namespace

std::optional<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth) {
  using Event = nlohmann::json::parse_event_t;
  auto limit = [max_depth](int depth, Event event, nlohmann::json& /*parsed*/) {
    // The depth of a container's start event counts the containers around it.
    if ((event == Event::object_start || event == Event::array_start) && static_cast<std::size_t>(depth) >= max_depth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    auto value = nlohmann::json::parse(text, limit, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

}  // namespace plovex::host
