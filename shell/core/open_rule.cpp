#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plovex/shell/plugins.hpp"

namespace plovex::shell {

namespace {

// A word character of the rule: an ASCII letter, digit or underscore (bytes of other
// characters are not word characters).
bool word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// A header name of a mailto: address as a mail program reads it: percent escapes decoded,
// letters folded to lower case, and any number of leading "amp;" dropped (a mail program skips
// the rest of an "&amp;" that an HTML page left in the address).
std::string header_name(std::string_view raw) {
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      auto high = hex_digit(raw[i + 1]);
      auto low = hex_digit(raw[i + 2]);
      if (high && low) {
        name.push_back(lower(static_cast<char>(*high * 16 + *low)));
        i += 2;
        continue;
      }
    }
    name.push_back(lower(raw[i]));
  }
  constexpr std::string_view kAmp = "amp;";
  std::string_view rest = name;
  while (rest.starts_with(kAmp)) rest.remove_prefix(kAmp.size());
  return std::string(rest);
}

// Whether a mailto: address asks the mail program to take in a file: `attach`, `attachment`
// (attached) or `insert` (read into the body) among the headers after `?`.
bool mailto_attaches(std::string_view address) {
  const auto query = address.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view rest = address.substr(query + 1);
  while (true) {
    const auto end = rest.find('&');
    const auto field = rest.substr(0, end);
    const auto name = header_name(field.substr(0, field.find('=')));
    if (name == "attach" || name == "attachment" || name == "insert") return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

// The rule is "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+" searched in the address: one of the
// four prefixes, a word character right after it, and one more character that does not end a
// line (what follows is not looked at). Checked in one pass, whatever the address's length, and a
// mailto: address that would attach a file or read one into the mail is refused as well.
bool shell_open_allowed(std::string_view address) {
  static constexpr std::array<std::string_view, 4> kPrefixes{"mailto:", "tel:", "http://", "https://"};
  for (const auto prefix : kPrefixes) {
    if (!address.starts_with(prefix)) continue;
    const auto at = prefix.size();
    if (address.size() < at + 2 || !word_character(address[at])) return false;
    const char next = address[at + 1];
    if (next == '\n' || next == '\r') return false;
    return prefix != "mailto:" || !mailto_attaches(address);
  }
  return false;
}

}  // namespace plovex::shell
