#include "plovex/shell/args.hpp"

#include <fmt/format.h>

namespace plovex::shell {

using nlohmann::json;

namespace {

Error invalid(std::string_view key, std::string_view command, std::string_view detail) {
  return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail)};
}

Error missing(std::string_view key, std::string_view command) {
  return invalid(key, command, fmt::format("command {} missing required key {}", command, key));
}

Error wrong_type(std::string_view key, std::string_view command, const json& value,
                 std::string_view expected) {
  std::string shown = value.is_string() ? fmt::format("string {}", value.dump())
                      : value.is_null() ? std::string("null")
                      : value.is_boolean() ? fmt::format("boolean `{}`", value.dump())
                      : value.is_number() ? fmt::format("number {}", value.dump())
                                          : std::string(value.type_name());
  return invalid(key, command, fmt::format("invalid type: {}, expected {}", shown, expected));
}

const json* find(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

Result<std::string> arg_string(const json& args, std::string_view key, std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr) return missing(key, command);
  if (!v->is_string()) return wrong_type(key, command, *v, "a string");
  return v->get<std::string>();
}

Result<std::optional<std::string>> arg_optional_string(const json& args, std::string_view key,
                                                       std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return wrong_type(key, command, *v, "a string");
  return std::optional<std::string>{v->get<std::string>()};
}

Result<std::optional<bool>> arg_optional_bool(const json& args, std::string_view key,
                                              std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return wrong_type(key, command, *v, "a boolean");
  return std::optional<bool>{v->get<bool>()};
}

Result<std::uint64_t> arg_u64(const json& args, std::string_view key, std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr) return missing(key, command);
  if (!v->is_number_unsigned()) return wrong_type(key, command, *v, "u64");
  return v->get<std::uint64_t>();
}

Result<double> arg_number(const json& args, std::string_view key, std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr) return missing(key, command);
  if (!v->is_number()) return wrong_type(key, command, *v, "a number");
  return v->get<double>();
}

Result<std::vector<std::string>> arg_strings(const json& args, std::string_view key,
                                             std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr) return missing(key, command);
  if (!v->is_array()) return wrong_type(key, command, *v, "a sequence");
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) return wrong_type(key, command, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace plovex::shell
