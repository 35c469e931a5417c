/*
 * Feeds JSON bodies to the record readers and checks what they read, how the result is written
 * back and which error text a bad body gives. Many tests pass a table of cases to one shared
 * runner, which finds the reader by its name, runs it on the text and compares either the value or
 * the error. Tests that care about the order of keys compare written text instead. A final group
 * reads a publish request from a JSON value that is already parsed, where order and length errors
 * differ from those of the text reader. The table of readers is built once and never changed, so
 * the tests do not depend on each other.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

#include "plovex/online/models.hpp"

namespace {

using nlohmann::json;
using namespace plovex::online;

// Every record reader, by name, reading a body text and writing the result as a sorted value.
using Reader = std::function<plovex::Result<json>(std::string_view)>;

// Hides the record type R behind one signature, so that readers of different types fit in one map.
// The record goes through read_record_text and back through to_json_value, which means a case
// checks reading and writing together.
template <class R>
Reader reader() {
  return [](std::string_view text) -> plovex::Result<json> {
    auto record = read_record_text<R>(text);
    // The error text is passed on unchanged, as the cases compare it word for word.
    if (!record) return plovex::Error{record.error()};
    return to_json_value(record.value());
  };
}

// The DataResponse readers answer their data, as the commands do.
template <class T>
Reader data_reader() {
  // Reads the whole envelope but writes only its `data`, so expected values have no "data" key
  // around them. Errors can still come from the envelope itself, such as a missing `data`.
  return [](std::string_view text) -> plovex::Result<json> {
    auto record = read_record_text<DataResponse<T>>(text);
    if (!record) return plovex::Error{record.error()};
    return plovex::online::records::to_value<json>(record.value().data);
  };
}

// The names are the keys that the cases use. Lookups go through at(), which throws on an unknown
// name, so a misspelt record fails its test instead of passing unnoticed. PaginatedResponse is
// tried with catalogue tracks as its items.
const std::map<std::string, Reader>& readers() {
  // A function-local static is built at the first call, so no test depends on the order in which
  // globals are initialised.
  static const std::map<std::string, Reader> all = {
      {"ApiErrorResponse", reader<ApiErrorResponse>()},
      {"PublishResponse", reader<PublishResponse>()},
      {"PaginatedResponse", reader<PaginatedResponse<CatalogueTrack>>()},
      {"PaginationMeta", reader<PaginationMeta>()},
      {"SalesInfo", reader<SalesInfo>()},
      {"CatalogueTrack", reader<CatalogueTrack>()},
      {"CatalogSummary", reader<CatalogSummary>()},
      {"TrackStats", reader<TrackStats>()},
      {"SalesSummaryBrief", reader<SalesSummaryBrief>()},
      {"AllTimeSales", reader<AllTimeSales>()},
      {"PeriodSales", reader<PeriodSales>()},
      {"SalesSummary", reader<SalesSummary>()},
      {"TopTrackSale", reader<TopTrackSale>()},
      {"EarningsSummary", reader<EarningsSummary>()},
      {"MonthlyBreakdown", reader<MonthlyBreakdown>()},
      {"ArtistProfile", reader<ArtistProfile>()},
      {"Data<CatalogSummary>", data_reader<CatalogSummary>()},
      {"Data<SalesSummary>", data_reader<SalesSummary>()},
      {"Data<EarningsSummary>", data_reader<EarningsSummary>()},
      {"Data<ArtistProfiles>", data_reader<std::vector<ArtistProfile>>()},
  };
  return all;
}

// One row of a table: `record` is a key of readers(), and `input` is the raw body, which may be
// broken JSON.
struct RecordCase {
  std::string record;
  std::string input;
  // The written value (as JSON text) when the read succeeds ("ANY": whatever it is); "!" + the
  // error text when it fails,
  // or "!" alone when any failure will do (the JSON syntax errors, whose wording is the parser's).
  std::string expected;
};

// A failed ASSERT leaves this function and so skips the rest of its table, but the calling test
// goes on. The trace names the record and input of the case, as all cases fail at the same source
// lines.
void run(const std::vector<RecordCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record + " <- " + c.input);
    const auto read = readers().at(c.record)(c.input);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(read.ok()) << "read as " << read.value().dump();
      // A lone "!" has length 1 and only asks for a failure. With more text, everything after the
      // mark must equal the error.
      if (c.expected.size() > 1) {
        EXPECT_EQ(read.error(), c.expected.substr(1));
      }
    } else {
      ASSERT_TRUE(read.ok()) << read.error();
      if (c.expected != "ANY") {
        // Both sides are compared as parsed values, so the order of keys and the spacing in the
        // expected text do not matter here. The written order is checked separately on dumped
        // text.
        EXPECT_EQ(read.value(), json::parse(c.expected));
      }
    }
  }
}

// The 24 optional keys of a catalogue track, written as null. With `id` and `title` they make up
// the 26 elements that the array form's error text names, so a new field has to be added here as
// well.
const std::string kTrackNulls =
    R"("albumId":null,"albumTitle":null,"artistName":null,"artistSlug":null,"artworkThumbUrl":null,)"
    R"("artworkUrl":null,"averageRating":null,"createdAt":null,"downloadCount":null,"durationSeconds":null,)"
    R"("genre":null,"hasFingerprint":null,"hasLossless":null,"hasProvenance":null,"isDownloadable":null,)"
    R"("likeCount":null,"mood":null,"playCount":null,"priceCents":null,"ratingCount":null,"sales":null,)"
    R"("slug":null,"status":null,"visibility":null)";

// The expected value of a track that has nothing but its two required fields. Both arguments go
// into the text without escaping, so they must not hold quotes or backslashes.
std::string track(const std::string& id, const std::string& title) {
  return R"({"id":")" + id + R"(","title":")" + title + R"(",)" + kTrackNulls + "}";
}

TEST(Records, DocumentRules) {
  run({
      // Whitespace around the one value is fine; anything else after it is not.
      {"SalesInfo", " \t\r\n{\"salesCount\":1,\"revenueCents\":2} \n\t", R"({"salesCount":1,"revenueCents":2})"},
      {"SalesInfo", R"({"salesCount":1,"revenueCents":2} x)", "!"},
      {"SalesInfo", R"({"salesCount":1,"revenueCents":2}{})", "!"},
      {"SalesInfo", "", "!"},
      {"SalesInfo", "   ", "!"},
      {"SalesInfo", R"({"salesCount":1,"revenueCents":2)", "!"},
      {"SalesInfo", "not json", "!"},
      // A byte-order mark is refused, even before a valid value.
      {"SalesInfo", "\xEF\xBB\xBF{\"salesCount\":1,\"revenueCents\":2}", "!"},
      // Strings must be valid UTF-8, in unknown members too.
      {"SalesInfo", "{\"x\":\"\xC3\",\"salesCount\":1,\"revenueCents\":2}", "!"},
      // Unknown members are skipped whatever they hold, but must be well-formed.
      {"SalesInfo", R"({"x":{"y":[1,{"z":null}]},"salesCount":1,"x":2,"revenueCents":2})",
       R"({"salesCount":1,"revenueCents":2})"},
      {"SalesInfo", R"({"x":[1,],"salesCount":1,"revenueCents":2})", "!"},
      // Keys compare after escapes are resolved, and exactly.
      {"SalesInfo", R"({"sales\u0043ount":1,"revenueCents":2})", R"({"salesCount":1,"revenueCents":2})"},
      {"SalesInfo", R"({"SalesCount":1,"revenueCents":2})", "!missing field `salesCount`"},
  });
}

TEST(Records, NestingLimitCountsEveryLevelOfTheDocument) {
  // An artist profile list: envelope object (1), data array (2), profile object (3), then
  // socialLinks arrays up to the limit.
  auto profiles = [](int social_depth) {
    // Builds `social_depth` empty arrays inside each other, so the document is three levels deeper
    // than the argument says.
    return R"({"data":[{"id":"a","socialLinks":)" + std::string(social_depth, '[') +
           std::string(social_depth, ']') + "}]}";
  };
  const auto read = readers().at("Data<ArtistProfiles>");
  // 3 + 124 = 127 levels are accepted, and one more, 128 in all, is refused. The second read only
  // supplies the text for a failure message.
  ASSERT_TRUE(read(profiles(124)).ok()) << read(profiles(124)).error();
  EXPECT_FALSE(read(profiles(125)).ok());
  // Deep nesting inside a skipped member counts too.
  const std::string deep_unknown = R"({"x":)" + std::string(200000, '[') + std::string(200000, ']') +
                                   R"(,"salesCount":1,"revenueCents":2})";
  // With 200000 open brackets, a skipper that calls itself once per level without a limit could
  // run out of stack. The reader has to stop at the same limit even for a member whose content it
  // throws away.
  EXPECT_FALSE(readers().at("SalesInfo")(deep_unknown).ok());
}

TEST(Records, UnsignedNumbersAreExact) {
  // The largest unsigned 64-bit value, 2^64 - 1. A double has 53 bits of precision and would round
  // it to 18446744073709551616, so a reader that passes through double fails the exact comparison.
  const std::string big = "18446744073709551615";
  // One above the maximum is refused, not wrapped to 0. A number written with a fraction or an
  // exponent counts as floating point even when it is whole, so 1.0 and 1e3 are refused, and the
  // message shows 1e3 as `1000.0`. Negative numbers are refused too, including -0.
  run({
      {"SalesInfo", R"({"salesCount":0,"revenueCents":)" + big + "}",
       R"({"salesCount":0,"revenueCents":)" + big + "}"},
      {"SalesInfo", R"({"salesCount":18446744073709551616,"revenueCents":1})", "!"},
      {"SalesInfo", R"({"salesCount":-1,"revenueCents":1})", "!invalid value: integer `-1`, expected u64"},
      {"SalesInfo", R"({"salesCount":-0,"revenueCents":1})", "!"},
      {"SalesInfo", R"({"salesCount":1.0,"revenueCents":1})", "!invalid type: floating point `1.0`, expected u64"},
      {"SalesInfo", R"({"salesCount":1.5,"revenueCents":1})", "!invalid type: floating point `1.5`, expected u64"},
      {"SalesInfo", R"({"salesCount":1e3,"revenueCents":1})", "!invalid type: floating point `1000.0`, expected u64"},
      {"SalesInfo", R"({"salesCount":"3","revenueCents":1})", R"(!invalid type: string "3", expected u64)"},
      {"SalesInfo", R"({"salesCount":true,"revenueCents":1})", "!invalid type: boolean `true`, expected u64"},
      {"SalesInfo", R"({"salesCount":null,"revenueCents":1})", "!invalid type: null, expected u64"},
      {"SalesInfo", R"({"salesCount":[],"revenueCents":1})", "!invalid type: sequence, expected u64"},
      {"SalesInfo", R"({"salesCount":{},"revenueCents":1})", "!invalid type: map, expected u64"},
  });
  // The same exactness is needed for an optional count, and in the dumped text as well: the digits
  // must appear in full, without an exponent.
  const auto profile = readers().at("ArtistProfile")(R"({"id":"a","followerCount":)" + big + "}");
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(profile.value()["followerCount"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_NE(profile.value().dump().find(big), std::string::npos);
}

// Covers records given as JSON objects, above all which error wins when several apply. Type errors
// and repeated keys are reported where they are met, missing fields only after the closing brace.
// The second case lacks both `albums` and `sales`, and `albums` is named because it is declared
// first. A repeated key fails even if its first value was null, so the reader has to remember that
// a key was seen apart from the value it holds.
TEST(Records, ObjectForm) {
  run({
      // Required keys are checked in declaration order once the object has ended.
      {"CatalogSummary", "{}", "!missing field `tracks`"},
      {"CatalogSummary",
       R"({"tracks":[1,2,3,4,5,6,7],"artistProfiles":1,"extra":{"a":[{}]}})", "!missing field `albums`"},
      {"EarningsSummary", "{}", "!missing field `totalEarnedCents`"},
      {"ArtistProfile", "{}", "!missing field `id`"},
      {"ArtistProfile", R"({"ID":"x","Id":"y"})", "!missing field `id`"},
      {"SalesSummary", R"({"period":[1,2,3,4],"allTime":[1,2,3]})", "!missing field `topTracks`"},
      // A known key given twice fails at once, also after null and with equal values.
      {"CatalogSummary", R"({"albums":1,"albums":1})", "!duplicate field `albums`"},
      {"TopTrackSale", R"({"trackId":null,"trackId":"t","salesCount":1,"revenueCents":1,"payoutCents":1})",
       "!duplicate field `trackId`"},
      {"ArtistProfile", R"({"id":"a","bio":null,"bio":null})", "!duplicate field `bio`"},
      {"CatalogueTrack", R"({"slug":null,"id":"t","title":"x","slug":"s"})", "!duplicate field `slug`"},
      {"Data<CatalogSummary>", R"({"data":[[1,2,3,4,5,6,7],1,1,[1,2,3]],"data":null})", "!duplicate field `data`"},
      // Unknown keys may repeat.
      {"ArtistProfile", R"({"x":1,"x":2,"id":"a"})", "ANY"},
      // Type errors come as soon as the value is met, before any missing field.
      {"SalesInfo", R"({"revenueCents":"1"})", R"(!invalid type: string "1", expected u64)"},
      // Null: absent for optional keys, refused for required ones and for records and lists.
      {"CatalogueTrack", R"({"id":null,"title":"x"})", "!invalid type: null, expected a string"},
      {"SalesSummary", R"({"period":null,"allTime":[1,2,3],"topTracks":[]})",
       "!invalid type: null, expected struct PeriodSales"},
      {"SalesSummary", R"({"period":[1,2,3,4],"allTime":[1,2,3],"topTracks":null})", "!"},
      {"EarningsSummary", R"([1,2,3,4,5,6,7,8,9,null])", "!"},
      {"Data<CatalogSummary>", R"({"data":null})", "!invalid type: null, expected struct CatalogSummary"},
      {"Data<ArtistProfiles>", R"({"data":null})", "!"},
      {"Data<ArtistProfiles>", R"({})", "!missing field `data`"},
      // Any other JSON value where a record is expected.
      {"PaginatedResponse", R"({"data":[],"meta":"x"})", R"(!invalid type: string "x", expected struct PaginationMeta)"},
      {"TrackStats", "7", "!invalid type: integer `7`, expected struct TrackStats"},
      {"TrackStats", "null", "!invalid type: null, expected struct TrackStats"},
      {"PublishResponse", R"("x")", R"(!invalid type: string "x", expected struct PublishResponse)"},
  });
}

// Covers records given as JSON arrays, whose positions follow the declaration order: "[9,8,7]" as
// sales means 9 sold, 8 revenue and 7 payout. A short array fails with its length, unless only
// elements that may be left out are missing. Such a tail can be dropped, but a gap in the middle
// needs an explicit null. The rule is set per record: PaginationMeta accepts three of its four
// elements, while ApiErrorResponse wants all three of its own. An array that is too long always
// fails.
TEST(Records, ArrayForm) {
  // Leaving out the last element and giving null for it are not the same: nine elements give an
  // EarningsSummary an empty breakdown, whereas a null in tenth place is refused in the object
  // tests.
  run({
      // All positions needed.
      {"SalesInfo", "[3,4]", R"({"salesCount":3,"revenueCents":4})"},
      {"SalesInfo", "[3]", "!invalid length 1, expected struct SalesInfo with 2 elements"},
      {"SalesInfo", "[]", "!invalid length 0, expected struct SalesInfo with 2 elements"},
      {"SalesInfo", "[3,4,5]", "!trailing characters"},
      {"MonthlyBreakdown", R"(["2026-01",1,2])", "!invalid length 3, expected struct MonthlyBreakdown with 4 elements"},
      {"TopTrackSale", "[null,null,null,null,1,2,3]",
       R"({"artworkUrl":null,"payoutCents":3,"revenueCents":2,"salesCount":1,"slug":null,"title":null,"trackId":null})"},
      {"TopTrackSale", "[null,null,null,null,1,2]", "!invalid length 6, expected struct TopTrackSale with 7 elements"},
      {"ApiErrorResponse", R"(["boom"])", "!invalid length 1, expected struct ApiErrorResponse with 3 elements"},
      {"ApiErrorResponse", R"(["boom",null,500])", R"({"code":null,"error":"boom","status":500})"},
      {"CatalogSummary", "[[1,2,3,4,5,6,7],3,1,[9,8,7]]",
       R"({"albums":3,"artistProfiles":1,"sales":{"totalPayoutCents":7,"totalRevenueCents":8,"totalSales":9},)"
       R"("tracks":{"downloadable":5,"draft":4,"processing":3,"published":2,"total":1,"withFingerprint":6,"withProvenance":7}})"},
      {"CatalogSummary", "[[1,2,3,4,5,6,7],3,1]", "!invalid length 3, expected struct CatalogSummary with 4 elements"},
      {"CatalogSummary", "[[1,2,3,4,5,6,7],3,1,[9,8,7],0]", "!"},
      // Optional tails may be left out where the record allows it.
      {"CatalogueTrack", R"(["t1","Song"])", track("t1", "Song")},
      {"CatalogueTrack", R"(["t1"])", "!invalid length 1, expected struct CatalogueTrack with 26 elements"},
      {"CatalogueTrack", R"(["t1","Song",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])", "!"},
      {"PaginationMeta", "[10,1,20]", R"({"limit":20,"page":1,"pages":null,"total":10})"},
      {"PaginationMeta", "[10,1]", "!invalid length 2, expected struct PaginationMeta with 4 elements"},
      {"PaginatedResponse", "[[]]", R"({"data":[],"meta":null})"},
      {"PaginatedResponse", "[]", "!invalid length 0, expected struct PaginatedResponse with 2 elements"},
      {"PublishResponse", R"(["p1","Song"])",
       R"({"artistName":null,"artworkUrl":null,"id":"p1","slug":null,"status":null,"title":"Song"})"},
      {"PublishResponse", R"(["p1"])", "!invalid length 1, expected struct PublishResponse with 6 elements"},
      {"PublishResponse", R"(["p1","Song",null,null,null,null,null])", "!"},
      {"EarningsSummary", "[1,2,3,4,5,6,7,8,9]",
       R"({"balanceCents":4,"lastMonthCents":3,"monthlyBreakdown":[],"paidOutCents":7,"paidOutCount":8,)"
       R"("pendingPayoutCents":5,"pendingPayoutCount":6,"publishingFeesPaidCents":9,"thisMonthCents":2,"totalEarnedCents":1})"},
      {"EarningsSummary", "[1,2,3,4,5,6,7,8]", "!invalid length 8, expected struct EarningsSummary with 10 elements"},
      {"ArtistProfile", R"(["a"])", "ANY"},
      {"ArtistProfile", "[]", "!invalid length 0, expected struct ArtistProfile with 15 elements"},
      {"ArtistProfile", R"(["a",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])", "!"},
      // Envelopes hold their content as their single element.
      {"Data<CatalogSummary>", "[[[1,2,3,4,5,6,7],3,1,[9,8,7]]]", "ANY"},
      {"Data<CatalogSummary>", "[]", "!invalid length 0, expected struct DataResponse with 1 element"},
      {"Data<CatalogSummary>", "[[[1,2,3,4,5,6,7],3,1,[9,8,7]],1]", "!"},
      // A bare list of profiles is an envelope whose data is the first profile: not a list.
      {"Data<ArtistProfiles>", R"([{"id":"a"}])", "!invalid type: map, expected a sequence"},
  });
}

// Doubles accept a number written as an integer, so 180 is a valid duration, but not a number in
// quotes. 1e999 is beyond the range of a double and fails instead of becoming infinity. Flags take
// only true and false, so neither 1 nor "true" is converted.
TEST(Records, DoublesAndFlags) {
  run({
      {"CatalogueTrack", R"({"id":"t","title":"x","durationSeconds":180,"averageRating":4.5})", "ANY"},
      {"CatalogueTrack", R"({"id":"t","title":"x","averageRating":"4"})", R"(!invalid type: string "4", expected f64)"},
      {"CatalogueTrack", R"({"id":"t","title":"x","durationSeconds":1e999})", "!"},
      {"CatalogueTrack", R"({"id":"t","title":"x","isDownloadable":1})", "!invalid type: integer `1`, expected a boolean"},
      {"CatalogueTrack", R"({"id":"t","title":"x","isDownloadable":"true"})", R"(!invalid type: string "true", expected a boolean)"},
      {"ArtistProfile", R"({"id":"a","verified":"true"})", R"(!invalid type: string "true", expected a boolean)"},
  });
  // Shows that null for an optional flag reads as absent and is written back as null, and not as
  // false.
  const auto read = readers().at("CatalogueTrack")(R"({"id":"t","title":"x","durationSeconds":180,"isDownloadable":null})");
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read.value()["durationSeconds"].is_number());
  EXPECT_EQ(read.value()["durationSeconds"].get<double>(), 180.0);
  EXPECT_TRUE(read.value()["isDownloadable"].is_null());
}

// The body that comes with a failed request. Only the case without `error` reports a missing
// field. `status` is held in 16 bits, so 65535 is the largest value that fits and 65536 is the
// first to fail; the number is checked, not cut down to 0.
TEST(Records, ErrorBodyOfThePlatform) {
  run({
      {"ApiErrorResponse", R"({"error":"boom","code":"E1","status":400})", R"({"code":"E1","error":"boom","status":400})"},
      {"ApiErrorResponse", R"({"error":"boom","status":null,"code":null})", R"({"code":null,"error":"boom","status":null})"},
      {"ApiErrorResponse", R"({"code":"E1"})", "!missing field `error`"},
      {"ApiErrorResponse", R"({"error":"a","status":65536})", "!invalid value: integer `65536`, expected u16"},
      {"ApiErrorResponse", R"({"error":"a","status":"400"})", "!"},
      {"ApiErrorResponse", R"({"error":"a","error":"b"})", "!duplicate field `error`"},
  });
}

// Compares dumped text, so here the order of keys counts. nlohmann::json keeps object members
// sorted by key, and every optional field that is absent must still appear as null. The inputs
// list their keys in another order to show that the input's order has no effect.
TEST(Records, WrittenValuesHoldEveryKeySorted) {
  // A failed read gives an empty string after a non-fatal failure, as this function returns a
  // value and cannot use ASSERT. The comparison that follows then fails too, and the later ones
  // still run.
  auto read = [](const std::string& record, const std::string& text) {
    auto value = readers().at(record)(text);
    EXPECT_TRUE(value.ok()) << value.error();
    return value.ok() ? value.value().dump() : std::string();
  };
  // The unknown `extra` member is dropped, and the absent `meta` is written as null next to the
  // list.
  EXPECT_EQ(read("PaginatedResponse", R"({"data":[{"title":"Song","id":"t1","extra":{"a":[1]}}]})"),
            R"({"data":[{"albumId":null,"albumTitle":null,"artistName":null,"artistSlug":null,"artworkThumbUrl":null,)"
            R"("artworkUrl":null,"averageRating":null,"createdAt":null,"downloadCount":null,"durationSeconds":null,)"
            R"("genre":null,"hasFingerprint":null,"hasLossless":null,"hasProvenance":null,"id":"t1","isDownloadable":null,)"
            R"("likeCount":null,"mood":null,"playCount":null,"priceCents":null,"ratingCount":null,"sales":null,)"
            R"("slug":null,"status":null,"title":"Song","visibility":null}],"meta":null})");
  // Nested records are sorted at their own level as well, and the `data` envelope is gone from the
  // result.
  EXPECT_EQ(read("Data<CatalogSummary>",
                 R"({"data":{"sales":{"totalSales":1,"totalRevenueCents":2,"totalPayoutCents":3},"albums":4,)"
                 R"("tracks":{"total":9,"published":8,"processing":7,"draft":6,"downloadable":5,"withFingerprint":4,)"
                 R"("withProvenance":3},"artistProfiles":2}})"),
            R"({"albums":4,"artistProfiles":2,"sales":{"totalPayoutCents":3,"totalRevenueCents":2,"totalSales":1},)"
            R"("tracks":{"downloadable":5,"draft":6,"processing":7,"published":8,"total":9,"withFingerprint":4,"withProvenance":3}})");
  // Sorting touches keys only: the two top tracks keep their place in the list. Their absent texts
  // become null, while the three amounts, which are required, come through as given.
  EXPECT_EQ(read("Data<SalesSummary>",
                 R"({"data":{"topTracks":[{"salesCount":1,"revenueCents":2,"payoutCents":3},)"
                 R"({"trackId":"b","salesCount":4,"revenueCents":5,"payoutCents":6}],)"
                 R"("allTime":{"totalSales":1,"totalRevenueCents":2,"totalPayoutCents":3},)"
                 R"("period":{"totalSales":4,"totalRevenueCents":5,"totalPayoutCents":6,"totalPlatformFeeCents":7}}})"),
            R"({"allTime":{"totalPayoutCents":3,"totalRevenueCents":2,"totalSales":1},)"
            R"("period":{"totalPayoutCents":6,"totalPlatformFeeCents":7,"totalRevenueCents":5,"totalSales":4},)"
            R"("topTracks":[{"artworkUrl":null,"payoutCents":3,"revenueCents":2,"salesCount":1,"slug":null,"title":null,"trackId":null},)"
            R"({"artworkUrl":null,"payoutCents":6,"revenueCents":5,"salesCount":4,"slug":null,"title":null,"trackId":"b"}]})");
  EXPECT_EQ(read("Data<EarningsSummary>",
                 R"({"data":{"totalEarnedCents":1,"thisMonthCents":2,"lastMonthCents":3,"balanceCents":4,)"
                 R"("pendingPayoutCents":5,"pendingPayoutCount":6,"paidOutCents":7,"paidOutCount":8,)"
                 R"("publishingFeesPaidCents":9,"monthlyBreakdown":[{"month":"2026-01","salesCount":1,"earningsCents":2,"revenueCents":3}]}})"),
            R"({"balanceCents":4,"lastMonthCents":3,"monthlyBreakdown":[{"earningsCents":2,"month":"2026-01","revenueCents":3,"salesCount":1}],)"
            R"("paidOutCents":7,"paidOutCount":8,"pendingPayoutCents":5,"pendingPayoutCount":6,"publishingFeesPaidCents":9,)"
            R"("thisMonthCents":2,"totalEarnedCents":1})");
  // `socialLinks` holds free JSON and not a fixed record, so it may be an object or a plain
  // string. Inside it a repeated key is no error: the second "z" replaces the first and gives 2.
  // Its keys are sorted at each level, while the array keeps its order and its mixed types.
  EXPECT_EQ(read("Data<ArtistProfiles>",
                 R"({"data":[{"id":"a","socialLinks":{"z":1,"a":{"y":[true,"s"],"b":null},"z":2}},{"id":"b","socialLinks":"x"}]})"),
            R"([{"artistName":null,"avatarUrl":null,"bio":null,"createdAt":null,"followerCount":null,"headerImageUrl":null,)"
            R"("id":"a","slug":null,"socialLinks":{"a":{"b":null,"y":[true,"s"]},"z":2},"studioUserId":null,"trackCount":null,)"
            R"("updatedAt":null,"userId":null,"verified":null,"website":null},)"
            R"({"artistName":null,"avatarUrl":null,"bio":null,"createdAt":null,"followerCount":null,"headerImageUrl":null,)"
            R"("id":"b","slug":null,"socialLinks":"x","studioUserId":null,"trackCount":null,)"
            R"("updatedAt":null,"userId":null,"verified":null,"website":null}])");
  // An empty list is a valid answer and stays an empty list, not null.
  EXPECT_EQ(read("Data<ArtistProfiles>", R"({"data":[]})"), "[]");
  // Two record types of one shape write alike.
  EXPECT_EQ(read("SalesSummaryBrief", "[1,2,3]"), read("AllTimeSales", "[1,2,3]"));
  // The two types share a shape, but each error must name the record that was really asked for, so
  // one cannot stand in for the other.
  EXPECT_EQ(readers().at("AllTimeSales")("{}").error(), "missing field `totalSales`");
  EXPECT_EQ(readers().at("AllTimeSales")("[1]").error(), "invalid length 1, expected struct AllTimeSales with 3 elements");
  EXPECT_EQ(readers().at("SalesSummaryBrief")("[1]").error(), "invalid length 1, expected struct SalesSummaryBrief with 3 elements");
}

// to_json_text keeps the declaration order, starting with id and title, in contrast to the sorted
// values of the other tests. The input gives title first and an unknown member, neither of which
// shows in the output.
TEST(Records, PublishResponseIsWrittenInDeclarationOrder) {
  auto response = read_record_text<PublishResponse>(
      R"({"title":"Caf\u00e9 \"live\"\n","extra":[1],"id":"p1","status":"live"})");
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(to_json_text(response.value()),
            "{\"id\":\"p1\",\"title\":\"Caf\xC3\xA9 \\\"live\\\"\\n\",\"slug\":null,\"status\":\"live\","
            "\"artistName\":null,\"artworkUrl\":null}");
  // The required title and the type of an optional field are checked by the typed reader as well.
  EXPECT_FALSE(read_record_text<PublishResponse>(R"({"id":"p1"})").ok());
  EXPECT_FALSE(read_record_text<PublishResponse>(R"({"id":"p1","title":"t","slug":5})").ok());
}

// The metadata argument arrives as a JSON value whose members are in key order.
TEST(Records, PublishRequestFromAValue) {
  struct ValueCase {
    std::string input;
    std::string error;  // empty: reads
  };
  // The source here is a parsed value, so members are visited in sorted order whatever the input
  // text says. Type errors still come before missing fields: {"title":5} complains about the
  // number, not about the absent keycloakId. An array needs all 26 elements, with null for unset
  // ones, and no tail may be left out. As the length of a parsed array is known, 27 elements give
  // a length error, where the text reader speaks of trailing characters.
  const std::vector<ValueCase> cases = {
      {R"({"keycloakId":"k","title":"t"})", ""},
      {R"({})", "missing field `keycloakId`"},
      {R"({"keycloakId":"k"})", "missing field `title`"},
      {R"({"title":"t"})", "missing field `keycloakId`"},
      {R"({"keycloakId":null,"title":"t"})", "invalid type: null, expected a string"},
      {R"({"keycloakId":"k","title":null})", "invalid type: null, expected a string"},
      {R"({"title":5})", "invalid type: integer `5`, expected a string"},
      // bpm sorts before title, so it is met first.
      {R"({"title":5,"bpm":"fast","keycloakId":"k"})", R"(invalid type: string "fast", expected f64)"},
      {R"({"keycloakId":"k","title":"t","explicit":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"keycloakId":"k","title":"t","explicit":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"Title":"t","keycloakId":"k"})", "missing field `title`"},
      {R"({"keycloakId":"k","title":"t","unknown":{"deep":[{"x":null}]}})", ""},
      {R"("x")", R"(invalid type: string "x", expected struct PublishRequest)"},
      {R"(null)", "invalid type: null, expected struct PublishRequest"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct PublishRequest"},
      {R"(["k","t",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])", ""},
      {R"(["k","t",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 25, expected struct PublishRequest with 26 elements"},
      {R"([])", "invalid length 0, expected struct PublishRequest with 26 elements"},
      {R"(["k","t",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 27, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // json::parse throws on broken text, so each input has to be valid JSON; only the step from
    // value to record is tested.
    const auto read = read_record_value<PublishRequest>(json::parse(c.input));
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << read.error();
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.error);
    }
  }

  // Checks that values land in the right members and that set and unset stay apart. An empty genre
  // is a set value, while a null mood and a language that is not given both read as nullopt.
  const auto full = read_record_value<PublishRequest>(json::parse(
      R"({"keycloakId":"k","title":"t","bpm":120,"duration":-3,"energy":0.75,"genre":"","mood":null,"explicit":false})"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full.value().bpm, 120.0);
  // Whole numbers are converted to double, and a negative duration is read as it stands: this step
  // checks types, not ranges.
  EXPECT_EQ(full.value().duration, -3.0);
  EXPECT_EQ(full.value().energy, 0.75);
  EXPECT_EQ(full.value().genre, std::optional<std::string>(""));
  EXPECT_EQ(full.value().mood, std::nullopt);
  // The JSON key is `explicit`, a reserved word in C++, hence the longer member name. False must
  // stay distinct from unset, because an unset field is not sent when publishing.
  EXPECT_EQ(full.value().explicit_content, std::optional<bool>(false));
  EXPECT_EQ(full.value().language, std::nullopt);
}

}  // namespace
