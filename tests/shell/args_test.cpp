/*
 * Checks how CommandArgs turns the JSON arguments of a command into typed values, and the exact
 * error text it gives when one is missing or has the wrong type. A JSON object parsed once feeds
 * the table of required arguments and the test of optional ones. Table rows go through
 * read_as_text, which picks the C++ type from a string and gives the value back as text, so that
 * one table can hold several types. The record test has its own object and passes read_record,
 * whose message follows the same prefix as the built-in ones. Failures travel as Result errors,
 * not exceptions.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plovex/shell/args.hpp"
#include "plovex/common/json_reading.hpp"

namespace plovex::shell {
namespace {

using nlohmann::json;

// The large numbers sit on the edge of u64: `big` is 2^64 - 1, the largest that fits, and
// `overflow` is one more, which the JSON parser can keep only as a double. `whole_float` has no
// fractional part but is stored as a double too.
constexpr auto kArgs = R"({
  "text": "hi", "empty": "", "quote": "say \"x\"", "zero": 0, "big": 18446744073709551615,
  "negative": -1, "fraction": 1.5, "whole_float": 2.0, "overflow": 18446744073709551616,
  "yes": true, "nothing": null, "list": [1], "record": {"a": 1}, "names": ["a", "b"], "no_names": [],
  "mixed": ["a", 2]
})";
const json kParsed = json::parse(kArgs);

// One required argument read as `type` ("u64", "number", "strings" or "string") by `command`:
// the value read (as text), or the whole error text.
struct ArgCase {
  const char* command;
  const char* type;
  const char* key;
  // A row sets either `value` or `error`. The test looks at `error` first and dereferences `value`
  // when there is none, so a row must not leave both out. An empty string still counts as a value.
  std::optional<std::string> value;
  std::optional<std::string> error;
};

// A type name that matches none of the branches is read as a string, so a new type needs its own
// branch before the last return.
Result<std::string> read_as_text(const CommandArgs& args, std::string_view type, const char* key) {
  if (type == "u64") {
    auto got = args.required<std::uint64_t>(key);
    // The result holds another type than the one returned, so the error text is wrapped anew; its
    // words stay the same.
    if (!got) return Error{got.error()};
    return std::to_string(got.value());
  }
  if (type == "number") {
    auto got = args.required<double>(key);
    if (!got) return Error{got.error()};
    // Integers pass as numbers: `negative` is stored as the integer -1, read as a double and
    // written as "-1", without a fraction.
    return format_decimal(got.value());
  }
  if (type == "strings") {
    auto got = args.required<std::vector<std::string>>(key);
    if (!got) return Error{got.error()};
    std::string joined;
    // A semicolon ends each item, so ["a", "b"] gives "a;b;" and an empty list gives "".
    for (const auto& item : got.value()) joined += item + ";";
    return joined;
  }
  return args.required<std::string>(key);
}

class RequiredArgument : public ::testing::TestWithParam<ArgCase> {};

TEST_P(RequiredArgument, AnswersValueOrInvalidArgsText) {
  const auto& c = GetParam();
  auto got = read_as_text(CommandArgs(c.command, kParsed), c.type, c.key);
  if (c.error) {
    // ASSERT stops the test here, so error() is not read from a result that holds a value.
    ASSERT_FALSE(got.ok()) << got.value();
    EXPECT_EQ(got.error(), *c.error);
  } else {
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), *c.value);
  }
}

// A negative integer is an invalid value, being of the right kind but out of range, while a double
// is an invalid type even when whole. `overflow` is printed with the shortest digits that identify
// the double, hence 18446744073709552000.0. A bad list item is reported under the key of the list.
// Type and key together form the test name, as in u64_zero, so the pair must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequiredArgument,
    ::testing::Values(
        ArgCase{"get_catalogue", "u64", "zero", "0", {}},
        ArgCase{"get_catalogue", "u64", "big", "18446744073709551615", {}},
        ArgCase{"get_catalogue", "u64", "negative", {}, "invalid args `negative` for command `get_catalogue`: invalid value: integer `-1`, expected u64"},
        ArgCase{"get_catalogue", "u64", "fraction", {}, "invalid args `fraction` for command `get_catalogue`: invalid type: floating point `1.5`, expected u64"},
        ArgCase{"get_catalogue", "u64", "whole_float", {}, "invalid args `whole_float` for command `get_catalogue`: invalid type: floating point `2.0`, expected u64"},
        ArgCase{"get_catalogue", "u64", "overflow", {}, "invalid args `overflow` for command `get_catalogue`: invalid type: floating point `18446744073709552000.0`, expected u64"},
        ArgCase{"get_catalogue", "u64", "text", {}, "invalid args `text` for command `get_catalogue`: invalid type: string \"hi\", expected u64"},
        ArgCase{"get_catalogue", "u64", "quote", {}, R"(invalid args `quote` for command `get_catalogue`: invalid type: string "say \"x\"", expected u64)"},
        ArgCase{"get_catalogue", "u64", "nothing", {}, "invalid args `nothing` for command `get_catalogue`: invalid type: null, expected u64"},
        ArgCase{"get_catalogue", "u64", "absent", {}, "invalid args `absent` for command `get_catalogue`: command get_catalogue missing required key absent"},
        ArgCase{"greet", "string", "text", "hi", {}},
        ArgCase{"greet", "string", "empty", "", {}},
        ArgCase{"greet", "string", "zero", {}, "invalid args `zero` for command `greet`: invalid type: integer `0`, expected a string"},
        ArgCase{"greet", "string", "negative", {}, "invalid args `negative` for command `greet`: invalid type: integer `-1`, expected a string"},
        ArgCase{"greet", "string", "yes", {}, "invalid args `yes` for command `greet`: invalid type: boolean `true`, expected a string"},
        ArgCase{"greet", "string", "list", {}, "invalid args `list` for command `greet`: invalid type: sequence, expected a string"},
        ArgCase{"greet", "string", "record", {}, "invalid args `record` for command `greet`: invalid type: map, expected a string"},
        ArgCase{"greet", "string", "nothing", {}, "invalid args `nothing` for command `greet`: invalid type: null, expected a string"},
        ArgCase{"set_position", "number", "negative", "-1", {}},
        ArgCase{"set_position", "number", "fraction", "1.5", {}},
        ArgCase{"set_position", "number", "text", {}, "invalid args `text` for command `set_position`: invalid type: string \"hi\", expected a number"},
        ArgCase{"set_position", "number", "absent", {}, "invalid args `absent` for command `set_position`: command set_position missing required key absent"},
        ArgCase{"join", "strings", "names", "a;b;", {}},
        ArgCase{"join", "strings", "no_names", "", {}},
        ArgCase{"join", "strings", "text", {}, "invalid args `text` for command `join`: invalid type: string \"hi\", expected a sequence"},
        ArgCase{"join", "strings", "mixed", {}, "invalid args `mixed` for command `join`: invalid type: integer `2`, expected a string"}),
    [](const auto& param_info) { return std::string(param_info.param.type) + "_" + param_info.param.key; });

// Null differs here from the required case, where it is an invalid type. A present value of the
// wrong type is still an error and does not count as absent.
TEST(CommandArgs, OptionalIsNoneWhenAbsentOrNullAndCheckedOtherwise) {
  CommandArgs args("get_catalogue", kParsed);
  auto absent = args.optional<std::uint64_t>("page");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value().has_value());
  auto null = args.optional<std::uint64_t>("nothing");
  ASSERT_TRUE(null.ok());
  EXPECT_FALSE(null.value().has_value());
  auto present = args.optional<std::uint64_t>("zero");
  ASSERT_TRUE(present.ok());
  // Zero must come back as a filled optional, distinct from the empty one.
  EXPECT_EQ(present.value(), std::optional<std::uint64_t>(0));
  auto wrong = args.optional<std::string>("negative");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "invalid args `negative` for command `get_catalogue`: invalid type: integer `-1`, expected a string");
}

// A record read by a function of the caller's: its own detail text is carried unchanged.
struct Record {
  std::string title;
};

Result<Record> read_record(const json& value) {
  // The kind is checked before the lookup: find() on a list gives end(), which would report a
  // missing field instead of the wrong type.
  if (!value.is_object()) return Error{invalid_type_text(value, "struct Record")};
  auto it = value.find("title");
  if (it == value.end()) return Error{"missing field `title`"};
  auto title = read_string(*it);
  if (!title) return Error{title.error()};
  return Record{title.value()};
}

TEST(CommandArgs, RecordArgumentsUseTheGivenReader) {
  // `good` carries an unknown field, which the reader ignores; `bad` is an object without a title,
  // and `list` is no object at all.
  const json raw = json::parse(R"({"good": {"title": "T", "extra": 1}, "bad": {}, "list": []})");
  CommandArgs args("publish_track", raw);
  auto good = args.required_with("good", read_record);
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good.value().title, "T");
  auto bad = args.required_with("bad", read_record);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid args `bad` for command `publish_track`: missing field `title`");
  auto list = args.optional_with("list", read_record);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "invalid args `list` for command `publish_track`: invalid type: sequence, expected struct Record");
  // With no such key the text comes from CommandArgs, not from the reader, whose own messages
  // speak of a field or of the struct.
  auto absent = args.required_with("metadata", read_record);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), "invalid args `metadata` for command `publish_track`: command publish_track missing required key metadata");
}

}  // namespace
}  // namespace plovex::shell
