/*
 * Turns JSON text or an in-memory JSON value into a flat token list, walks that list with a
 * cursor, and words the values met there for reading errors. Text goes through the JSON library's
 * SAX parser, whose callbacks append tokens; an in-memory value is walked with an explicit stack
 * and gives tokens of the same shape. The cursor can then step over a value, rebuild it or
 * describe it, and it relies on each begin token having its end token. Describing a scalar turns
 * the token back into a JSON value, so both token sources and the error texts share one wording.
 */
#include "plovex/common/json_reading.hpp"

#include <charconv>
#include <cmath>
#include <utility>

namespace plovex {

// Takes the shortest scientific form, splits it into digits and exponent, and places the decimal
// point by hand. 98.5 arrives as 9.85e+01: digits 985, point 2, so 98 then .5. NaN, infinities and
// zero are answered first because they have no such digits and exponent to split, or need their
// sign kept.
std::string format_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // std::from_chars accepts a minus sign but no plus sign, so "+02" would leave the exponent at 0.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // The value is 0.d1d2d3... times ten to the power `point`.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  // The point lies before the first digit: 0.000001 is 1e-06, so point is -5 and five zeros go
  // between "0." and the digit 1.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    // The point lies at or past the last digit, so the number is whole and is filled up with
    // zeros: 120 has digits 12 and point 3, which adds one zero.
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string describe_unexpected(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float: {
      std::string text = format_decimal(value.get<double>());
      // A whole float gets ".0" so that it can't be taken for an integer: 5.0 reads `5.0`, not
      // `5`. The letters in the search keep "NaN" and "inf" as they are.
      if (text.find_first_of(".Nn") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case Type::string:
      // Dumping adds the quotes and escapes. The replace handler puts U+FFFD for invalid UTF-8,
      // where the default handler would throw while an error text is being built.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
  }
  return "value";
}

std::string invalid_type_text(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_value_text(const nlohmann::json& value, std::string_view expected) {
  return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms and are refused by this
    // range, which is why the overlong test below covers lengths 3 and 4 only.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Decoding first and judging the code point afterwards catches what the byte ranges let
    // through: E0 80 80 decodes to 0, below 0x800, and ED A0 80 decodes to 0xD800, a surrogate.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

namespace json_tokens {
namespace {

Token token_of(Kind kind) {
  Token token;
  token.kind = kind;
  return token;
}

// Receives the parser's events and appends one token for each. A callback that answers false stops
// the parse, and error_ then holds the reason. The token vector belongs to the caller and may be
// left partly filled after a failure.
class TokenSax {
 public:
  explicit TokenSax(std::vector<Token>& out) : out_(out) {}

  bool null() { return push(Kind::Null); }
  bool boolean(bool value) {
    Token token = token_of(Kind::Boolean);
    token.boolean = value;
    out_.push_back(std::move(token));
    return true;
  }
  bool number_integer(std::int64_t value) {
    Token token = token_of(Kind::Negative);
    token.negative = value;
    out_.push_back(std::move(token));
    return true;
  }
  bool number_unsigned(std::uint64_t value) {
    Token token = token_of(Kind::Unsigned);
    token.unsigned_value = value;
    out_.push_back(std::move(token));
    return true;
  }
  bool number_float(double value, const std::string& /*raw*/) {
    Token token = token_of(Kind::Float);
    token.number = value;
    out_.push_back(std::move(token));
    return true;
  }
  bool string(std::string& value) { return push(Kind::String, std::move(value)); }
  bool binary(nlohmann::json::binary_t& /*value*/) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t /*size*/) { return open(Kind::BeginObject); }
  bool key(std::string& name) { return push(Kind::Key, std::move(name)); }
  bool end_object() { return close(Kind::EndObject); }
  bool start_array(std::size_t /*size*/) { return open(Kind::BeginArray); }
  bool end_array() { return close(Kind::EndArray); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& failure) {
    std::string_view text = failure.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (const auto tag_end = text.find("] "); text.starts_with("[json.exception.") &&
                                              tag_end != std::string_view::npos) {
      // Only the start of the tag is compared, so tags of other kinds, such as out_of_range for a
      // number too large for a double, are dropped too.
      text.remove_prefix(tag_end + 2);
    }
    error_ = std::string(text);
    return false;
  }

  [[nodiscard]] const std::string& error() const noexcept { return error_; }

 private:
  bool push(Kind kind, std::string text = {}) {
    Token token = token_of(kind);
    token.text = std::move(text);
    out_.push_back(std::move(token));
    return true;
  }
  bool open(Kind kind) {
    // Counts before comparing: the 127th nested container is accepted and the 128th ends the
    // parse. Arrays and objects share the one counter.
    if (++depth_ > kMaxJsonDepth) {
      error_ = std::string(kRecursionLimitText);
      return false;
    }
    return push(kind);
  }
  bool close(Kind kind) {
    --depth_;
    return push(kind);
  }

  std::vector<Token>& out_;
  std::size_t depth_ = 0;
  std::string error_;
};

Token scalar_token(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  Token token;
  switch (value.type()) {
    case Type::boolean:
      token.kind = Kind::Boolean;
      token.boolean = value.get<bool>();
      break;
    case Type::number_integer:
      // The library gives this type to values built from signed integers, so the token's
      // `negative` field can hold a positive number here.
      token.kind = Kind::Negative;
      token.negative = value.get<std::int64_t>();
      break;
    case Type::number_unsigned:
      token.kind = Kind::Unsigned;
      token.unsigned_value = value.get<std::uint64_t>();
      break;
    case Type::number_float:
      token.kind = Kind::Float;
      token.number = value.get<double>();
      break;
    case Type::string:
      token.kind = Kind::String;
      token.text = value.get<std::string>();
      break;
    default:
      // Besides null, a binary or discarded value ends up here as Null. Arrays and objects don't
      // reach this function, since the caller opens a frame for them.
      token.kind = Kind::Null;
      break;
  }
  return token;
}

// Keeps signed, unsigned and floating numbers apart, so a description made from the result still
// tells `5` from `5.0`.
nlohmann::json scalar_value(const Token& token) {
  switch (token.kind) {
    case Kind::Boolean: return token.boolean;
    case Kind::Negative: return token.negative;
    case Kind::Unsigned: return token.unsigned_value;
    case Kind::Float: return token.number;
    case Kind::String: return token.text;
    default: return nullptr;
  }
}

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view text) {
  // Checked up front because the library's parser would silently skip the mark.
  if (text.starts_with("\xEF\xBB\xBF")) return Error{"a byte-order mark is not JSON"};
  std::vector<Token> tokens;
  TokenSax sax(tokens);
  // The `true` makes the parser insist on the end of input after the value, so "1 2" fails; the
  // `false` makes comments an error.
  const bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &sax,
                                            nlohmann::json::input_format_t::json, true, false);
  if (!ok) return Error{sax.error().empty() ? std::string("invalid JSON") : sax.error()};
  return tokens;
}

// Walks depth first with its own stack, so deep nesting doesn't use up the call stack;
// kMaxJsonDepth isn't applied here. {"a":[null]} gives BeginObject, Key a, BeginArray, Null,
// EndArray, EndObject.
std::vector<Token> tokenize(const nlohmann::json& value) {
  std::vector<Token> tokens;
  struct Frame {
    const nlohmann::json* node;
    nlohmann::json::const_iterator position;
  };
  std::vector<Frame> stack;
  auto emit = [&](const nlohmann::json& node) {
    if (node.is_object() || node.is_array()) {
      tokens.push_back(token_of(node.is_object() ? Kind::BeginObject : Kind::BeginArray));
      stack.push_back(Frame{&node, node.cbegin()});
    } else {
      tokens.push_back(scalar_token(node));
    }
  };
  emit(value);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.position == frame.node->cend()) {
      tokens.push_back(token_of(frame.node->is_object() ? Kind::EndObject : Kind::EndArray));
      stack.pop_back();
      continue;
    }
    // The stored iterator moves on before the child is emitted, so the loop resumes at the next
    // member once the child's frame is popped.
    const auto position = frame.position++;
    if (frame.node->is_object()) {
      Token key = token_of(Kind::Key);
      key.text = position.key();
      tokens.push_back(std::move(key));
    }
    emit(*position);  // may grow the stack: `frame` is not used after this
  }
  return tokens;
}

// Must start at a value: on a Key it would consume the key alone. A scalar leaves depth at 0 and
// ends after one token; a container ends with its matching end token.
void Cursor::skip_value() {
  std::size_t depth = 0;
  do {
    const Kind kind = next().kind;
    if (kind == Kind::BeginObject || kind == Kind::BeginArray) ++depth;
    if (kind == Kind::EndObject || kind == Kind::EndArray) --depth;
  } while (depth > 0);
}

// Rebuilds the value from the tokens, with a stack of the containers still open. The frames' node
// pointers stay valid because a container gets another element only after its previous child's
// frame was popped, so a push_back that moves the elements never moves an open one.
nlohmann::json Cursor::take_value() {
  struct Frame {
    nlohmann::json* node;
    std::string key;
  };
  nlohmann::json root;
  std::vector<Frame> stack;
  auto place = [&](nlohmann::json value) -> nlohmann::json* {
    if (stack.empty()) {
      root = std::move(value);
      return &root;
    }
    Frame& parent = stack.back();
    if (parent.node->is_array()) {
      parent.node->push_back(std::move(value));
      return &parent.node->back();
    }
    nlohmann::json& slot = (*parent.node)[parent.key];  // a repeated member keeps the last value
    slot = std::move(value);
    return &slot;
  };
  do {
    const Token& token = next();
    switch (token.kind) {
      case Kind::BeginObject:
        stack.push_back(Frame{place(nlohmann::json::object()), {}});
        break;
      case Kind::BeginArray:
        stack.push_back(Frame{place(nlohmann::json::array()), {}});
        break;
      case Kind::EndObject:
      case Kind::EndArray:
        stack.pop_back();
        break;
      case Kind::Key:
        // Held in the object's frame until the next token supplies the value, which may itself be
        // a container with its own frame and key.
        stack.back().key = token.text;
        break;
      default:
        place(scalar_value(token));
        break;
    }
  } while (!stack.empty());
  return root;
}

// The cursor must stand at a value; a Key or an end token would be described as null.
std::string Cursor::describe_next() const {
  const Token& token = peek();
  if (token.kind == Kind::BeginObject) return "map";
  if (token.kind == Kind::BeginArray) return "sequence";
  return describe_unexpected(scalar_value(token));
}

}  // namespace json_tokens
}  // namespace plovex
