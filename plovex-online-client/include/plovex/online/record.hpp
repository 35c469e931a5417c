#pragma once
// Records described once, read and written by the same generic code.
//
// A record type R describes itself with a specialisation of RecordSchema<R>: its name (for the
// error texts) and its fields in declaration order, each with its JSON key, whether it is
// required, and whether the array form may end before it. Reading accepts the object form
// (members in any order, unknown keys skipped, repeated known keys refused, required keys
// checked in declaration order) and the array form (values in declaration order).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "plovex/common/result.hpp"
#include "plovex/common/json_reading.hpp"

namespace plovex::online {

template <class R>
struct RecordSchema;

template <class R>
concept Record = requires {
  { RecordSchema<R>::name } -> std::convertible_to<std::string_view>;
  RecordSchema<R>::fields;
};

namespace records {

using json_tokens::Cursor;
using json_tokens::Kind;

enum class Presence : std::uint8_t { Required, Optional };
// Whether the array form may end at this field (it and every later field then take their
// defaults), or whether every position up to and including it must be present.
enum class InArray : std::uint8_t { Needed, MayEnd };

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  InArray in_array;
  Status (*read)(Cursor&, R&);
  void (*write_sorted)(const R&, nlohmann::json&);
  void (*write_ordered)(const R&, nlohmann::ordered_json&);
};

inline Status fail(std::string text) { return Error{std::move(text)}; }

inline Status type_error(const Cursor& in, std::string_view expected) {
  return fail("invalid type: " + in.describe_next() + ", expected " + std::string(expected));
}

inline Status value_error(const Cursor& in, std::string_view expected) {
  return fail("invalid value: " + in.describe_next() + ", expected " + std::string(expected));
}

inline Status read_value(Cursor& in, std::string& out) {
  if (in.peek().kind != Kind::String) return type_error(in, "a string");
  out = in.next().text;
  return ok_status();
}

inline Status read_value(Cursor& in, std::uint64_t& out) {
  const Kind kind = in.peek().kind;
  if (kind == Kind::Negative) return value_error(in, "u64");
  if (kind != Kind::Unsigned) return type_error(in, "u64");
  out = in.next().unsigned_value;
  return ok_status();
}

inline Status read_value(Cursor& in, std::uint16_t& out) {
  const Kind kind = in.peek().kind;
  if (kind == Kind::Negative || (kind == Kind::Unsigned && in.peek().unsigned_value > 0xFFFF)) {
    return value_error(in, "u16");
  }
  if (kind != Kind::Unsigned) return type_error(in, "u16");
  out = static_cast<std::uint16_t>(in.next().unsigned_value);
  return ok_status();
}

inline Status read_value(Cursor& in, double& out) {
  const auto& token = in.peek();
  switch (token.kind) {
    case Kind::Unsigned:
      out = static_cast<double>(token.unsigned_value);
      break;
    case Kind::Negative:
      // "-0" is the only integer token whose value is 0; it keeps its sign as a double.
      out = token.negative == 0 ? -0.0 : static_cast<double>(token.negative);
      break;
    case Kind::Float:
      out = token.number;
      break;
    default:
      return type_error(in, "f64");
  }
  in.next();
  return ok_status();
}

inline Status read_value(Cursor& in, bool& out) {
  if (in.peek().kind != Kind::Boolean) return type_error(in, "a boolean");
  out = in.next().boolean;
  return ok_status();
}

// Any JSON value, taken whole.
inline Status read_value(Cursor& in, nlohmann::json& out) {
  out = in.take_value();
  return ok_status();
}

template <Record R>
Status read_record(Cursor& in, R& out);

template <Record R>
Status read_value(Cursor& in, R& out) {
  return read_record(in, out);
}

template <class T>
Status read_value(Cursor& in, std::optional<T>& out) {
  if (in.peek().kind == Kind::Null) {
    in.next();
    out.reset();
    return ok_status();
  }
  T value{};
  if (Status status = read_value(in, value); !status) return status;
  out = std::move(value);
  return ok_status();
}

template <class T>
Status read_value(Cursor& in, std::vector<T>& out) {
  if (in.peek().kind != Kind::BeginArray) return type_error(in, "a sequence");
  in.next();
  out.clear();
  while (in.peek().kind != Kind::EndArray) {
    T element{};
    if (Status status = read_value(in, element); !status) return status;
    out.push_back(std::move(element));
  }
  in.next();
  return ok_status();
}

template <class J, Record R>
J write_record(const R& record);

template <class J, class T>
J to_value(const T& value) {
  if constexpr (Record<T>) {
    return write_record<J>(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    if constexpr (std::is_same_v<J, nlohmann::json>) {
      return value;
    } else {
      return J::parse(value.dump());
    }
  } else {
    return J(value);
  }
}

template <class J, class T>
J to_value(const std::optional<T>& value) {
  return value ? to_value<J>(*value) : J(nullptr);
}

template <class J, class T>
J to_value(const std::vector<T>& values) {
  J array = J::array();
  for (const auto& value : values) array.push_back(to_value<J>(value));
  return array;
}

template <auto Member>
struct MemberOf;
template <class R, class T, T R::*Member>
struct MemberOf<Member> {
  using record = R;
};

// One field of a record: the member it fills and how it is read.
template <auto Member>
constexpr Field<typename MemberOf<Member>::record> field(std::string_view key, Presence presence,
                                                         InArray in_array) {
  using R = typename MemberOf<Member>::record;
  return Field<R>{
      key,
      presence,
      in_array,
      [](Cursor& in, R& record) { return read_value(in, record.*Member); },
      [](const R& record, nlohmann::json& out) { out = to_value<nlohmann::json>(record.*Member); },
      [](const R& record, nlohmann::ordered_json& out) {
        out = to_value<nlohmann::ordered_json>(record.*Member);
      },
  };
}

// "struct Name with N elements" ("element" for one).
inline std::string length_text(std::string_view name, std::size_t count) {
  return "struct " + std::string(name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

inline Status invalid_length(std::size_t count, std::string_view expected) {
  return fail("invalid length " + std::to_string(count) + ", expected " + std::string(expected));
}

template <Record R>
Status read_record(Cursor& in, R& out) {
  constexpr auto& fields = RecordSchema<R>::fields;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  const std::string_view name = RecordSchema<R>::name;

  if (in.peek().kind == Kind::BeginObject) {
    in.next();
    std::array<bool, n> seen{};
    while (in.peek().kind != Kind::EndObject) {
      const std::string& key = in.next().text;
      std::size_t index = 0;
      while (index < n && fields[index].key != key) ++index;
      if (index == n) {
        in.skip_value();
        continue;
      }
      if (seen[index]) return fail("duplicate field `" + key + "`");
      seen[index] = true;
      if (Status status = fields[index].read(in, out); !status) return status;
    }
    in.next();
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i] && fields[i].presence == Presence::Required) {
        return fail("missing field `" + std::string(fields[i].key) + "`");
      }
    }
    return ok_status();
  }

  if (in.peek().kind == Kind::BeginArray) {
    in.next();
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (in.peek().kind == Kind::EndArray) {
        if (fields[i].in_array == InArray::Needed) return invalid_length(count, length_text(name, n));
        continue;
      }
      if (Status status = fields[i].read(in, out); !status) return status;
      ++count;
    }
    if (in.peek().kind != Kind::EndArray) {
      if (in.source() == json_tokens::Source::Text) return fail("trailing characters");
      while (in.peek().kind != Kind::EndArray) {
        in.skip_value();
        ++count;
      }
      return invalid_length(count, "fewer elements in array");
    }
    in.next();
    return ok_status();
  }

  return type_error(in, "struct " + std::string(name));
}

template <class J, Record R>
J write_record(const R& record) {
  J object = J::object();
  for (const auto& f : RecordSchema<R>::fields) {
    J value;
    if constexpr (std::is_same_v<J, nlohmann::json>) {
      f.write_sorted(record, value);
    } else {
      f.write_ordered(record, value);
    }
    object[std::string(f.key)] = std::move(value);
  }
  return object;
}

}  // namespace records

// Reads a record from a JSON text: exactly one value with only whitespace around it.
template <Record R>
Result<R> read_record_text(std::string_view text) {
  PLOVEX_TRY(const auto tokens, json_tokens::tokenize(text));
  json_tokens::Cursor in(tokens, json_tokens::Source::Text);
  R record{};
  PLOVEX_TRY_STATUS(records::read_record(in, record));
  return record;
}

// Reads a record from an in-memory JSON value (whose object members come in key order).
template <Record R>
Result<R> read_record_value(const nlohmann::json& value) {
  const auto tokens = json_tokens::tokenize(value);
  json_tokens::Cursor in(tokens, json_tokens::Source::Value);
  R record{};
  PLOVEX_TRY_STATUS(records::read_record(in, record));
  return record;
}

// The record as an in-memory JSON value: every key present, objects with sorted keys.
template <Record R>
nlohmann::json to_json_value(const R& record) {
  return records::write_record<nlohmann::json>(record);
}

// The record as compact JSON text, keys in declaration order, absent values as null.
template <Record R>
std::string to_json_text(const R& record) {
  return records::write_record<nlohmann::ordered_json>(record).dump();
}

}  // namespace plovex::online
