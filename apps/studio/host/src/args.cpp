/*
 * Turns JSON command arguments into typed values, or into an error text naming what was found and
 * what was expected. The readers test the JSON kind and never coerce, so the string "5" is no
 * number and 1 is no boolean. CommandArgs looks a key up and wraps such a detail with the key and
 * the command name.
 */
#include "plovex/host/args.hpp"

#include <cmath>

#include <fmt/format.h>

namespace plovex::host {

namespace {

// A floating-point number as written in a mismatch; whole numbers keep a ".0" so that they
// read as fractions, which is what the value was.
std::string float_text(double v) {
  // NaN and the infinities must leave first: their text has no ".", "e" or "E", so ".0" would be
  // appended to it.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", v);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_unexpected(const nlohmann::json& value) {
  using Kind = nlohmann::json::value_t;
  switch (value.type()) {
    case Kind::null:
    case Kind::discarded:
      return "null";
    case Kind::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Kind::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Kind::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Kind::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    // The replace handler keeps dump from throwing on invalid UTF-8.
    case Kind::string:
      // The text quoted and escaped the way JSON writes it.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
    case Kind::binary:
      return "byte array";
  }
  return "value";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_unexpected(value), expected);
}

Result<std::string> read_string(const nlohmann::json& value) {
  if (!value.is_string()) return Error{invalid_type(value, "a string")};
  return value.get<std::string>();
}

// A float is refused even when whole: 3.0 gives "invalid type: floating point `3.0`, expected
// u64", while -3 is an invalid value.
Result<std::uint64_t> read_u64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Also true for unsigned numbers, so those are taken above; one past the int64 maximum would
  // read as negative here.
  if (value.is_number_integer()) {
    // A signed integer is stored only when it is negative.
    if (value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return Error{invalid_value(value, "u64")};
  }
  return Error{invalid_type(value, "u64")};
}

Result<bool> read_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return Error{invalid_type(value, "a boolean")};
  return value.get<bool>();
}

// The pointer leads into args_. A key holding JSON null is found; null means no such key, or
// arguments that are no object.
const nlohmann::json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string CommandArgs::missing_detail(std::string_view key) const {
  // The command goes in before the key here, but after it in invalid(); fmt::runtime leaves a
  // mismatch with the text to throw at run time.
  return fmt::format(fmt::runtime(kMissingKeyText), command_, key);
}

Error CommandArgs::invalid(std::string_view key, const std::string& detail) const {
  return Error{fmt::format(fmt::runtime(kInvalidArgsText), key, command_, detail)};
}

}  // namespace plovex::host
