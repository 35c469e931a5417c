#pragma once
// The client of one publishing server of the online platform's bridge API.
//
// Every request goes to the server URL (trailing "/" removed) + "/api" + the path, with the
// user agent "plovex-platform/0.1" and the bridge key as a bearer token. Operations block the
// calling thread until the answer is complete; run them on a worker thread. Copies of a client
// share one HTTP client and its connections, and may be used from many threads at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovex/common/result.hpp"
#include "plovex/http/client.hpp"
#include "plovex/online/error.hpp"
#include "plovex/online/models.hpp"

namespace plovex::online {

// A 2xx answer of a bridge request. `body_complete` is false when the status and headers
// arrived but the body broke off; callers that read the body then fail.
struct BridgeAnswer {
  http::Response response;
  bool body_complete = true;
};

// The paths of a track's files for publish_track; only the audio file is required.
struct PublishFiles {
  std::string audio_path{};
  std::optional<std::string> stream_path{};
  std::optional<std::string> stream_low_path{};
  std::optional<std::string> artwork_path{};
  std::optional<std::string> album_artwork_path{};
};

// How long a platform request may take. A time-out is a failure of the HTTP client (an Http
// error, "error sending request for url (...)").
struct RequestLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(10);
  // The whole exchange of a GET or DELETE: connecting, sending and reading the answer.
  std::chrono::milliseconds exchange = std::chrono::seconds(30);
  // The upload of publish_track: long enough for a large master on a slow line, and cut short
  // when it stalls (fewer than `stall_bytes_per_second` for `stall_time`).
  std::chrono::milliseconds upload = std::chrono::hours(4);
  long stall_bytes_per_second = 1024;
  std::chrono::seconds stall_time = std::chrono::seconds(120);
};

class PlovexOnlineClient {
 public:
  // A client of the server at `server_url`, without bridge key and Keycloak id. `transport`
  // tunes the HTTP client (e.g. an extra trusted certificate); its user agent is replaced.
  explicit PlovexOnlineClient(std::string_view server_url, http::ClientOptions transport = {},
                              RequestLimits limits = {});

  [[nodiscard]] PlovexOnlineClient with_bridge_key(std::string key) &&;
  [[nodiscard]] PlovexOnlineClient with_keycloak_id(std::string id) &&;

  [[nodiscard]] const std::string& base_url() const noexcept { return base_url_; }
  [[nodiscard]] const std::optional<std::string>& bridge_key() const noexcept { return bridge_key_; }
  [[nodiscard]] const std::optional<std::string>& keycloak_id() const noexcept { return keycloak_id_; }

  // base_url + "/api" + path.
  [[nodiscard]] std::string url(std::string_view path) const;
  // Empty, or the one header Authorization: Bearer <key> when the key is a valid header value.
  [[nodiscard]] http::Headers bridge_headers() const;
  [[nodiscard]] ApiResult<Unit> require_bridge_key() const;
  [[nodiscard]] ApiResult<std::string> require_keycloak_id() const;

  // The request frames: authorised, with keycloak_id appended to GET and DELETE; an answer
  // outside 2xx becomes an Api error.
  [[nodiscard]] ApiResult<BridgeAnswer> bridge_get(std::string_view path) const;
  [[nodiscard]] ApiResult<BridgeAnswer> bridge_delete(std::string_view path) const;
  [[nodiscard]] ApiResult<BridgeAnswer> bridge_multipart(std::string_view path, http::Form form) const;

  // Uploads a track's files and metadata as one multipart form to "/studio-bridge/publish".
  [[nodiscard]] ApiResult<PublishResponse> publish_track(const PublishRequest& metadata,
                                                         const PublishFiles& files) const;

  // The account operations: one authorised GET (or DELETE) each, the answer read as its record.
  // One page of the user's catalogue; every given value becomes a query part, in the order
  // page, limit, status, q (the search text, form-encoded).
  [[nodiscard]] ApiResult<PaginatedResponse<CatalogueTrack>> get_catalogue(
      std::optional<std::uint64_t> page, std::optional<std::uint64_t> limit,
      const std::optional<std::string>& status, const std::optional<std::string>& search) const;
  [[nodiscard]] ApiResult<CatalogSummary> get_catalog_summary() const;
  // The sales report of a period ("all" when none is given).
  [[nodiscard]] ApiResult<SalesSummary> get_sales_summary(const std::optional<std::string>& period) const;
  [[nodiscard]] ApiResult<EarningsSummary> get_earnings_summary() const;
  [[nodiscard]] ApiResult<std::vector<ArtistProfile>> list_artist_profiles() const;
  // Withdraws a track; the answer's body is not read.
  [[nodiscard]] ApiResult<Unit> unpublish_track(std::string_view track_id) const;

 private:
  // GET or DELETE with the bridge key and the Keycloak id, both required.
  [[nodiscard]] ApiResult<BridgeAnswer> send_with_identity(std::string method, std::string_view path,
                                                           std::string_view event) const;
  [[nodiscard]] ApiResult<BridgeAnswer> send(http::Request request, std::string_view event) const;

  std::string base_url_;
  std::optional<std::string> bridge_key_;
  std::optional<std::string> keycloak_id_;
  std::shared_ptr<const http::Client> http_client_;
  RequestLimits limits_;
};

// A 2xx answer unchanged; any other status as an Api error built from its body.
[[nodiscard]] ApiResult<http::Response> check_status(http::Response response);

// Reads a 2xx answer's body as the record T; any failure is the decoding failure.
template <Record T>
[[nodiscard]] ApiResult<T> decode_answer(const BridgeAnswer& answer) {
  if (!answer.body_complete) return ApiError::http(std::string(kBodyFailure));
  auto record = read_record_text<T>(answer.response.body);
  if (!record) return ApiError::http(std::string(kDecodeFailure));
  return std::move(record).value();
}

// The answer's body as UTF-8 text: decoded by the content type's charset (UTF-8 by default),
// a byte-order mark overriding it and removed, malformed sequences replaced.
[[nodiscard]] std::string decode_body_text(const http::Response& response);

// The URL with any "user:password@" replaced, for logs and messages.
[[nodiscard]] std::string redact_url(std::string_view url);

// The application/x-www-form-urlencoded form of a text: A-Z a-z 0-9 * - . _ kept, space as
// "+", every other byte as %XX.
[[nodiscard]] std::string form_encode(std::string_view value);

// Percent-encodes the bytes of a query value that would change the request ("&", "#", "=",
// "+", "%", spaces, controls, non-ASCII), leaving ordinary values unchanged.
[[nodiscard]] std::string encode_query_value(std::string_view value);

// Percent-encodes a value as one path segment: every byte but A-Z, a-z, 0-9 and "-._~" becomes
// %XX, and the dot segments "." and ".." are written as %2E so that they stay one segment.
[[nodiscard]] std::string encode_path_segment(std::string_view value);

}  // namespace plovex::online
