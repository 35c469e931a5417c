/*
 * Turns JSON argument values into C++ types and words the errors a command answers with. Each
 * reader checks the JSON type before converting, so a mismatch comes back as an Error rather than
 * an exception or a silent conversion. CommandArgs looks keys up in the argument object and puts
 * the command's name into its error texts.
 */
#include "plovex/shell/args.hpp"

#include <fmt/format.h>

#include "plovex/common/json_reading.hpp"

namespace plovex::shell {

Result<std::string> read_string(const nlohmann::json& value) {
  if (!value.is_string()) return Error{invalid_type_text(value, "a string")};
  return value.get<std::string>();
}

Result<std::uint64_t> read_u64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // A signed integer is stored only when it is negative.
    if (value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return Error{invalid_value_text(value, "u64")};
  }
  // Floats end here too: 3.0 is refused as a wrong type, while -1 above is a wrong value.
  return Error{invalid_type_text(value, "u64")};
}

Result<bool> read_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return Error{invalid_type_text(value, "a boolean")};
  return value.get<bool>();
}

Result<double> read_number(const nlohmann::json& value) {
  if (!value.is_number()) return Error{invalid_type_text(value, "a number")};
  return value.get<double>();
}

Result<std::vector<std::string>> read_strings(const nlohmann::json& value) {
  if (!value.is_array()) return Error{invalid_type_text(value, "a sequence")};
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // The first item that is not a string fails the whole list with that item's error.
    PLOVEX_TRY(auto text, read_string(item));
    out.push_back(std::move(text));
  }
  return out;
}

// The pointer refers into the argument JSON and is valid only while that lives unchanged. A key
// holding null is still found.
const nlohmann::json* CommandArgs::find(std::string_view key) const {
  if (!args_->is_object()) return nullptr;
  auto it = args_->find(key);
  return it == args_->end() ? nullptr : &*it;
}

std::string CommandArgs::missing_detail(std::string_view key) const {
  return fmt::format(kMissingKeyText, command_, key);
}

Error CommandArgs::invalid(std::string_view key, const std::string& detail) const {
  return Error{fmt::format(kInvalidArgsText, key, command_, detail)};
}

}  // namespace plovex::shell
