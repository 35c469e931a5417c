#pragma once
// Reading a command's arguments from the JSON object the page sent. Every command (the
// plugins', the host's and the publishing commands) reads through CommandArgs, so every
// argument error has the same form:
//   invalid args `KEY` for command `COMMAND`: DETAIL
// The detail is "command COMMAND missing required key KEY" for an absent required key, and
// for a value that does not fit, a description in the form "invalid type: WHAT, expected WANT".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plovex/common/json_reading.hpp"
#include "plovex/common/result.hpp"

namespace plovex::shell {

inline constexpr std::string_view kInvalidArgsText = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kMissingKeyText = "command {} missing required key {}";

// What the command channel leaves in place of an argument whose arrays and objects nest
// deeper than the platform records' reader reads (plovex/shell/channel.hpp): reading it is
// the argument error "recursion limit exceeded", as the reader words it; a command that does
// not read it runs as with any key it ignores. A JSON text cannot make this value.
inline constexpr std::uint64_t kTooDeepSubtype = 0x44454550;
[[nodiscard]] inline nlohmann::json too_deep_argument() {
  return nlohmann::json::binary({}, kTooDeepSubtype);
}
[[nodiscard]] inline bool is_too_deep_argument(const nlohmann::json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kTooDeepSubtype;
}

// Readers of one JSON value. On failure the error text is the detail alone, worded as the
// platform records' reader words it (plovex/common/json_reading.hpp).
[[nodiscard]] Result<std::string> read_string(const nlohmann::json& value);
[[nodiscard]] Result<std::uint64_t> read_u64(const nlohmann::json& value);
[[nodiscard]] Result<bool> read_bool(const nlohmann::json& value);
[[nodiscard]] Result<double> read_number(const nlohmann::json& value);
// A list of strings.
[[nodiscard]] Result<std::vector<std::string>> read_strings(const nlohmann::json& value);

// The T of a Result<T>.
template <class R>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};
template <class Read>
using ReadValue = typename ResultValue<std::remove_cvref_t<std::invoke_result_t<Read, const nlohmann::json&>>>::type;

template <class T>
struct ArgReader;
template <>
struct ArgReader<std::string> {
  static Result<std::string> read(const nlohmann::json& v) { return read_string(v); }
};
template <>
struct ArgReader<std::uint64_t> {
  static Result<std::uint64_t> read(const nlohmann::json& v) { return read_u64(v); }
};
template <>
struct ArgReader<bool> {
  static Result<bool> read(const nlohmann::json& v) { return read_bool(v); }
};
template <>
struct ArgReader<double> {
  static Result<double> read(const nlohmann::json& v) { return read_number(v); }
};
template <>
struct ArgReader<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const nlohmann::json& v) { return read_strings(v); }
};
template <>
struct ArgReader<nlohmann::json> {
  static Result<nlohmann::json> read(const nlohmann::json& v) { return v; }
};

// A view of one command's name and arguments: both must outlive it.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(&args) {}
  CommandArgs(std::string_view command, nlohmann::json&& args) = delete;  // would dangle

  [[nodiscard]] std::string_view command() const noexcept { return command_; }
  [[nodiscard]] const nlohmann::json& raw() const noexcept { return *args_; }

  // A required argument: an absent key or a value that does not fit (null included) is an error.
  template <class T>
  [[nodiscard]] Result<T> required(std::string_view key) const {
    return required_with(key, &ArgReader<T>::read);
  }

  // An optional argument: absent or null is none; any other value must fit.
  template <class T>
  [[nodiscard]] Result<std::optional<T>> optional(std::string_view key) const {
    return optional_with(key, &ArgReader<T>::read);
  }

  // The same for a value read by `read`, a function from the JSON value to Result<T> whose
  // error text is the detail: a record reader, for example online::read_record_value<R>
  // ("missing field `title`").
  template <class Read, class T = ReadValue<Read>>
  [[nodiscard]] Result<T> required_with(std::string_view key, Read&& read) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) return invalid(key, missing_detail(key));
    if (is_too_deep_argument(*value)) return invalid(key, std::string(kRecursionLimitText));
    Result<T> result = std::forward<Read>(read)(*value);
    if (!result) return invalid(key, result.error());
    return result;
  }

  template <class Read, class T = ReadValue<Read>>
  [[nodiscard]] Result<std::optional<T>> optional_with(std::string_view key, Read&& read) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<T>{};
    if (is_too_deep_argument(*value)) return invalid(key, std::string(kRecursionLimitText));
    Result<T> result = std::forward<Read>(read)(*value);
    if (!result) return invalid(key, result.error());
    return std::optional<T>(std::move(result).value());
  }

 private:
  [[nodiscard]] const nlohmann::json* find(std::string_view key) const;
  [[nodiscard]] std::string missing_detail(std::string_view key) const;
  [[nodiscard]] Error invalid(std::string_view key, const std::string& detail) const;

  std::string_view command_;
  const nlohmann::json* args_;
};

}  // namespace plovex::shell
