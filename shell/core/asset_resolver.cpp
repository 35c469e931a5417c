#include "plovex/shell/asset_resolver.hpp"

#include <array>
#include <cstdint>

#include "plovex/common/utf8.hpp"

namespace plovex::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_png(std::string_view b) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  return b.substr(0, kSignature.size()) == kSignature;
}

bool is_html_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// "<!DOCTYPE HTML" in any letter case, after leading white space, then a space or ">".
bool is_html_document(std::string_view b) {
  static constexpr std::string_view kDoctype = "<!doctype html";
  size_t i = 0;
  while (i < b.size() && is_html_white_space(b[i])) ++i;
  if (b.size() - i <= kDoctype.size()) return false;
  for (size_t k = 0; k < kDoctype.size(); ++k) {
    char c = b[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDoctype[k]) return false;
  }
  const char next = b[i + kDoctype.size()];
  return next == ' ' || next == '>';
}

std::string key_of(std::string_view text) {
  if (!text.empty() && text.front() == '/') return std::string(text);
  std::string key = "/";
  key += text;
  return key;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int h = hex_value(text[i + 1]);
      const int l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        bytes.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

std::string_view mime_type_by_extension(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view ext = path.substr(dot + 1);
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr std::array<Entry, 16> kTable{{
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const auto& e : kTable) {
    if (e.ext == ext) return e.type;
  }
  return "text/html";
}

std::string mime_type_for(std::string_view requested_path, std::string_view bytes) {
  if (ends_with(requested_path, ".svg")) return std::string(mime_type_by_extension(requested_path));
  if (is_png(bytes)) return "image/png";
  if (is_html_document(bytes)) return "text/html";
  return std::string(mime_type_by_extension(requested_path));
}

AssetResolver::AssetResolver(std::string origin, AssetLookup lookup)
    : origin_(std::move(origin)), lookup_(std::move(lookup)) {}

AssetResponse AssetResolver::resolve(std::string_view uri) const {
  // Query and fragment are ignored.
  if (const size_t cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);

  // Only the page's own origin has a path; any other URI is the empty path.
  std::string_view path;
  if (uri.size() > origin_.size() && uri.substr(0, origin_.size()) == origin_) path = uri.substr(origin_.size());

  // One trailing "/" is removed, so "/chat/" finds what "/chat" finds.
  if (ends_with(path, "/")) path.remove_suffix(1);

  // Percent-decoded (invalid UTF-8 becomes U+FFFD), then taken relative to the root; the
  // root itself is the start page.
  const std::string decoded = percent_decode_lossy(path);
  std::string p;
  if (decoded.empty()) {
    p = "index.html";
  } else {
    p = decoded.front() == '/' ? decoded.substr(1) : decoded;
  }

  // The file itself, its .html page, its folder's index, and last the start page, so that a
  // reload of a route of the single-page interface serves the interface.
  const std::array<std::string, 4> candidates{key_of(p), key_of(p + ".html"), key_of(p + "/index.html"),
                                              key_of("index.html")};
  AssetResponse response;
  for (const auto& key : candidates) {
    if (auto bytes = lookup_(key)) {
      response.status = 200;
      response.mime_type = mime_type_for(p, *bytes);
      response.headers = {{"Access-Control-Allow-Origin", origin_}, {"Content-Type", response.mime_type}};
      response.body = std::move(*bytes);
      return response;
    }
  }

  // Nothing at all: the table always has the start page, so this means a broken table.
  response.status = 500;
  response.mime_type = "text/plain";
  response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin_}};
  response.body = "asset not found: " + p;
  return response;
}

}  // namespace plovex::shell
