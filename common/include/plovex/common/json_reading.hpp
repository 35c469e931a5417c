#pragma once
// Strict JSON reading shared by the platform records (plovex/online/record.hpp) and the
// command-argument reader (plovex/shell/args.hpp).
//
// A JSON text (or an in-memory JSON value) is first turned into a flat list of tokens by a SAX
// pass; the record readers then walk that list. The texts of the reading errors follow one
// style, e.g. "invalid type: integer `5`, expected a string", "missing field `title`",
// "duplicate field `slug`", "invalid length 2, expected struct SalesInfo with 2 elements".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plovex/common/result.hpp"

namespace plovex {

// Arrays and objects may nest at most this deep in one document; the fault's text.
inline constexpr std::size_t kMaxJsonDepth = 127;
inline constexpr std::string_view kRecursionLimitText = "recursion limit exceeded";

// How an unexpected JSON value is named in a reading error: null, boolean `true`,
// integer `-1`, floating point `1.5`, string "text", sequence, map.
[[nodiscard]] std::string describe_unexpected(const nlohmann::json& value);
// "invalid type: {description of value}, expected {expected}"
[[nodiscard]] std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);
// "invalid value: {description of value}, expected {expected}" (right kind, out of range)
[[nodiscard]] std::string invalid_value_text(const nlohmann::json& value, std::string_view expected);

// A double in the shortest decimal digits that read back as the same value, written
// positionally (never with an exponent): 120, 98.5, 0.000001, -0.
[[nodiscard]] std::string format_decimal(double value);

[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

namespace json_tokens {

enum class Kind : std::uint8_t {
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Key,
  String,
  Null,
  Boolean,
  Negative,  // an integer written with a minus sign (also "-0")
  Unsigned,  // an integer without sign, fraction or exponent that fits 64 bits
  Float,     // any other number
};

struct Token {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t negative = 0;
  std::uint64_t unsigned_value = 0;
  double number = 0;
  std::string text;  // the key or the string, JSON escapes resolved
};

// Where the tokens came from; only the text of a surplus array element differs.
enum class Source : std::uint8_t { Text, Value };

// Exactly one JSON value with only whitespace around it; no byte-order mark; strings of valid
// UTF-8; at most kMaxJsonDepth nested arrays and objects.
[[nodiscard]] Result<std::vector<Token>> tokenize(std::string_view text);
// The tokens of an in-memory value; object members come in the value's own order.
[[nodiscard]] std::vector<Token> tokenize(const nlohmann::json& value);

// A cursor over the tokens of one complete value.
class Cursor {
 public:
  Cursor(const std::vector<Token>& tokens, Source source) : tokens_(tokens), source_(source) {}

  [[nodiscard]] const Token& peek() const { return tokens_[index_]; }
  const Token& next() { return tokens_[index_++]; }
  [[nodiscard]] bool at_end() const noexcept { return index_ >= tokens_.size(); }
  [[nodiscard]] Source source() const noexcept { return source_; }

  // Steps over one whole value.
  void skip_value();
  // Takes one whole value as an in-memory JSON value (a repeated member keeps its last value).
  [[nodiscard]] nlohmann::json take_value();

  // The unexpected-value description of the value at the cursor (not consumed).
  [[nodiscard]] std::string describe_next() const;

 private:
  const std::vector<Token>& tokens_;
  std::size_t index_ = 0;
  Source source_;
};

}  // namespace json_tokens
}  // namespace plovex
