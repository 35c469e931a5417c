// The wording of unexpected JSON values and the decimal form of numbers, shared by the record
// reader and the command-argument reader.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plovex/common/json_reading.hpp"

namespace {

using namespace plovex;
using nlohmann::json;

// Fixes the exact wording for JSON values and the exact digits for doubles, each by a loop over
// pairs of input and expected text. The first test also checks that the two error texts wrap the
// same description of the value together with what was expected. A number's stored type decides
// its wording, so 2.0 is a floating point value and keeps its ".0".
TEST(JsonReading, UnexpectedValuesAreDescribed) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(false), "boolean `false`"},
      {json(-1), "integer `-1`"},
      {json(18446744073709551615ULL), "integer `18446744073709551615`"},
      {json(1.5), "floating point `1.5`"},
      {json(2.0), "floating point `2.0`"},
      {json(1e21), "floating point `1000000000000000000000.0`"},
      {json("say \"hi\"\n"), R"(string "say \"hi\"\n")"},
      {json::array(), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(describe_unexpected(value), text);
  EXPECT_EQ(invalid_type_text(json(-1), "a string"), "invalid type: integer `-1`, expected a string");
  EXPECT_EQ(invalid_value_text(json(-1), "u64"), "invalid value: integer `-1`, expected u64");
}

// The fewest digits that read back as the same double, without an exponent: 0.1 + 0.2 needs 17,
// and the largest double is 17 digits and 292 zeros. Unlike the descriptions above, whole numbers
// get no ".0".
TEST(JsonReading, DecimalNumbersArePositionalAndShortest) {
  const std::vector<std::pair<double, std::string>> cases = {
      {120.0, "120"},   {98.5, "98.5"},     {0.1, "0.1"},     {0.000001, "0.000001"},
      {1e21, "1000000000000000000000"},     {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0"},     {0.0, "0"},         {-3.0, "-3"},     {0.75, "0.75"},
      {123456.789, "123456.789"},           {5e-324, "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
  };
  // Text is compared because -0.0 and 0.0 are equal as numbers.
  for (const auto& [value, text] : cases) EXPECT_EQ(format_decimal(value), text) << value;
}

}  // namespace
