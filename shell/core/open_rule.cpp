#include <algorithm>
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

// Percent escapes decoded for as long as they keep forming: "%2526" is "&", as a mail program
// that decodes an address twice reads it. One pass: an escape that a decoded character
// completes is decoded at once.
std::string percent_decoded(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    out.push_back(c);
    while (out.size() >= 3 && out[out.size() - 3] == '%') {
      const auto high = hex_digit(out[out.size() - 2]);
      const auto low = hex_digit(out[out.size() - 1]);
      if (!high || !low) break;
      out.resize(out.size() - 3);
      out.push_back(static_cast<char>(*high * 16 + *low));
    }
  }
  return out;
}

// The fields a mailto: address may carry.
constexpr std::array<std::string_view, 6> kMailFields{"to", "cc", "bcc", "subject", "body", "in-reply-to"};

// A field name as a mail program reads it: percent escapes decoded, letters folded to lower
// case, and any number of leading "amp;" dropped (a mail program skips the rest of an "&amp;"
// that an HTML page left in the address).
std::string field_name(std::string_view raw) {
  std::string name = percent_decoded(raw);
  for (char& c : name) c = lower(c);
  constexpr std::string_view kAmp = "amp;";
  std::size_t skipped = 0;
  while (std::string_view(name).substr(skipped).starts_with(kAmp)) skipped += kAmp.size();
  return name.substr(skipped);
}

// What a decoded value may not hold: an "&" (another field), and, outside the body, CR or LF,
// which end a header line where the mail program writes the value, so that what follows would
// be a header of its own ("Bcc:", "Attach:"); NUL nowhere, since a program may stop reading there.
constexpr std::string_view kNotInHeader{"&\r\n\0", 4};
constexpr std::string_view kNotInBody{"&\0", 2};

// Whether decoded text holds what could be an encoded word of a mail header
// ("=?charset?q?text?="), which a mail program may decode into separators and fields.
bool has_encoded_word(std::string_view decoded) {
  const auto start = decoded.find("=?");
  return start != std::string_view::npos && decoded.find("?=", start + 2) != std::string_view::npos;
}

// Whether a mail program could read no field into a mailto: address (after the scheme) but
// the listed ones, however it decodes the address before splitting it: percent escapes (more
// than once), character references such as "&#38;" (which all begin with "&") and encoded
// words. So the address part holds no "?" or "&", nothing holds an encoded word, every field
// has a listed name, and no value holds an "&" once its escapes are decoded. Nor can it write
// a header of its own: once decoded, the address part and every value but the body's hold no
// CR or LF, and nothing holds a NUL.
bool mailto_fields_listed(std::string_view address) {
  if (has_encoded_word(percent_decoded(address))) return false;
  const auto query = address.find('?');
  constexpr std::string_view kNotInAddress{"?&\r\n\0", 5};
  if (percent_decoded(address.substr(0, query)).find_first_of(kNotInAddress) != std::string::npos) return false;
  if (query == std::string_view::npos) return true;
  std::string_view rest = address.substr(query + 1);
  while (true) {
    const auto end = rest.find('&');
    const auto field = rest.substr(0, end);
    if (!field.empty()) {
      const auto equals = field.find('=');
      const auto name = field_name(field.substr(0, equals));
      if (std::find(kMailFields.begin(), kMailFields.end(), name) == kMailFields.end()) return false;
      const auto refused = name == "body" ? kNotInBody : kNotInHeader;
      if (equals != std::string_view::npos &&
          percent_decoded(field.substr(equals + 1)).find_first_of(refused) != std::string::npos) {
        return false;
      }
    }
    if (end == std::string_view::npos) return true;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

// The rule is "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+" searched in the address: one of the
// four prefixes, a word character right after it, and one more character that does not end a
// line (what follows is not looked at). Checked in one pass, whatever the address's length, and a
// mailto: address is refused as well when a mail program could read any field into it but the
// listed ones (an attachment, a file read into the body, another sender), a line break into a
// header, or a NUL anywhere.
bool shell_open_allowed(std::string_view address) {
  static constexpr std::array<std::string_view, 4> kPrefixes{"mailto:", "tel:", "http://", "https://"};
  for (const auto prefix : kPrefixes) {
    if (!address.starts_with(prefix)) continue;
    const auto at = prefix.size();
    if (address.size() < at + 2 || !word_character(address[at])) return false;
    const char next = address[at + 1];
    if (next == '\n' || next == '\r') return false;
    return prefix != "mailto:" || mailto_fields_listed(address.substr(prefix.size()));
  }
  return false;
}

}  // namespace plovex::shell
