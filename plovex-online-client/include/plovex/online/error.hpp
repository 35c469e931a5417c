/*
 * Defines one error type for all client operations: a kind, a text and, for answers the platform
 * refused, the HTTP status and an optional code. Errors are made through the named factories, read
 * through the accessors and turned into one line by display(). ApiResult carries either such an
 * error or the operation's value.
 */
#pragma once
// The error of every platform client operation, and the texts the client produces.

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "plovex/common/result.hpp"

namespace plovex::online {

inline constexpr std::string_view kUserAgent = "plovex-platform/0.1";
inline constexpr std::string_view kLogTarget = "plovex_online_client::client";

inline constexpr std::string_view kBridgeKeyNotSet = "bridge_key not set";
inline constexpr std::string_view kKeycloakIdNotSet = "keycloak_id not set";
// decode_answer uses this for a complete body that cannot be read as the record; a body that broke
// off gets kBodyFailure instead.
inline constexpr std::string_view kDecodeFailure = "error decoding response body";
inline constexpr std::string_view kBuilderError = "builder error";
inline constexpr std::string_view kSendFailure = "error sending request";
inline constexpr std::string_view kBodyFailure = "request or response body error";
inline constexpr std::string_view kUnknownError = "Unknown error";
inline constexpr std::string_view kNotRegularFile = "not a regular file";

class ApiError {
 public:
  // A new kind also needs a factory and a case in display().
  enum class Kind { Http, Api, Deserialization, Configuration, Io };

  static ApiError http(std::string description) { return {Kind::Http, std::move(description)}; }
  // The only factory that fills status and code; for the other kinds status() stays 0 and code()
  // stays empty. The code is not part of display(), so callers that need it must ask for it.
  static ApiError api(std::uint16_t status, std::string message, std::optional<std::string> code) {
    ApiError error{Kind::Api, std::move(message)};
    error.status_ = status;
    error.code_ = std::move(code);
    return error;
  }
  static ApiError deserialization(std::string text) { return {Kind::Deserialization, std::move(text)}; }
  static ApiError configuration(std::string text) { return {Kind::Configuration, std::move(text)}; }
  static ApiError io(std::string text) { return {Kind::Io, std::move(text)}; }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The carried text: the HTTP client's description, the API message, or the other kinds' text.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] std::uint16_t status() const noexcept { return status_; }
  [[nodiscard]] const std::optional<std::string>& code() const noexcept { return code_; }

  // What a user sees: "HTTP error: …", "API error 404: …", "Deserialization error: …",
  // "Configuration error: …", "I/O error: …".
  [[nodiscard]] std::string display() const {
    // There is no default case, so compilers can warn when an enumerator is left out.
    switch (kind_) {
      case Kind::Http: return "HTTP error: " + text_;
      case Kind::Api: return "API error " + std::to_string(status_) + ": " + text_;
      case Kind::Deserialization: return "Deserialization error: " + text_;
      case Kind::Configuration: return "Configuration error: " + text_;
      case Kind::Io: return "I/O error: " + text_;
    }
    // Reached only by a value outside the enumerators; it keeps the function from ending without a
    // return.
    return text_;
  }

 private:
  // Private, so that a caller cannot build an Api error without giving a status.
  ApiError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::uint16_t status_ = 0;
  std::optional<std::string> code_;
};

// A value or an ApiError.
template <class T>
using ApiResult = Result<T, ApiError>;

}  // namespace plovex::online
