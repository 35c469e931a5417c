#pragma once
// Reading one named argument of a command from its JSON arguments object. Errors read
// "invalid args `KEY` for command `COMMAND`: DETAIL".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plovex/common/result.hpp"

namespace plovex::shell {

[[nodiscard]] Result<std::string> arg_string(const nlohmann::json& args, std::string_view key,
                                             std::string_view command);
[[nodiscard]] Result<std::optional<std::string>> arg_optional_string(const nlohmann::json& args,
                                                                     std::string_view key,
                                                                     std::string_view command);
[[nodiscard]] Result<std::optional<bool>> arg_optional_bool(const nlohmann::json& args,
                                                            std::string_view key,
                                                            std::string_view command);
[[nodiscard]] Result<std::uint64_t> arg_u64(const nlohmann::json& args, std::string_view key,
                                            std::string_view command);
[[nodiscard]] Result<double> arg_number(const nlohmann::json& args, std::string_view key,
                                        std::string_view command);
[[nodiscard]] Result<std::vector<std::string>> arg_strings(const nlohmann::json& args,
                                                           std::string_view key,
                                                           std::string_view command);

}  // namespace plovex::shell
