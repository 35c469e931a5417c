/*
 * Sends the bridge requests and turns each outcome into either a BridgeAnswer or an ApiError. GET
 * and DELETE go through send_with_identity, which needs both the bridge key and the Keycloak id;
 * multipart uploads need only the key. Both paths build a complete request and hand it to send,
 * which logs it, runs it and passes the response through check_status. The percent-encoding
 * helpers at the end differ only in which bytes they leave alone, so each fits one place in a URL.
 */
#include "plovex/online/client.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "plovex/common/log.hpp"

namespace plovex::online {
namespace {

std::shared_ptr<spdlog::logger> client_logger() { return plovex::logger(kLogTarget); }

// A header value may hold tab, visible ASCII and bytes from 0x80 up, nothing else.
bool is_header_value(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
  }
  return true;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

PlovexOnlineClient::PlovexOnlineClient(std::string_view server_url, http::ClientOptions transport,
                                       RequestLimits limits)
    : limits_(limits) {
  // Replaces any user agent the caller put in the transport options.
  transport.user_agent = std::string(kUserAgent);
  // Held through a shared pointer to const, so copies of this object use the same HTTP client.
  http_client_ = std::make_shared<const http::Client>(std::move(transport));
  while (server_url.ends_with('/')) server_url.remove_suffix(1);
  // Trailing slashes are gone by now, so url() can append `/api` without doubling one.
  base_url_ = std::string(server_url);
}

// Callable only on an rvalue: the object is moved through the call, which allows chaining on a
// temporary.
PlovexOnlineClient PlovexOnlineClient::with_bridge_key(std::string key) && {
  bridge_key_ = std::move(key);
  return std::move(*this);
}

PlovexOnlineClient PlovexOnlineClient::with_keycloak_id(std::string id) && {
  keycloak_id_ = std::move(id);
  return std::move(*this);
}

// `path` must start with a slash, as none is inserted after `/api`.
std::string PlovexOnlineClient::url(std::string_view path) const {
  std::string out = base_url_;
  out += "/api";
  out += path;
  return out;
}

http::Headers PlovexOnlineClient::bridge_headers() const {
  if (!bridge_key_) return {};
  std::string value = "Bearer " + *bridge_key_;
  if (!is_header_value(value)) return {};  // sent without authorisation rather than malformed
  return {http::Header{"Authorization", std::move(value)}};
}

// Checks only that a key was set, not what it contains.
ApiResult<Unit> PlovexOnlineClient::require_bridge_key() const {
  if (!bridge_key_) return ApiError::configuration(std::string(kBridgeKeyNotSet));
  return Unit{};
}

ApiResult<std::string> PlovexOnlineClient::require_keycloak_id() const {
  if (!keycloak_id_) return ApiError::configuration(std::string(kKeycloakIdNotSet));
  return *keycloak_id_;
}

ApiResult<BridgeAnswer> PlovexOnlineClient::bridge_get(std::string_view path) const {
  return send_with_identity("GET", path, "BRIDGE GET");
}

ApiResult<BridgeAnswer> PlovexOnlineClient::bridge_delete(std::string_view path) const {
  return send_with_identity("DELETE", path, "BRIDGE DELETE");
}

ApiResult<BridgeAnswer> PlovexOnlineClient::send_with_identity(std::string method, std::string_view path,
                                                               std::string_view event) const {
  // Both settings are checked before anything goes out.
  if (auto key = require_bridge_key(); !key) return std::move(key).error();
  auto id = require_keycloak_id();
  if (!id) return std::move(id).error();
  http::Request request;
  request.method = std::move(method);
  request.url = url(path);
  // The path may already carry a query: `/studio-bridge/creator/catalog?view=summary` gets
  // `&keycloak_id=`, while one without `?` gets `?keycloak_id=`.
  request.url += request.url.find('?') == std::string::npos ? "?keycloak_id=" : "&keycloak_id=";
  request.url += encode_query_value(id.value());
  request.headers = bridge_headers();
  request.connect_timeout = limits_.connect;
  request.timeout = limits_.exchange;
  return send(std::move(request), event);
}

ApiResult<BridgeAnswer> PlovexOnlineClient::bridge_multipart(std::string_view path, http::Form form) const {
  if (auto key = require_bridge_key(); !key) return std::move(key).error();
  http::Request request;
  request.method = "POST";
  request.url = url(path);
  request.headers = bridge_headers();
  request.form = std::move(form);
  request.connect_timeout = limits_.connect;
  request.timeout = limits_.upload;
  // Uploads also get a minimum transfer rate, so a stalled one can be given up separately from the
  // overall upload timeout.
  request.low_speed = http::Request::LowSpeed{limits_.stall_bytes_per_second, limits_.stall_time};
  return send(std::move(request), "BRIDGE MULTIPART POST");
}

// Both the log line and the error text use the redacted URL; the request keeps the real one.
ApiResult<BridgeAnswer> PlovexOnlineClient::send(http::Request request, std::string_view event) const {
  const std::string shown_url = redact_url(request.url);
  client_logger()->debug("{} url={}", event, shown_url);
  auto outcome = http_client_->send(request);
  if (!outcome) {
    auto failure = std::move(outcome).error();
    if (failure.response) {
      // The status and headers arrived, the body did not.
      if (is_success(failure.response->status)) return BridgeAnswer{std::move(*failure.response), false};
      auto checked = check_status(std::move(*failure.response));  // an unreadable body counts as empty
      // check_status returns an error for every non-2xx status, and 2xx was handled above, so
      // error() is valid here.
      return std::move(checked).error();
    }
    if (failure.kind == http::TransportError::Kind::Builder) return ApiError::http(std::string(kBuilderError));
    return ApiError::http(std::string(kSendFailure) + " for url (" + shown_url + ")");
  }
  auto checked = check_status(std::move(outcome).value());
  if (!checked) return std::move(checked).error();
  return BridgeAnswer{std::move(checked).value(), true};
}

// Passes a 2xx response through untouched. Otherwise the message comes from the first source that
// works: the body read as an ApiErrorResponse, the raw body text, the standard reason phrase, then
// kUnknownError. Only the first can supply an error code.
ApiResult<http::Response> check_status(http::Response response) {
  if (is_success(response.status)) return response;
  const auto status = static_cast<std::uint16_t>(response.status);
  std::string text = decode_body_text(response);
  if (auto body = read_record_text<ApiErrorResponse>(text)) {
    return ApiError::api(status, std::move(body.value().error), std::move(body.value().code));
  }
  if (!text.empty()) return ApiError::api(status, std::move(text), std::nullopt);
  const std::string_view reason = http::canonical_reason(response.status);
  return ApiError::api(status, std::string(reason.empty() ? kUnknownError : reason), std::nullopt);
}

// Replaces the user info in a URL, so `user:pw@host` is shown as `***@host`. A URL without a
// scheme separator or user info is returned unchanged.
std::string redact_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority_start = scheme_end + 3;
  auto authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  // The search stops at the end of the authority, so an `@` in the path or query is not mistaken
  // for user info. The last `@` counts, which covers a password containing one.
  const auto at = url.substr(authority_start, authority_end - authority_start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority_start)) + "***" + std::string(url.substr(authority_start + at));
}

namespace {

template <class KeepAsIs>
std::string percent_encode(std::string_view value, KeepAsIs keep) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    // Unsigned, so that the shift below gives a table index from 0 to 15 for every byte: 0xE9
    // becomes `%E9`.
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace

// Keeps visible ASCII except the characters listed. As `%` is among them, text that is already
// encoded gets encoded again: `%20` becomes `%2520`.
std::string encode_query_value(std::string_view value) {
  constexpr std::string_view reserved = "\"#%&+<=>`{}";
  return percent_encode(value, [&](unsigned char c) {
    return c > 0x20 && c < 0x7F && reserved.find(static_cast<char>(c)) == std::string_view::npos;
  });
}

std::string form_encode(std::string_view value) {
  std::string out = percent_encode(value, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_' || c == ' ';
  });
  // Safe to do last because a literal plus is already `%2B`: "a b+c" becomes `a+b%2Bc`.
  std::replace(out.begin(), out.end(), ' ', '+');  // spaces were kept as they are above
  return out;
}

std::string encode_path_segment(std::string_view value) {
  // Dots are in the kept set below, so without these two cases such a value would go out as a
  // literal dot segment, which URL handling may resolve away.
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  return percent_encode(value, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  });
}

}  // namespace plovex::online
