// The account operations: the user's catalogue, summaries and profiles, and withdrawing a track.

#include <string>

#include "plovex/online/client.hpp"

namespace plovex::online {
namespace {

constexpr std::string_view kCataloguePath = "/studio-bridge/catalogue";
constexpr std::string_view kCatalogSummaryPath = "/studio-bridge/creator/catalog?view=summary";
// The period value is appended straight after this text, so `period=` has to stay at the end of
// the constant.
constexpr std::string_view kSalesSummaryPath = "/studio-bridge/creator/sales?view=summary&period=";
constexpr std::string_view kEarningsSummaryPath = "/studio-bridge/creator/earnings?view=summary";
constexpr std::string_view kArtistProfilesPath = "/studio-bridge/artist-profiles";
constexpr std::string_view kTracksPath = "/studio-bridge/tracks/";
constexpr std::string_view kAllPeriods = "all";

// GETs `path` and reads the answer as T.
template <Record T>
ApiResult<T> get_record(const PlovexOnlineClient& client, std::string_view path) {
  // A missing setting, a transport failure and a non-2xx status all come back from bridge_get as
  // an ApiError, which passes through unchanged; only a successful answer is decoded.
  auto answer = client.bridge_get(path);
  if (!answer) return std::move(answer).error();
  return decode_answer<T>(answer.value());
}

// GETs `path` and reads the answer as a DataResponse of T, answering its data.
template <class T>
ApiResult<T> get_data(const PlovexOnlineClient& client, std::string_view path) {
  auto envelope = get_record<DataResponse<T>>(client, path);
  if (!envelope) return std::move(envelope).error();
  // Moves `data` out of the envelope, which is a local about to be destroyed.
  return std::move(envelope).value().data;
}

}  // namespace

ApiResult<PaginatedResponse<CatalogueTrack>> PlovexOnlineClient::get_catalogue(
    std::optional<std::uint64_t> page, std::optional<std::uint64_t> limit, const std::optional<std::string>& status,
    const std::optional<std::string>& search) const {
  std::string query;
  // The first parameter added opens the query with `?` and later ones join with `&`: page 2 and
  // search "a b" give `?page=2&q=a+b`. With nothing added the path stays bare, and
  // send_with_identity then starts the query itself when it appends the id.
  const auto add = [&query](std::string_view name, const std::string& value) {
    query += query.empty() ? '?' : '&';
    query += name;
    query += '=';
    query += value;
  };
  if (page) add("page", std::to_string(*page));
  if (limit) add("limit", std::to_string(*limit));
  // A status goes out as given unless a character of it would change the query.
  if (status) add("status", encode_query_value(*status));
  // Free text is form-encoded: a space becomes `+` and a literal plus becomes `%2B`, so the two
  // stay distinct.
  if (search) add("q", form_encode(*search));
  return get_record<PaginatedResponse<CatalogueTrack>>(*this, std::string(kCataloguePath) + query);
}

ApiResult<CatalogSummary> PlovexOnlineClient::get_catalog_summary() const {
  return get_data<CatalogSummary>(*this, kCatalogSummaryPath);
}

ApiResult<SalesSummary> PlovexOnlineClient::get_sales_summary(const std::optional<std::string>& period) const {
  // No period means `all`; a given one is encoded so that a `&` or `#` in it cannot end the
  // parameter early.
  const std::string value = period ? encode_query_value(*period) : std::string(kAllPeriods);
  return get_data<SalesSummary>(*this, std::string(kSalesSummaryPath) + value);
}

ApiResult<EarningsSummary> PlovexOnlineClient::get_earnings_summary() const {
  return get_data<EarningsSummary>(*this, kEarningsSummaryPath);
}

ApiResult<std::vector<ArtistProfile>> PlovexOnlineClient::list_artist_profiles() const {
  return get_data<std::vector<ArtistProfile>>(*this, kArtistProfilesPath);
}

ApiResult<Unit> PlovexOnlineClient::unpublish_track(std::string_view track_id) const {
  // The id is encoded as one path segment, so "a/b" goes out as `a%2Fb` instead of adding a level
  // to the path. Only the status decides the result: the body is never looked at, and a 2xx answer
  // whose body could not be read still counts as success.
  auto answer = bridge_delete(std::string(kTracksPath) + encode_path_segment(track_id));
  if (!answer) return std::move(answer).error();
  return Unit{};
}

}  // namespace plovex::online
