// The serving rules of the private scheme, over a small in-memory table.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "plovex/shell/asset_resolver.hpp"

namespace {

using plovex::shell::AssetResolver;
using plovex::shell::AssetResponse;

// Checks what an AssetResolver answers for a request URI: status, body, media type and headers.
// Each resolver gets an origin and a lookup function from key to optional body; the lookup reads
// the in-memory table, or notes the keys it is asked for so that their order can be compared. The
// resolver turns the URI into candidate keys, takes the first one the lookup has, and falls back
// to "/index.html". The later tests call the percent decoder and the two media type functions
// directly, since the resolver's answers rest on the same rules.
const std::string kOrigin = "plovex://localhost";
const std::string kIndex = "<!doctype html>\n<html><head></head><body>start</body></html>";
const std::string kVersion = R"({"version":"1783495027922"})";
// The first eight bytes are enough to be typed image/png; what follows is filler and no real
// image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR....";

// The transparent comparator std::less<> lets find() take the lookup's string_view without
// building a std::string. Every key starts with "/". "/favicon.png" is present with an empty body,
// which is a hit and not the same as a missing key.
std::map<std::string, std::string, std::less<>> small_table() {
  return {
      {"/index.html", kIndex},
      {"/_app/version.json", kVersion},
      {"/_app/immutable/entry/start.js", "export const start = 1;"},
      {"/_app/immutable/assets/0.css", "body{}"},
      {"/icon-32.png", kPng},
      {"/favicon.png", ""},
      {"/docs/index.html", "<!DOCTYPE HTML>docs"},
      {"/about.html", "<p>about</p>"},
      {"/caf\xC3\xA9.txt", "coffee"},
      {"/\xEF\xBF\xBD.txt", "replacement"},
      {"/notes.txt", "<!DOCTYPE html> this is text"},
  };
}

AssetResolver resolver_over(std::map<std::string, std::string, std::less<>> table) {
  // The lambda owns the table by move, so the resolver stays usable after this function returns. A
  // nullopt sends the resolver on to its next candidate; an empty string ends the search.
  return AssetResolver(kOrigin, [table = std::move(table)](std::string_view key) -> std::optional<std::string> {
    if (auto it = table.find(key); it != table.end()) return it->second;
    return std::nullopt;
  });
}

struct ResolveCase {
  const char* uri;
  std::string body;
  const char* mime;
};

TEST(AssetResolver, ServesEachRequestByTheRules) {
  const auto resolver = resolver_over(small_table());
  // For "missing.svg" no candidate exists, so the body is the index page, yet the type follows the
  // path asked for: image/svg+xml stands even over an HTML body. "missing.js" gets the same body,
  // but there the doctype decides and gives text/html.
  const ResolveCase cases[] = {
      {"plovex://localhost", kIndex, "text/html"},             // no path at all
      {"plovex://localhost/", kIndex, "text/html"},            // the root
      {"plovex://localhost/chat", kIndex, "text/html"},        // a route, not a file
      {"plovex://localhost/studio/", kIndex, "text/html"},     // one trailing "/" removed
      {"plovex://localhost/library?x=1#top", kIndex, "text/html"},
      {"plovex://localhost/_app/version.json?t=1", kVersion, "application/json"},
      {"plovex://localhost/%5Fapp/version.json", kVersion, "application/json"},  // decoded first
      {"plovex://localhost/_app/version.json#frag?x", kVersion, "application/json"},
      {"plovex://localhost/icon-32.png/", kPng, "image/png"},
      {"plovex://localhost/favicon.png", "", "text/html"},     // empty: no signature, "png" unknown
      {"plovex://localhost/missing.svg", kIndex, "image/svg+xml"},  // type from the path asked for
      {"plovex://localhost/api/v1/studio/health", kIndex, "text/html"},
      {"plovex://localhost/_app/immutable/entry/start.js", "export const start = 1;", "text/javascript"},
      {"plovex://localhost/_app/immutable/assets/0.css", "body{}", "text/css"},
      {"plovex://localhost/docs", "<!DOCTYPE HTML>docs", "text/html"},   // p + "/index.html"
      {"plovex://localhost/about", "<p>about</p>", "text/html"},         // p + ".html"
      {"plovex://localhost/caf%C3%A9.txt", "coffee", "text/plain"},
      {"plovex://localhost/%FF.txt", "replacement", "text/plain"},      // invalid UTF-8 becomes U+FFFD
      {"plovex://localhost/notes.txt", "<!DOCTYPE html> this is text", "text/html"},  // signature wins
      {"plovex://localhost/INDEX.HTML", kIndex, "text/html"},  // case-sensitive: falls back, typed by path
      {"plovex://localhost//index.html", kIndex, "text/html"}, // doubled "/" is not normalised
      {"plovex://localhost/missing.js", kIndex, "text/html"},  // HTML signature beats the extension
      {"https://example.com/_app/version.json", kIndex, "text/html"},  // another origin: the empty path
      {"plovex://localhostx/_app/version.json", kIndex, "text/html"},
      {"plovex://other/_app/version.json", kIndex, "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const AssetResponse r = resolver.resolve(c.uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.mime_type, c.mime);
    // This must stop the test on failure, since the lines below index both headers. A served file
    // lists the origin header first; the error answer further down has the reverse order.
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].first, "Access-Control-Allow-Origin");
    EXPECT_EQ(r.headers[0].second, kOrigin);
    EXPECT_EQ(r.headers[1].first, "Content-Type");
    EXPECT_EQ(r.headers[1].second, c.mime);
  }
}

TEST(AssetResolver, TriesTheCandidatesInOrder) {
  std::vector<std::string> asked;
  // Only "/index.html" is found, so every earlier candidate is asked for and noted. The key is a
  // view, and emplace_back makes the copy that outlives the call.
  AssetResolver resolver(kOrigin, [&](std::string_view key) -> std::optional<std::string> {
    asked.emplace_back(key);
    return key == "/index.html" ? std::optional<std::string>(kIndex) : std::nullopt;
  });
  (void)resolver.resolve("plovex://localhost/chat");
  // Comparing the whole vector also proves that no key is asked for twice and none after the hit.
  EXPECT_EQ(asked, (std::vector<std::string>{"/chat", "/chat.html", "/chat/index.html", "/index.html"}));

  asked.clear();
  (void)resolver.resolve("plovex://localhost//x");  // one leading "/" removed; the key keeps the other
  // The key gets a "/" in front only when none is left: "/chat" loses its slash and gets one back,
  // while "//x" loses one and is already "/x".
  EXPECT_EQ(asked, (std::vector<std::string>{"/x", "/x.html", "/x/index.html", "/index.html"}));

  asked.clear();
  (void)resolver.resolve("plovex://localhost///x");
  // Three slashes leave two, so the lookup sees "//x": repeated slashes are not folded.
  EXPECT_EQ(asked.front(), "//x");

  asked.clear();
  (void)resolver.resolve("plovex://localhost/a/../index.html");  // ".." is not resolved
  EXPECT_EQ(asked.front(), "/a/../index.html");
}

TEST(AssetResolver, AnswersPlainTextErrorWhenNothingIsFound) {
  // With an empty table even the "/index.html" fallback misses, which is the one way to status 500
  // shown here.
  const auto resolver = resolver_over({});
  const AssetResponse r = resolver.resolve("plovex://localhost/chat");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "asset not found: chat");
  EXPECT_EQ(r.mime_type, "text/plain");
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                           {"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", kOrigin}}));
  // The message names the path without its leading "/"; for the root that path is empty and
  // "index.html" takes its place.
  EXPECT_EQ(resolver.resolve("plovex://localhost/").body, "asset not found: index.html");
}

TEST(PercentDecode, ReplacesEachInvalidSequenceWithOneReplacementCharacter) {
  using plovex::shell::percent_decode_lossy;
  // The number of replacements follows how far the bytes form a valid start. E2 82 begins a real
  // three-byte sequence, so its truncation costs one. After ED only 80 to 9F may follow, so in ED
  // A0 80 each byte fails alone and costs one, three in all.
  const std::string fffd = "\xEF\xBF\xBD";
  struct {
    const char* in;
    // A std::string because the "%00" case expects one NUL byte, which a C string literal would
    // lose.
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"%41%62", "Ab"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%C3%A9", "\xC3\xA9"},
      {"%C3", fffd},
      {"%C3x", fffd + "x"},
      {"%E2%82", fffd},                  // truncated three-byte sequence: one replacement
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%ED%A0%80", fffd + fffd + fffd},  // surrogates are not UTF-8
      {"%C0%AF", fffd + fffd},            // overlong
      {"%F4%90%80%80", fffd + fffd + fffd + fffd},
      {"%F0%9F%8E%B5", "\xF0\x9F\x8E\xB5"},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_decode_lossy(c.in), c.out);
  }
}

TEST(MimeType, FollowsTheExtensionTableExactly) {
  using plovex::shell::mime_type_by_extension;
  // Only the part after the last dot counts, and its case matters: "a.tar.json" is JSON, but
  // "a.JS" is unknown. Unknown or absent extensions give text/html, "png" among them, since images
  // are recognised by content.
  struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"a.bin", "application/octet-stream"}, {"a.css", "text/css"},    {"a.less", "text/css"},
      {"a.sass", "text/css"},                {"a.styl", "text/css"},   {"a.csv", "text/csv"},
      {"a.html", "text/html"},               {"a.ico", "image/vnd.microsoft.icon"},
      {"a.js", "text/javascript"},           {"a.mjs", "text/javascript"},
      {"a.json", "application/json"},        {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},                {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},            {"a.txt", "text/plain"},  {"a.JS", "text/html"},
      {"a.png", "text/html"},                {"noextension", "text/html"},
      {"dir.d/file", "text/html"},           {"a.tar.json", "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mime_type_by_extension(c.path), c.type);
  }
}

TEST(MimeType, RecognisesHtmlOnlyWithTheDoctypeFollowedBySpaceOrBracket) {
  using plovex::shell::mime_type_for;
  EXPECT_EQ(mime_type_for("x.js", " \n\t<!DoCtYpE hTmL>"), "text/html");
  EXPECT_EQ(mime_type_for("x.js", "<!DOCTYPE HTML lang"), "text/html");
  // The byte after "html" must be a space or ">". Here it is "X", and in the next case the text
  // ends, so both times the ".js" extension decides.
  EXPECT_EQ(mime_type_for("x.js", "<!DOCTYPE HTMLX>"), "text/javascript");
  EXPECT_EQ(mime_type_for("x.js", "<!DOCTYPE HTML"), "text/javascript");
  EXPECT_EQ(mime_type_for("x.svg", "<!DOCTYPE HTML>"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("x.json", std::string("\x89PNG\r\n\x1a\n", 8)), "image/png");
  // One byte short of the signature, so the content says nothing, and "png" is not in the
  // extension table: text/html remains.
  EXPECT_EQ(mime_type_for("x.png", std::string("\x89PNG\r\n\x1a", 7)), "text/html");
}

}  // namespace
