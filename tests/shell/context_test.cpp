// The application context: configuration, window, icon, the page's permissions, and what
// the window shell is built with.

#include <gtest/gtest.h>

#include <set>

#include "plovex/studio/context.hpp"

namespace plovex::studio {
namespace {

// Built at the first call and then shared by the tests; it is const, so one test cannot change
// what the next one sees.
const ApplicationContext& context() {
  static const ApplicationContext built = build_application_context(interface::InterfaceAssets::embedded());
  return built;
}

TEST(ApplicationContext, HoldsTheConfigurationAndPackageDetails) {
  const auto& c = context();
  EXPECT_EQ(c.config.product_name, "Plovex Studio");
  EXPECT_EQ(c.config.version, "0.2.0");
  EXPECT_EQ(c.config.identifier, "ai.corvenholt.plovexstudio");
  EXPECT_FALSE(c.config.content_security_policy.has_value());
  EXPECT_TRUE(c.config.extra_headers.empty());
  EXPECT_FALSE(c.config.global_script_api);
  // The address is not compared with a fixed text, only held to the rules that the DevelopmentUrl
  // test spells out.
  EXPECT_TRUE(is_valid_url(c.config.dev_url));
  EXPECT_EQ(c.package.name, "Plovex Studio");
  EXPECT_EQ(c.package.package_name, "plovex-studio");
  EXPECT_EQ(c.package.description, "Plovex Studio \u2013 AI music creation desktop app");
  EXPECT_EQ(c.package.version.major, 0U);
  EXPECT_EQ(c.package.version.minor, 2U);
  EXPECT_EQ(c.package.version.patch, 0U);
}

TEST(ApplicationContext, HasOneMainWindowAndA32PixelIcon) {
  const auto& c = context();
  // ASSERT, because front() on an empty list is undefined.
  ASSERT_EQ(c.config.windows.size(), 1U);
  const auto& w = c.config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Plovex Music Studio");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_EQ(c.icon.width, 32);
  EXPECT_EQ(c.icon.height, 32);
  // 32 x 32 pixels of 4 bytes make 4096. The loop below relies on this: it steps by 4 and reads up
  // to i + 3.
  ASSERT_EQ(c.icon.rgba.size(), 4096U);
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < c.icon.rgba.size(); i += 4) {
    // Packs a pixel into one number, first byte on top: bytes 1, 2, 3, 4 give 0x01020304. Two
    // pixels count as one colour only when their four bytes agree.
    colours.insert(c.icon.rgba[i] << 24 | c.icon.rgba[i + 1] << 16 | c.icon.rgba[i + 2] << 8 | c.icon.rgba[i + 3]);
  }
  EXPECT_GT(colours.size(), 2U) << "the icon is blank";
}

TEST(ApplicationContext, GrantsTheMainWindow102CommandsAndThreeDirectories) {
  const auto& p = context().permissions;
  EXPECT_EQ(p.allowed.size(), 102U);
  EXPECT_TRUE(p.denied.empty());
  std::map<std::string, int> per_plugin;
  for (const auto& [key, grants] : p.allowed) {
    auto parsed = shell::parse_plugin_key(key);
    ASSERT_TRUE(parsed.ok()) << key;
    ++per_plugin[parsed->plugin];
    // An empty list of grants would let the loop below pass without checking anything.
    ASSERT_FALSE(grants.empty()) << key;
    for (const auto& g : grants) {
      EXPECT_TRUE(g.local) << key;
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << key;
    }
  }
  // The whole map is compared, so a plugin that is missing or unexpected fails as well as a wrong
  // count. The counts add up to the 102 above.
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 7}, {"dialog", 2}, {"event", 4}, {"fs", 10}, {"image", 5},
                                                     {"menu", 22}, {"path", 8}, {"resources", 1}, {"shell", 2},
                                                     {"tray", 11}, {"webview", 4}, {"window", 26}}));
  // The denied list is expected to be empty, so these are refused for want of a grant, not by a
  // rule against them.
  for (const char* refused : {"plugin:fs|remove", "plugin:fs|rename", "plugin:dialog|confirm", "plugin:dialog|message",
                              "plugin:dialog|ask", "plugin:window|close", "plugin:window|set_size"}) {
    EXPECT_FALSE(shell::check_plugin_access(p, refused, {"main", true}).ok()) << refused;
  }
  // Access needs both the window `main` and a local page: changing either one alone turns the same
  // command into a refusal.
  for (const char* allowed : {"plugin:window|inner_size", "plugin:fs|read_text_file", "plugin:fs|mkdir",
                              "plugin:shell|open", "plugin:dialog|save", "plugin:app|version"}) {
    EXPECT_TRUE(shell::check_plugin_access(p, allowed, {"main", true}).ok()) << allowed;
    EXPECT_FALSE(shell::check_plugin_access(p, allowed, {"other", true}).ok()) << allowed;
    EXPECT_FALSE(shell::check_plugin_access(p, allowed, {"main", false}).ok()) << allowed;
  }
  ASSERT_EQ(p.global_scopes.size(), 1U);
  const auto& fs = p.global_scopes.at("fs");
  EXPECT_EQ(fs.allow, (std::vector<std::string>{"$APPDATA", "$APPDATA/**", "$DOWNLOAD", "$DOWNLOAD/**", "$AUDIO",
                                                "$AUDIO/**"}));
  EXPECT_TRUE(fs.deny.empty());
}

TEST(ApplicationContext, GivesTheShellItsSettingsAndTheInterfaceFiles) {
  auto shell = context().shell_context();
  EXPECT_EQ(shell.identifier, "ai.corvenholt.plovexstudio");
  ASSERT_EQ(shell.windows.size(), 1U);
  EXPECT_EQ(shell.permissions->allowed.size(), 102U);
  // The path asked for starts with a slash, unlike the window's url `index.html`. An unknown path
  // gives an empty optional, not a fallback page.
  auto index = shell.assets("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("<html"), std::string::npos);
  EXPECT_FALSE(shell.assets("/no/such/file").has_value());
}

// The refused texts cover a wrong number of parts, a leading zero, an empty identifier after `-`
// or `+` or between dots, a prefix and a trailing space. The last one is 2^64, one more than 64
// bits hold, and must be refused rather than wrap to 0.
TEST(SemanticVersion, ParsesStrictly) {
  struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"0.2.0", true},      {"1.22.333", true},   {"1.0.0-rc.1", true}, {"1.0.0+build.7", true},
      {"1.0.0-a+b", true},  {"1.0", false},       {"1.0.0.0", false},   {"01.0.0", false},
      {"1.0.0-", false},    {"1.0.0+", false},    {"1.0.0-a..b", false}, {"v1.0.0", false},
      {"", false},          {"1.-1.0", false},    {"1.0.0 ", false},    {"18446744073709551616.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SemanticVersion::parse(c.text).ok(), c.ok) << c.text;
  // The pre-release part ends at the plus sign, and neither part keeps its leading sign: "beta.2"
  // and "exp".
  auto v = SemanticVersion::parse("3.4.5-beta.2+exp");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 3U);
  EXPECT_EQ(v->minor, 4U);
  EXPECT_EQ(v->patch, 5U);
  EXPECT_EQ(v->pre_release, "beta.2");
  EXPECT_EQ(v->build, "exp");
}

TEST(DevelopmentUrl, MustHaveASchemeAndAHost) {
  for (const char* good : {"http://localhost:1420/", "https://example.com", "http://127.0.0.1:8000/x?y"}) {
    EXPECT_TRUE(is_valid_url(good)) << good;
  }
  for (const char* bad : {"", "localhost:1420", "http://", "://x", "1http://x", "http:///path", "http://:80/",
                          "http://a b/"}) {
    EXPECT_FALSE(is_valid_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace plovex::studio
