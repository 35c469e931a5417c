/*
 * Pairs plain structs with compile-time tables that tell the generic reader and writer which JSON
 * key belongs to which member. Each struct that travels as JSON has a RecordSchema specialisation
 * further down, whose `fields` array binds keys to member pointers and marks how absence is
 * treated, in the object form and in the positional array form. Struct and table are linked by
 * hand: a member left out of its table keeps its default after reading, yet still counts in ==. A
 * record nested in another is described by its own schema, so a change of shape belongs there.
 */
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

namespace records {
// A required field.
template <auto M>
constexpr auto required(std::string_view key) {
  // The entry's place in `fields` is also its place in the array form, so reordering a table
  // changes which array element lands in which member.
  return field<M>(key, Presence::Required, InArray::Needed);
}
// An optional field (missing or null: absent) whose position the array form must still hold.
template <auto M>
constexpr auto optional(std::string_view key) {
  // Chosen where an array must be full length: an absent value is then written as null in its
  // slot, not left out at the end.
  return field<M>(key, Presence::Optional, InArray::Needed);
}
// An optional field at which the array form may end.
template <auto M>
constexpr auto trailing(std::string_view key) {
  // Suits only the tail of a table, since an array that ends here leaves out everything after it.
  // Two required entries followed by trailing ones accept an array of two elements.
  return field<M>(key, Presence::Optional, InArray::MayEnd);
}
}  // namespace records

using OptionalText = std::optional<std::string>;
using OptionalCount = std::optional<std::uint64_t>;

// The error body the platform may send with an answer outside 2xx.
struct ApiErrorResponse {
  // The one required member: a body without it does not read as this record, even if code and
  // status are there.
  std::string error;
  OptionalText code;
  // The status as stated inside the body, separate from the status line of the HTTP answer; it may
  // be absent, and nothing here compares the two.
  std::optional<std::uint16_t> status;
  bool operator==(const ApiErrorResponse&) const = default;
};

// The metadata of a track to publish.
struct PublishRequest {
  // The two plain strings are the required members. A request built in code starts with both
  // empty, and the type itself does not tell an unset one from an empty one.
  std::string keycloak_id;
  std::string title;
  OptionalText genre;
  OptionalText subgenre;
  OptionalText mood;
  // Optional numbers keep "not given" apart from zero: an absent bpm is not the same as 0.0, also
  // when two requests are compared.
  std::optional<double> bpm;
  OptionalText musical_key;
  std::optional<double> duration;
  OptionalText language;
  // Three states: true, false and not stated. Test has_value() before the value, because the
  // optional's own conversion to bool is true even when it holds false.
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
  // Held as text, not as parsed JSON, so its content is not checked by this record.
  OptionalText generation_params;
  OptionalText scheduled_at;
  bool operator==(const PublishRequest&) const = default;
};

// The platform's answer to a publication.
struct PublishResponse {
  // Only id and title are certain to be filled after a successful read; check the other members
  // before use.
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
  // The braces value-initialise the content, so a number starts at zero instead of being
  // indeterminate. The comparison below exists only when T itself can be compared.
  T data{};
  bool operator==(const DataResponse&) const = default;
};

// Position and size of one page within a longer list. The zeros are merely starting values; a
// successful read replaces the first three.
struct PaginationMeta {
  std::uint64_t total = 0;
  std::uint64_t page = 0;
  std::uint64_t limit = 0;
  // Taken from the answer as it stands and not derived from total and limit. With a total of 41
  // and a limit of 20, it is still absent if the platform did not send it.
  OptionalCount pages;
  bool operator==(const PaginationMeta&) const = default;
};

// One page of rows.
template <class T>
struct PaginatedResponse {
  // An empty list is a valid page, but the key itself must be present.
  std::vector<T> data;
  // Absent when the answer has rows without page information; a caller that walks through pages
  // must then find its end in another way.
  std::optional<PaginationMeta> meta;
  bool operator==(const PaginatedResponse&) const = default;
};

// Sales of a single track, nested in CatalogueTrack. Money is held in whole cents, so 1999 stands
// for 19.99 and sums stay exact.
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
  // An absent price is not a price of 0; use value_or(0) only where that difference does not
  // matter.
  OptionalCount price_cents;
  std::optional<bool> is_downloadable;
  OptionalText artwork_url;
  OptionalText artwork_thumb_url;
  OptionalCount play_count;
  OptionalCount like_count;
  OptionalCount download_count;
  // May be absent independently of rating_count, so neither member proves that the other is set.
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
  // The group as a whole is optional, but once it is present both of its figures are required.
  std::optional<SalesInfo> sales;
  bool operator==(const CatalogueTrack&) const = default;
};

// Track counts for the catalogue summary. Nothing here ties total to the sum of the states, so do
// not derive one from the other.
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
  // Name is used by no member; it only makes the instantiations distinct types, so one cannot be
  // assigned to the other by mistake, and supplies the schema name.
  std::uint64_t total_sales = 0;
  std::uint64_t total_revenue_cents = 0;
  std::uint64_t total_payout_cents = 0;
  bool operator==(const SalesTotals&) const = default;
};
// A tag type that is never stored. It is a struct because a string_view cannot be a template
// argument itself.
struct SalesSummaryBriefName {
  static constexpr std::string_view value = "SalesSummaryBrief";
};
// The second tag; a further record of the same shape needs only such a tag and an alias, as the
// schema is shared.
struct AllTimeSalesName {
  static constexpr std::string_view value = "AllTimeSales";
};
using SalesSummaryBrief = SalesTotals<SalesSummaryBriefName>;
using AllTimeSales = SalesTotals<AllTimeSalesName>;

// Combines two nested records with two plain counts. All four parts are required, so a missing
// sales block makes the whole summary unreadable instead of showing zeros.
struct CatalogSummary {
  TrackStats tracks;
  std::uint64_t albums = 0;
  std::uint64_t artist_profiles = 0;
  SalesSummaryBrief sales;
  bool operator==(const CatalogSummary&) const = default;
};

// The shape of SalesTotals plus the platform fee. It is a struct of its own, so the fee can be
// required here without being demanded of the all-time totals.
struct PeriodSales {
  std::uint64_t total_sales = 0;
  std::uint64_t total_revenue_cents = 0;
  std::uint64_t total_payout_cents = 0;
  std::uint64_t total_platform_fee_cents = 0;
  bool operator==(const PeriodSales&) const = default;
};

// One row of the best-selling list. The describing texts may be absent while the figures may not,
// so code that shows or groups rows must cope with a missing track_id or title.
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

// Figures for the requested period beside those for all time. Only the period part has a platform
// fee, so the two blocks cannot be compared on that figure.
struct SalesSummary {
  PeriodSales period;
  AllTimeSales all_time;
  std::vector<TopTrackSale> top_tracks;
  bool operator==(const SalesSummary&) const = default;
};

// One month's row in EarningsSummary. The month is kept as the text received; its format is not
// checked, so parse it with care before sorting or calculating.
struct MonthlyBreakdown {
  std::string month;
  std::uint64_t sales_count = 0;
  std::uint64_t earnings_cents = 0;
  std::uint64_t revenue_cents = 0;
  bool operator==(const MonthlyBreakdown&) const = default;
};

// Amounts and counts stand side by side as the same integer type, so the compiler does not notice
// a mix-up: pending_payout_cents is money, pending_payout_count a number of payouts.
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
  // A plain vector and not an optional one, so callers can loop over it directly but cannot tell
  // an omitted list from an empty one.
  std::vector<MonthlyBreakdown> monthly_breakdown;
  bool operator==(const EarningsSummary&) const = default;
};

// One artist profile. Apart from id, every member may be absent, the name included, so a display
// needs a fallback.
struct ArtistProfile {
  std::string id;
  OptionalText user_id;
  OptionalText artist_name;
  OptionalText slug;
  OptionalText bio;
  OptionalText avatar_url;
  OptionalText header_image_url;
  OptionalText website;
  // Kept as raw JSON because the record sets no inner shape for it; check its type before indexing
  // into it.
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
  // The name under which the generic record code knows this type; it is written by hand, so
  // renaming the struct does not change it.
  static constexpr std::string_view name = "ApiErrorResponse";
  // The element type and length of the array are deduced, which works only because field<M> gives
  // the same type for each entry, whatever the type of the member.
  static constexpr std::array fields{
      records::required<&R::error>("error"),
      records::optional<&R::code>("code"),
      records::optional<&R::status>("status"),
  };
};

// Two required keys and 24 optional ones. None is trailing, so the array form needs all 26
// positions, even for a request that has only a Keycloak id and a title.
template <>
struct RecordSchema<PublishRequest> {
  using R = PublishRequest;
  static constexpr std::string_view name = "PublishRequest";
  // Keys are camelCase while members are snake_case, and each pair is spelled out, so a typing
  // error in a key is not caught by the compiler. The key "explicit" belongs to explicit_content
  // because explicit is a reserved word in C++.
  static constexpr std::array fields{
      records::required<&R::keycloak_id>("keycloakId"),
      records::required<&R::title>("title"),
      records::optional<&R::genre>("genre"),
      records::optional<&R::subgenre>("subgenre"),
      records::optional<&R::mood>("mood"),
      records::optional<&R::bpm>("bpm"),
      records::optional<&R::musical_key>("musicalKey"),
      records::optional<&R::duration>("duration"),
      records::optional<&R::language>("language"),
      records::optional<&R::explicit_content>("explicit"),
      records::optional<&R::description>("description"),
      records::optional<&R::backstory>("backstory"),
      records::optional<&R::backstory_visibility>("backstoryVisibility"),
      records::optional<&R::lyrics>("lyrics"),
      records::optional<&R::synced_lyrics>("syncedLyrics"),
      records::optional<&R::tags>("tags"),
      records::optional<&R::energy>("energy"),
      records::optional<&R::credits>("credits"),
      records::optional<&R::album>("album"),
      records::optional<&R::artist>("artist"),
      records::optional<&R::artist_profile_id>("artistProfileId"),
      records::optional<&R::studio_track_id>("studioTrackId"),
      records::optional<&R::parent_track_id>("parentTrackId"),
      records::optional<&R::fingerprint>("fingerprint"),
      records::optional<&R::generation_params>("generationParams"),
      records::optional<&R::scheduled_at>("scheduledAt"),
  };
};

// Unlike the request, this may be cut short in the array form: an id and a title alone are enough,
// and a third element would be the slug.
template <>
struct RecordSchema<PublishResponse> {
  using R = PublishResponse;
  static constexpr std::string_view name = "PublishResponse";
  static constexpr std::array fields{
      records::required<&R::id>("id"),
      records::required<&R::title>("title"),
      records::trailing<&R::slug>("slug"),
      records::trailing<&R::status>("status"),
      records::trailing<&R::artist_name>("artistName"),
      records::trailing<&R::artwork_url>("artworkUrl"),
  };
};

// A partial specialisation, so one table serves each content type. The name does not mention T and
// is the same for all of them.
template <class T>
struct RecordSchema<DataResponse<T>> {
  using R = DataResponse<T>;
  static constexpr std::string_view name = "DataResponse";
  static constexpr std::array fields{
      records::required<&R::data>("data"),
  };
};

// An array of three numbers is complete here; a fourth one is the page count.
template <>
struct RecordSchema<PaginationMeta> {
  using R = PaginationMeta;
  static constexpr std::string_view name = "PaginationMeta";
  static constexpr std::array fields{
      records::required<&R::total>("total"),
      records::required<&R::page>("page"),
      records::required<&R::limit>("limit"),
      records::trailing<&R::pages>("pages"),
  };
};

// Covers pages of any row type that can itself be read. Absent meta is accepted, absent data is
// not.
template <class T>
struct RecordSchema<PaginatedResponse<T>> {
  using R = PaginatedResponse<T>;
  static constexpr std::string_view name = "PaginatedResponse";
  static constexpr std::array fields{
      records::required<&R::data>("data"),
      records::trailing<&R::meta>("meta"),
  };
};

// Both figures are required, so the array form is exactly a pair, with the count before the
// revenue.
template <>
struct RecordSchema<SalesInfo> {
  using R = SalesInfo;
  static constexpr std::string_view name = "SalesInfo";
  static constexpr std::array fields{
      records::required<&R::sales_count>("salesCount"),
      records::required<&R::revenue_cents>("revenueCents"),
  };
};

// Only id and title are required. An array of eight elements ends at priceCents and leaves the
// remaining members absent; a new key belongs at the end, or later array elements shift to the
// wrong members.
template <>
struct RecordSchema<CatalogueTrack> {
  using R = CatalogueTrack;
  static constexpr std::string_view name = "CatalogueTrack";
  static constexpr std::array fields{
      records::required<&R::id>("id"),
      records::required<&R::title>("title"),
      records::trailing<&R::slug>("slug"),
      records::trailing<&R::genre>("genre"),
      records::trailing<&R::mood>("mood"),
      records::trailing<&R::status>("status"),
      records::trailing<&R::visibility>("visibility"),
      records::trailing<&R::price_cents>("priceCents"),
      records::trailing<&R::is_downloadable>("isDownloadable"),
      records::trailing<&R::artwork_url>("artworkUrl"),
      records::trailing<&R::artwork_thumb_url>("artworkThumbUrl"),
      records::trailing<&R::play_count>("playCount"),
      records::trailing<&R::like_count>("likeCount"),
      records::trailing<&R::download_count>("downloadCount"),
      records::trailing<&R::average_rating>("averageRating"),
      records::trailing<&R::rating_count>("ratingCount"),
      records::trailing<&R::duration_seconds>("durationSeconds"),
      records::trailing<&R::created_at>("createdAt"),
      records::trailing<&R::has_fingerprint>("hasFingerprint"),
      records::trailing<&R::has_provenance>("hasProvenance"),
      records::trailing<&R::has_lossless>("hasLossless"),
      records::trailing<&R::artist_name>("artistName"),
      records::trailing<&R::artist_slug>("artistSlug"),
      records::trailing<&R::album_id>("albumId"),
      records::trailing<&R::album_title>("albumTitle"),
      records::trailing<&R::sales>("sales"),
  };
};

// All seven members are integers, so a swapped order would still read without an error in the
// array form and only yield wrong counts.
template <>
struct RecordSchema<TrackStats> {
  using R = TrackStats;
  static constexpr std::string_view name = "TrackStats";
  static constexpr std::array fields{
      records::required<&R::total>("total"),
      records::required<&R::published>("published"),
      records::required<&R::processing>("processing"),
      records::required<&R::draft>("draft"),
      records::required<&R::downloadable>("downloadable"),
      records::required<&R::with_fingerprint>("withFingerprint"),
      records::required<&R::with_provenance>("withProvenance"),
  };
};

// Serves SalesSummaryBrief and AllTimeSales alike, so a key changed here changes in both; only the
// name differs, taken from the tag.
template <class Name>
struct RecordSchema<SalesTotals<Name>> {
  using R = SalesTotals<Name>;
  static constexpr std::string_view name = Name::value;
  static constexpr std::array fields{
      records::required<&R::total_sales>("totalSales"),
      records::required<&R::total_revenue_cents>("totalRevenueCents"),
      records::required<&R::total_payout_cents>("totalPayoutCents"),
  };
};

// Each entry for tracks and sales refers to a whole record, read through the schemas above, whose
// own required keys apply as well.
template <>
struct RecordSchema<CatalogSummary> {
  using R = CatalogSummary;
  static constexpr std::string_view name = "CatalogSummary";
  static constexpr std::array fields{
      records::required<&R::tracks>("tracks"),
      records::required<&R::albums>("albums"),
      records::required<&R::artist_profiles>("artistProfiles"),
      records::required<&R::sales>("sales"),
  };
};

// Repeats the three keys of SalesTotals in the same order and adds the fee, so an array of three
// elements is too short for this record.
template <>
struct RecordSchema<PeriodSales> {
  using R = PeriodSales;
  static constexpr std::string_view name = "PeriodSales";
  static constexpr std::array fields{
      records::required<&R::total_sales>("totalSales"),
      records::required<&R::total_revenue_cents>("totalRevenueCents"),
      records::required<&R::total_payout_cents>("totalPayoutCents"),
      records::required<&R::total_platform_fee_cents>("totalPlatformFeeCents"),
  };
};

// The optional entries come first and required ones follow, so they cannot be trailing: a row
// without texts is [null, null, null, null, 3, 2997, 2400] in the array form.
template <>
struct RecordSchema<TopTrackSale> {
  using R = TopTrackSale;
  static constexpr std::string_view name = "TopTrackSale";
  static constexpr std::array fields{
      records::optional<&R::track_id>("trackId"),
      records::optional<&R::title>("title"),
      records::optional<&R::slug>("slug"),
      records::optional<&R::artwork_url>("artworkUrl"),
      records::required<&R::sales_count>("salesCount"),
      records::required<&R::revenue_cents>("revenueCents"),
      records::required<&R::payout_cents>("payoutCents"),
  };
};

// The list of top tracks must be present even when nothing was sold; it is then an empty list.
template <>
struct RecordSchema<SalesSummary> {
  using R = SalesSummary;
  static constexpr std::string_view name = "SalesSummary";
  static constexpr std::array fields{
      records::required<&R::period>("period"),
      records::required<&R::all_time>("allTime"),
      records::required<&R::top_tracks>("topTracks"),
  };
};

// In the array form earnings come before revenue, whereas TopTrackSale has revenue before payout;
// do not assume one order for both.
template <>
struct RecordSchema<MonthlyBreakdown> {
  using R = MonthlyBreakdown;
  static constexpr std::string_view name = "MonthlyBreakdown";
  static constexpr std::array fields{
      records::required<&R::month>("month"),
      records::required<&R::sales_count>("salesCount"),
      records::required<&R::earnings_cents>("earningsCents"),
      records::required<&R::revenue_cents>("revenueCents"),
  };
};

// Nine required figures followed by the list, so the shortest array form has nine elements.
template <>
struct RecordSchema<EarningsSummary> {
  using R = EarningsSummary;
  static constexpr std::string_view name = "EarningsSummary";
  static constexpr std::array fields{
      records::required<&R::total_earned_cents>("totalEarnedCents"),
      records::required<&R::this_month_cents>("thisMonthCents"),
      records::required<&R::last_month_cents>("lastMonthCents"),
      records::required<&R::balance_cents>("balanceCents"),
      records::required<&R::pending_payout_cents>("pendingPayoutCents"),
      records::required<&R::pending_payout_count>("pendingPayoutCount"),
      records::required<&R::paid_out_cents>("paidOutCents"),
      records::required<&R::paid_out_count>("paidOutCount"),
      records::required<&R::publishing_fees_paid_cents>("publishingFeesPaidCents"),
      // Absent reads as no rows; null is refused like any other value that is not a list.
      records::trailing<&R::monthly_breakdown>("monthlyBreakdown"),
  };
};

// With id as the only required key, an array of one element is already a full record, and the 14
// others follow in the order of the table.
template <>
struct RecordSchema<ArtistProfile> {
  using R = ArtistProfile;
  static constexpr std::string_view name = "ArtistProfile";
  static constexpr std::array fields{
      records::required<&R::id>("id"),
      records::trailing<&R::user_id>("userId"),
      records::trailing<&R::artist_name>("artistName"),
      records::trailing<&R::slug>("slug"),
      records::trailing<&R::bio>("bio"),
      records::trailing<&R::avatar_url>("avatarUrl"),
      records::trailing<&R::header_image_url>("headerImageUrl"),
      records::trailing<&R::website>("website"),
      records::trailing<&R::social_links>("socialLinks"),
      records::trailing<&R::verified>("verified"),
      records::trailing<&R::follower_count>("followerCount"),
      records::trailing<&R::track_count>("trackCount"),
      records::trailing<&R::studio_user_id>("studioUserId"),
      records::trailing<&R::created_at>("createdAt"),
      records::trailing<&R::updated_at>("updatedAt"),
  };
};

}  // namespace plovex::online
