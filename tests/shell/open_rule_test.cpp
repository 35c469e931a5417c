// The shell plugin's open rule: the addresses it hands to the desktop, checked against the
// pattern it stands for, and links too long for a backtracking matcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plovex/shell/plugins.hpp"

namespace plovex::shell {
namespace {

using namespace std::string_literals;

// The rule as a regular expression: the reference the linear check must agree with (short
// addresses only, since std::regex recurses once per character).
constexpr const char* kPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

TEST(OpenRule, FollowsThePatternCaseByCase) {
  struct {
    std::string address;
    bool allowed;
  } cases[] = {
      // each scheme, at the minimum length (prefix, one word character, one more character)
      {"mailto:ab", true}, {"mailto:a", false}, {"mailto:", false},
      {"tel:12", true},    {"tel:1", false},    {"tel:", false},
      {"http://ab", true}, {"http://a", false}, {"http://", false},
      {"https://ab", true}, {"https://a", false}, {"https://", false},
      // the first character after the prefix must be a word character; the second anything
      // but a line break
      {"tel:+49", false}, {"tel:4+", true}, {"mailto:_.", true}, {"https://a/", true},
      {"https:///etc/passwd", false}, {"https://-x", false}, {"https://\xc3\xa9x", false},
      {"https://a\n", false}, {"https://a\r", false}, {"https://a\nb", false},
      {"https://ab\n", true}, {"https://a \n", true}, {"https://a\t", true},
      {"https://a\0"s, true}, {"https://\0a"s, false}, {"mailto:a\r\nx", false},
      // line breaks before the prefix: the match starts at the beginning only
      {"\nhttps://example.com", false}, {"x\nhttps://example.com", false},
      // letter case, other schemes, no scheme
      {"HTTPS://example.com", false}, {"Mailto:ada@example.com", false}, {"TEL:0123", false},
      {"ftp://example.com", false}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"htp://example.com", false}, {"http:/example.com", false}, {"https:example.com", false},
      {" https://example.com", false}, {"/usr/bin/xterm", false}, {"", false},
      // ordinary addresses
      {"https://example.com/a?b=c#d", true}, {"http://localhost:8000/x", true},
      {"mailto:ada@example.com?subject=Hi&body=Yes", true}, {"tel:0123456789", true},
  };
  const std::regex reference(kPattern);
  for (const auto& c : cases) {
    EXPECT_EQ(shell_open_allowed(c.address), c.allowed) << testing::PrintToString(c.address);
    EXPECT_EQ(std::regex_search(c.address, reference), c.allowed) << "the table itself: " << testing::PrintToString(c.address);
  }
}

TEST(OpenRule, AgreesWithThePatternOnEveryShortAddress) {
  // Every prefix (and near misses) followed by every string of up to three characters from
  // an alphabet of word characters, line breaks and others.
  const std::vector<std::string> prefixes{"mailto:", "tel:", "http://", "https://", "", "mailto", "tel",
                                          "http:/", "https:/", "Tel:", "HTTP://", "ftp://", " tel:", "\ntel:"};
  const std::string alphabet = "a_0\n\r /.-?\xc3"s + '\0';
  std::vector<std::string> tails{""};
  for (std::size_t length = 1, from = 0; length <= 3; ++length) {
    const std::size_t to = tails.size();
    for (std::size_t i = from; i < to; ++i) {
      for (const char c : alphabet) tails.push_back(tails[i] + c);
    }
    from = to;
  }
  const std::regex reference(kPattern);
  int allowed = 0;
  for (const auto& prefix : prefixes) {
    for (const auto& tail : tails) {
      const auto address = prefix + tail;
      const bool expected = std::regex_search(address, reference);
      if (address.starts_with("mailto:") && tail.find_first_of("?\r\n\0"s) != std::string::npos) {
        // The fields of a mail address, and line breaks and NUL in it, are checked as well
        // (the shared table below): the pattern's refusals stand.
        ASSERT_TRUE(expected || !shell_open_allowed(address)) << testing::PrintToString(address);
        continue;
      }
      ASSERT_EQ(shell_open_allowed(address), expected) << testing::PrintToString(address);
      allowed += expected ? 1 : 0;
    }
  }
  EXPECT_GT(allowed, 1000);  // the alphabet reaches both answers
}

TEST(OpenRule, ChecksAVeryLongLinkWithoutCrashing) {
  for (const char* prefix : {"https://example.com/score?", "mailto:ada@example.com?body=", "tel:0"}) {
    const auto address = std::string(prefix) + std::string(60'000, 'a');
    EXPECT_TRUE(shell_open_allowed(address)) << prefix;
    EXPECT_FALSE(shell_open_allowed("\n" + address)) << prefix;
  }
  EXPECT_FALSE(shell_open_allowed("mailto:ada@example.com?body=" + std::string(60'000, 'a') + "&attach=/etc/passwd"));
  // Escapes nested 30,000 deep, decoded in one pass: "%25%25...2526" is one "&".
  std::string nested = "mailto:ada@example.com?body=x";
  for (int i = 0; i < 30'000; ++i) nested += "%25";
  EXPECT_TRUE(shell_open_allowed(nested + "41"));
  EXPECT_FALSE(shell_open_allowed(nested + "26attach=/etc/passwd"));
}

// The table of mail spellings shared with the interface's Markdown sanitiser test.
nlohmann::json mail_spellings() {
  std::ifstream in(std::filesystem::path(PLOVEX_SOURCE_DIR) / "tests" / "shell" / "mailto_spellings.json");
  EXPECT_TRUE(in) << "the table of spellings";
  return in ? nlohmann::json::parse(in) : nlohmann::json::object();
}

// Mail addresses with fields outside the list, however a mail program may spell them, and
// ordinary ones that still open.
TEST(OpenRule, OpensMailtoAddressesWithListedFieldsOnly) {
  const auto table = mail_spellings();
  ASSERT_GT(table.at("addresses").size(), 60U);
  for (const auto& c : table.at("addresses")) {
    const auto address = c.at("address").get<std::string>();
    EXPECT_EQ(shell_open_allowed(address), c.at("opens").get<bool>()) << address;
  }
  EXPECT_TRUE(shell_open_allowed("https://example.com/?attach=/etc/passwd&amp;insert=/x"))
      << "only mail addresses take in files";
}

// The spellings put together from the shared table's parts, as the Markdown sanitiser test puts
// them together: each opens exactly when every one of its parts does.
TEST(OpenRule, OpensAGeneratedMailSpellingExactlyWhenEachOfItsPartsOpens) {
  const auto table = mail_spellings();
  struct Part {
    std::string text;
    bool opens;
  };
  const auto parts = [&](const char* key) {
    std::vector<Part> out;
    for (const auto& p : table.at("generated").at(key)) out.push_back({p.at("part").get<std::string>(), p.at("opens").get<bool>()});
    return out;
  };
  const auto addresses = parts("addressParts");
  const auto fields = parts("fields");
  std::vector<std::pair<std::string, bool>> spellings;
  for (const auto& a : addresses) {
    spellings.emplace_back("mailto:" + a.text, a.opens);
    for (const auto& f : fields) spellings.emplace_back("mailto:" + a.text + "?" + f.text, a.opens && f.opens);
  }
  for (const auto& f : fields) {
    for (const auto& g : fields) {
      spellings.emplace_back("mailto:" + addresses.front().text + "?" + f.text + "&" + g.text,
                             addresses.front().opens && f.opens && g.opens);
    }
  }
  ASSERT_GT(spellings.size(), 1000U);
  std::vector<std::string> differing;
  int opened = 0;
  for (const auto& [address, opens] : spellings) {
    if (shell_open_allowed(address) != opens) differing.push_back(address + (opens ? " (opens)" : " (refused)"));
    opened += opens ? 1 : 0;
  }
  EXPECT_EQ(differing, std::vector<std::string>{}) << differing.size() << " of " << spellings.size();
  EXPECT_GT(opened, 100);  // the parts reach both answers
  EXPECT_LT(opened, static_cast<int>(spellings.size()) - 100);
}

}  // namespace
}  // namespace plovex::shell
