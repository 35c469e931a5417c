#pragma once
// Parsing JSON text from outside (an engine's answer, for example) into a value.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plovex::host {

// Nesting deeper than this is refused: writing such a value again would recurse too deep.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The value of `text`, or none when it is not one whole JSON text (or nests too deep).
[[nodiscard]] std::optional<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace plovex::host
