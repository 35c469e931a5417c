#pragma once
// The records of the online platform's bridge API.
//
// Read them with read_record_text<R>() (an answer body) or read_record_value<R>() (a JSON value
// handed over by the command channel); write them with to_json_value() (sorted keys) or
// to_json_text() (declaration order). Field order below is the declaration order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plovex/online/record.hpp"

namespace plovex::online {

namespace record_detail {
// A required field.
template <auto M>
constexpr auto required(std::string_view key) {
  return field<M>(key, Presence::Required, InArray::Needed);
}
// An optional field (missing or null: absent) whose position the array form must still hold.
template <auto M>
constexpr auto optional(std::string_view key) {
  return field<M>(key, Presence::Optional, InArray::Needed);
}
// An optional field at which the array form may end.
template <auto M>
constexpr auto trailing(std::string_view key) {
  return field<M>(key, Presence::Optional, InArray::MayEnd);
}
}  // namespace record_detail

using OptionalText = std::optional<std::string>;
using OptionalCount = std::optional<std::uint64_t>;

// The error body the platform may send with an answer outside 2xx.
struct ApiErrorResponse {
  std::string error;
  OptionalText code;
  std::optional<std::uint16_t> status;
  bool operator==(const ApiErrorResponse&) const = default;
};

// The metadata of a track to publish.
struct PublishRequest {
  std::string keycloak_id;
  std::string title;
  OptionalText genre;
  OptionalText subgenre;
  OptionalText mood;
  std::optional<double> bpm;
  OptionalText musical_key;
  std::optional<double> duration;
  OptionalText language;
  std::optional<bool> explicit_content;
  OptionalText description;
  OptionalText backstory;
  OptionalText backstory_visibility;
  OptionalText lyrics;
  OptionalText synced_lyrics;
  OptionalText tags;
  std::optional<double> energy;
  OptionalText credits;
  OptionalText album;
  OptionalText artist;
  OptionalText artist_profile_id;
  OptionalText studio_track_id;
  OptionalText parent_track_id;
  OptionalText fingerprint;
  OptionalText generation_params;
  OptionalText scheduled_at;
  bool operator==(const PublishRequest&) const = default;
};

// The platform's answer to a publication.
struct PublishResponse {
  std::string id;
  std::string title;
  OptionalText slug;
  OptionalText status;
  OptionalText artist_name;
  OptionalText artwork_url;
  bool operator==(const PublishResponse&) const = default;
};

// An envelope around one content value.
template <class T>
struct DataResponse {
  T data{};
  bool operator==(const DataResponse&) const = default;
};

struct PaginationMeta {
  std::uint64_t total = 0;
  std::uint64_t page = 0;
  std::uint64_t limit = 0;
  OptionalCount pages;
  bool operator==(const PaginationMeta&) const = default;
};

// One page of rows.
template <class T>
struct PaginatedResponse {
  std::vector<T> data;
  std::optional<PaginationMeta> meta;
  bool operator==(const PaginatedResponse&) const = default;
};

struct SalesInfo {
  std::uint64_t sales_count = 0;
  std::uint64_t revenue_cents = 0;
  bool operator==(const SalesInfo&) const = default;
};

// One track of the user's catalogue on the platform.
struct CatalogueTrack {
  std::string id;
  std::string title;
  OptionalText slug;
  OptionalText genre;
  OptionalText mood;
  OptionalText status;
  OptionalText visibility;
  OptionalCount price_cents;
  std::optional<bool> is_downloadable;
  OptionalText artwork_url;
  OptionalText artwork_thumb_url;
  OptionalCount play_count;
  OptionalCount like_count;
  OptionalCount download_count;
  std::optional<double> average_rating;
  OptionalCount rating_count;
  std::optional<double> duration_seconds;
  OptionalText created_at;
  std::optional<bool> has_fingerprint;
  std::optional<bool> has_provenance;
  std::optional<bool> has_lossless;
  OptionalText artist_name;
  OptionalText artist_slug;
  OptionalText album_id;
  OptionalText album_title;
  std::optional<SalesInfo> sales;
  bool operator==(const CatalogueTrack&) const = default;
};

struct TrackStats {
  std::uint64_t total = 0;
  std::uint64_t published = 0;
  std::uint64_t processing = 0;
  std::uint64_t draft = 0;
  std::uint64_t downloadable = 0;
  std::uint64_t with_fingerprint = 0;
  std::uint64_t with_provenance = 0;
  bool operator==(const TrackStats&) const = default;
};

// Sales totals; two record types of this one shape differ only in their name.
template <class Name>
struct SalesTotals {
  std::uint64_t total_sales = 0;
  std::uint64_t total_revenue_cents = 0;
  std::uint64_t total_payout_cents = 0;
  bool operator==(const SalesTotals&) const = default;
};
struct SalesSummaryBriefName {
  static constexpr std::string_view value = "SalesSummaryBrief";
};
struct AllTimeSalesName {
  static constexpr std::string_view value = "AllTimeSales";
};
using SalesSummaryBrief = SalesTotals<SalesSummaryBriefName>;
using AllTimeSales = SalesTotals<AllTimeSalesName>;

struct CatalogSummary {
  TrackStats tracks;
  std::uint64_t albums = 0;
  std::uint64_t artist_profiles = 0;
  SalesSummaryBrief sales;
  bool operator==(const CatalogSummary&) const = default;
};

struct PeriodSales {
  std::uint64_t total_sales = 0;
  std::uint64_t total_revenue_cents = 0;
  std::uint64_t total_payout_cents = 0;
  std::uint64_t total_platform_fee_cents = 0;
  bool operator==(const PeriodSales&) const = default;
};

struct TopTrackSale {
  OptionalText track_id;
  OptionalText title;
  OptionalText slug;
  OptionalText artwork_url;
  std::uint64_t sales_count = 0;
  std::uint64_t revenue_cents = 0;
  std::uint64_t payout_cents = 0;
  bool operator==(const TopTrackSale&) const = default;
};

struct SalesSummary {
  PeriodSales period;
  AllTimeSales all_time;
  std::vector<TopTrackSale> top_tracks;
  bool operator==(const SalesSummary&) const = default;
};

struct MonthlyBreakdown {
  std::string month;
  std::uint64_t sales_count = 0;
  std::uint64_t earnings_cents = 0;
  std::uint64_t revenue_cents = 0;
  bool operator==(const MonthlyBreakdown&) const = default;
};

struct EarningsSummary {
  std::uint64_t total_earned_cents = 0;
  std::uint64_t this_month_cents = 0;
  std::uint64_t last_month_cents = 0;
  std::uint64_t balance_cents = 0;
  std::uint64_t pending_payout_cents = 0;
  std::uint64_t pending_payout_count = 0;
  std::uint64_t paid_out_cents = 0;
  std::uint64_t paid_out_count = 0;
  std::uint64_t publishing_fees_paid_cents = 0;
  std::vector<MonthlyBreakdown> monthly_breakdown;
  bool operator==(const EarningsSummary&) const = default;
};

struct ArtistProfile {
  std::string id;
  OptionalText user_id;
  OptionalText artist_name;
  OptionalText slug;
  OptionalText bio;
  OptionalText avatar_url;
  OptionalText header_image_url;
  OptionalText website;
  std::optional<nlohmann::json> social_links;
  std::optional<bool> verified;
  OptionalCount follower_count;
  OptionalCount track_count;
  OptionalText studio_user_id;
  OptionalText created_at;
  OptionalText updated_at;
  bool operator==(const ArtistProfile&) const = default;
};

// ---- Schemas: keys in declaration order. ----

template <>
struct RecordSchema<ApiErrorResponse> {
  using R = ApiErrorResponse;
  static constexpr std::string_view name = "ApiErrorResponse";
  static constexpr std::array fields{
      record_detail::required<&R::error>("error"),
      record_detail::optional<&R::code>("code"),
      record_detail::optional<&R::status>("status"),
  };
};

template <>
struct RecordSchema<PublishRequest> {
  using R = PublishRequest;
  static constexpr std::string_view name = "PublishRequest";
  static constexpr std::array fields{
      record_detail::required<&R::keycloak_id>("keycloakId"),
      record_detail::required<&R::title>("title"),
      record_detail::optional<&R::genre>("genre"),
      record_detail::optional<&R::subgenre>("subgenre"),
      record_detail::optional<&R::mood>("mood"),
      record_detail::optional<&R::bpm>("bpm"),
      record_detail::optional<&R::musical_key>("musicalKey"),
      record_detail::optional<&R::duration>("duration"),
      record_detail::optional<&R::language>("language"),
      record_detail::optional<&R::explicit_content>("explicit"),
      record_detail::optional<&R::description>("description"),
      record_detail::optional<&R::backstory>("backstory"),
      record_detail::optional<&R::backstory_visibility>("backstoryVisibility"),
      record_detail::optional<&R::lyrics>("lyrics"),
      record_detail::optional<&R::synced_lyrics>("syncedLyrics"),
      record_detail::optional<&R::tags>("tags"),
      record_detail::optional<&R::energy>("energy"),
      record_detail::optional<&R::credits>("credits"),
      record_detail::optional<&R::album>("album"),
      record_detail::optional<&R::artist>("artist"),
      record_detail::optional<&R::artist_profile_id>("artistProfileId"),
      record_detail::optional<&R::studio_track_id>("studioTrackId"),
      record_detail::optional<&R::parent_track_id>("parentTrackId"),
      record_detail::optional<&R::fingerprint>("fingerprint"),
      record_detail::optional<&R::generation_params>("generationParams"),
      record_detail::optional<&R::scheduled_at>("scheduledAt"),
  };
};

template <>
struct RecordSchema<PublishResponse> {
  using R = PublishResponse;
  static constexpr std::string_view name = "PublishResponse";
  static constexpr std::array fields{
      record_detail::required<&R::id>("id"),
      record_detail::required<&R::title>("title"),
      record_detail::trailing<&R::slug>("slug"),
      record_detail::trailing<&R::status>("status"),
      record_detail::trailing<&R::artist_name>("artistName"),
      record_detail::trailing<&R::artwork_url>("artworkUrl"),
  };
};

template <class T>
struct RecordSchema<DataResponse<T>> {
  using R = DataResponse<T>;
  static constexpr std::string_view name = "DataResponse";
  static constexpr std::array fields{
      record_detail::required<&R::data>("data"),
  };
};

template <>
struct RecordSchema<PaginationMeta> {
  using R = PaginationMeta;
  static constexpr std::string_view name = "PaginationMeta";
  static constexpr std::array fields{
      record_detail::required<&R::total>("total"),
      record_detail::required<&R::page>("page"),
      record_detail::required<&R::limit>("limit"),
      record_detail::trailing<&R::pages>("pages"),
  };
};

template <class T>
struct RecordSchema<PaginatedResponse<T>> {
  using R = PaginatedResponse<T>;
  static constexpr std::string_view name = "PaginatedResponse";
  static constexpr std::array fields{
      record_detail::required<&R::data>("data"),
      record_detail::trailing<&R::meta>("meta"),
  };
};

template <>
struct RecordSchema<SalesInfo> {
  using R = SalesInfo;
  static constexpr std::string_view name = "SalesInfo";
  static constexpr std::array fields{
      record_detail::required<&R::sales_count>("salesCount"),
      record_detail::required<&R::revenue_cents>("revenueCents"),
  };
};

template <>
struct RecordSchema<CatalogueTrack> {
  using R = CatalogueTrack;
  static constexpr std::string_view name = "CatalogueTrack";
  static constexpr std::array fields{
      record_detail::required<&R::id>("id"),
      record_detail::required<&R::title>("title"),
      record_detail::trailing<&R::slug>("slug"),
      record_detail::trailing<&R::genre>("genre"),
      record_detail::trailing<&R::mood>("mood"),
      record_detail::trailing<&R::status>("status"),
      record_detail::trailing<&R::visibility>("visibility"),
      record_detail::trailing<&R::price_cents>("priceCents"),
      record_detail::trailing<&R::is_downloadable>("isDownloadable"),
      record_detail::trailing<&R::artwork_url>("artworkUrl"),
      record_detail::trailing<&R::artwork_thumb_url>("artworkThumbUrl"),
      record_detail::trailing<&R::play_count>("playCount"),
      record_detail::trailing<&R::like_count>("likeCount"),
      record_detail::trailing<&R::download_count>("downloadCount"),
      record_detail::trailing<&R::average_rating>("averageRating"),
      record_detail::trailing<&R::rating_count>("ratingCount"),
      record_detail::trailing<&R::duration_seconds>("durationSeconds"),
      record_detail::trailing<&R::created_at>("createdAt"),
      record_detail::trailing<&R::has_fingerprint>("hasFingerprint"),
      record_detail::trailing<&R::has_provenance>("hasProvenance"),
      record_detail::trailing<&R::has_lossless>("hasLossless"),
      record_detail::trailing<&R::artist_name>("artistName"),
      record_detail::trailing<&R::artist_slug>("artistSlug"),
      record_detail::trailing<&R::album_id>("albumId"),
      record_detail::trailing<&R::album_title>("albumTitle"),
      record_detail::trailing<&R::sales>("sales"),
  };
};

template <>
struct RecordSchema<TrackStats> {
  using R = TrackStats;
  static constexpr std::string_view name = "TrackStats";
  static constexpr std::array fields{
      record_detail::required<&R::total>("total"),
      record_detail::required<&R::published>("published"),
      record_detail::required<&R::processing>("processing"),
      record_detail::required<&R::draft>("draft"),
      record_detail::required<&R::downloadable>("downloadable"),
      record_detail::required<&R::with_fingerprint>("withFingerprint"),
      record_detail::required<&R::with_provenance>("withProvenance"),
  };
};

template <class Name>
struct RecordSchema<SalesTotals<Name>> {
  using R = SalesTotals<Name>;
  static constexpr std::string_view name = Name::value;
  static constexpr std::array fields{
      record_detail::required<&R::total_sales>("totalSales"),
      record_detail::required<&R::total_revenue_cents>("totalRevenueCents"),
      record_detail::required<&R::total_payout_cents>("totalPayoutCents"),
  };
};

template <>
struct RecordSchema<CatalogSummary> {
  using R = CatalogSummary;
  static constexpr std::string_view name = "CatalogSummary";
  static constexpr std::array fields{
      record_detail::required<&R::tracks>("tracks"),
      record_detail::required<&R::albums>("albums"),
      record_detail::required<&R::artist_profiles>("artistProfiles"),
      record_detail::required<&R::sales>("sales"),
  };
};

template <>
struct RecordSchema<PeriodSales> {
  using R = PeriodSales;
  static constexpr std::string_view name = "PeriodSales";
  static constexpr std::array fields{
      record_detail::required<&R::total_sales>("totalSales"),
      record_detail::required<&R::total_revenue_cents>("totalRevenueCents"),
      record_detail::required<&R::total_payout_cents>("totalPayoutCents"),
      record_detail::required<&R::total_platform_fee_cents>("totalPlatformFeeCents"),
  };
};

template <>
struct RecordSchema<TopTrackSale> {
  using R = TopTrackSale;
  static constexpr std::string_view name = "TopTrackSale";
  static constexpr std::array fields{
      record_detail::optional<&R::track_id>("trackId"),
      record_detail::optional<&R::title>("title"),
      record_detail::optional<&R::slug>("slug"),
      record_detail::optional<&R::artwork_url>("artworkUrl"),
      record_detail::required<&R::sales_count>("salesCount"),
      record_detail::required<&R::revenue_cents>("revenueCents"),
      record_detail::required<&R::payout_cents>("payoutCents"),
  };
};

template <>
struct RecordSchema<SalesSummary> {
  using R = SalesSummary;
  static constexpr std::string_view name = "SalesSummary";
  static constexpr std::array fields{
      record_detail::required<&R::period>("period"),
      record_detail::required<&R::all_time>("allTime"),
      record_detail::required<&R::top_tracks>("topTracks"),
  };
};

template <>
struct RecordSchema<MonthlyBreakdown> {
  using R = MonthlyBreakdown;
  static constexpr std::string_view name = "MonthlyBreakdown";
  static constexpr std::array fields{
      record_detail::required<&R::month>("month"),
      record_detail::required<&R::sales_count>("salesCount"),
      record_detail::required<&R::earnings_cents>("earningsCents"),
      record_detail::required<&R::revenue_cents>("revenueCents"),
  };
};

template <>
struct RecordSchema<EarningsSummary> {
  using R = EarningsSummary;
  static constexpr std::string_view name = "EarningsSummary";
  static constexpr std::array fields{
      record_detail::required<&R::total_earned_cents>("totalEarnedCents"),
      record_detail::required<&R::this_month_cents>("thisMonthCents"),
      record_detail::required<&R::last_month_cents>("lastMonthCents"),
      record_detail::required<&R::balance_cents>("balanceCents"),
      record_detail::required<&R::pending_payout_cents>("pendingPayoutCents"),
      record_detail::required<&R::pending_payout_count>("pendingPayoutCount"),
      record_detail::required<&R::paid_out_cents>("paidOutCents"),
      record_detail::required<&R::paid_out_count>("paidOutCount"),
      record_detail::required<&R::publishing_fees_paid_cents>("publishingFeesPaidCents"),
      // Absent reads as no rows; null is refused like any other value that is not a list.
      record_detail::trailing<&R::monthly_breakdown>("monthlyBreakdown"),
  };
};

template <>
struct RecordSchema<ArtistProfile> {
  using R = ArtistProfile;
  static constexpr std::string_view name = "ArtistProfile";
  static constexpr std::array fields{
      record_detail::required<&R::id>("id"),
      record_detail::trailing<&R::user_id>("userId"),
      record_detail::trailing<&R::artist_name>("artistName"),
      record_detail::trailing<&R::slug>("slug"),
      record_detail::trailing<&R::bio>("bio"),
      record_detail::trailing<&R::avatar_url>("avatarUrl"),
      record_detail::trailing<&R::header_image_url>("headerImageUrl"),
      record_detail::trailing<&R::website>("website"),
      record_detail::trailing<&R::social_links>("socialLinks"),
      record_detail::trailing<&R::verified>("verified"),
      record_detail::trailing<&R::follower_count>("followerCount"),
      record_detail::trailing<&R::track_count>("trackCount"),
      record_detail::trailing<&R::studio_user_id>("studioUserId"),
      record_detail::trailing<&R::created_at>("createdAt"),
      record_detail::trailing<&R::updated_at>("updatedAt"),
  };
};

}  // namespace plovex::online
