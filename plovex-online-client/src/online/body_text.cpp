// Decoding an answer body to UTF-8 text by its declared character set.

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "plovex/online/client.hpp"

#include "plovex/common/utf8.hpp"

namespace plovex::online {
namespace {


// Appends one code point as one to four UTF-8 bytes, six payload bits per continuation byte:
// 0x20AC becomes E2 82 AC. It checks nothing, so the caller must pass no surrogate and nothing
// above 0x10FFFF; utf16_lossy filters surrogates first, and its largest pair gives exactly
// 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Decodes two bytes at a time, replacing each unpaired surrogate and an odd last byte with the
// replacement character, so malformed input never fails. The caller strips any byte order mark
// beforehand.
std::string utf16_lossy(std::string_view bytes, bool big_endian) {
  std::string out;
  // Reads bytes i and i + 1, so callers check `i + 1 < bytes.size()` first. The unsigned char
  // casts keep bytes from 0x80 up from being sign-extended into the result.
  auto unit_at = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    const std::uint32_t unit = unit_at(i);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
      // The second unit is only peeked at. Unless it completes the pair it is left for the next
      // round, so D83D 0041 gives a replacement character and then "A".
      const std::uint32_t low = unit_at(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.append(kReplacementCharacter);
    } else {
      append_utf8(out, unit);
    }
  }
  if (i < bytes.size()) out.append(kReplacementCharacter);  // an odd trailing byte
  return out;
}

// Closes the handle on every way out of iconv_lossy. Build it only after iconv_open has succeeded,
// since the destructor closes without checking.
struct IconvCloser {
  iconv_t handle;
  ~IconvCloser() { iconv_close(handle); }
};

// Any other character set through iconv; nullopt when iconv does not know it.
std::optional<std::string> iconv_lossy(std::string_view bytes, const std::string& charset) {
  iconv_t handle = iconv_open("UTF-8", charset.c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  IconvCloser closer{handle};
  std::string out;
  std::array<char, 4096> chunk{};
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  // Each round converts into a fresh chunk until the input is used up. iconv itself advances `in`
  // and lowers `in_left`; an empty body skips the loop and gives an empty string, not nullopt.
  while (in_left > 0) {
    char* out_pointer = chunk.data();
    std::size_t out_left = chunk.size();
    const std::size_t done = iconv(handle, &in, &in_left, &out_pointer, &out_left);
    // Appended before the error check, because iconv may have converted valid text ahead of the
    // point where it stopped.
    out.append(chunk.data(), chunk.size() - out_left);
    // E2BIG only means the chunk is full, so the next round carries on from the same input
    // position.
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out.append(kReplacementCharacter);  // a malformed or incomplete sequence: skip one byte
      ++in;
      --in_left;
      // Returns the converter to its initial shift state, so decoding resumes cleanly after the
      // skipped byte.
      iconv(handle, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_token_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return std::isalnum(c) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

// The charset parameter of a media type, or empty when there is none or the type is malformed.
std::string charset_of(std::string_view content_type) {
  // Control characters other than tab, DEL and non-ASCII bytes make the whole header count as
  // malformed.
  for (const char ch : content_type) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
  }
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < content_type.size() && (content_type[i] == ' ' || content_type[i] == '\t')) ++i;
  };
  auto token = [&] {
    const std::size_t start = i;
    while (i < content_type.size() && is_token_char(content_type[i])) ++i;
    return content_type.substr(start, i - start);
  };
  skip_space();
  if (token().empty() || i >= content_type.size() || content_type[i] != '/') return {};
  ++i;
  if (token().empty()) return {};
  std::string charset;
  // Each round takes one `; name=value`. A trailing semicolon is accepted, but a malformed
  // parameter discards a charset already found. `text/html; Charset="UTF-8"` gives `utf-8`.
  while (true) {
    skip_space();
    if (i >= content_type.size()) return charset;
    if (content_type[i] != ';') return {};
    ++i;
    skip_space();
    if (i >= content_type.size()) return charset;
    const std::string name = lower(token());
    if (name.empty() || i >= content_type.size() || content_type[i] != '=') return {};
    ++i;
    std::string value;
    if (i < content_type.size() && content_type[i] == '"') {
      ++i;
      while (i < content_type.size() && content_type[i] != '"') {
        // A backslash in a quoted value is dropped and the character after it taken literally, so
        // an escaped quote does not end the value.
        if (content_type[i] == '\\' && i + 1 < content_type.size()) ++i;
        value.push_back(content_type[i++]);
      }
      if (i >= content_type.size()) return {};
      ++i;
    } else {
      value = std::string(token());
      if (value.empty()) return {};
    }
    // The first non-empty charset wins; later ones are still parsed but ignored.
    if (name == "charset" && charset.empty()) charset = lower(value);
  }
}

}  // namespace

// A byte order mark outranks the Content-Type header and is removed from the text. Without one the
// declared charset decides, and a missing or malformed declaration means UTF-8.
std::string decode_body_text(const http::Response& response) {
  std::string_view body = response.body;
  if (body.starts_with("\xEF\xBB\xBF")) return utf8_lossy(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return utf16_lossy(body.substr(2), false);
  if (body.starts_with("\xFE\xFF")) return utf16_lossy(body.substr(2), true);

  const auto content_type = http::find_header(response.headers, "Content-Type");
  const std::string charset = content_type ? charset_of(*content_type) : std::string();
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "unicode-1-1-utf-8") {
    return utf8_lossy(body);
  }
  // Plain `utf-16` without a byte order mark is read as little-endian.
  if (charset == "utf-16" || charset == "utf-16le") return utf16_lossy(body, false);
  if (charset == "utf-16be") return utf16_lossy(body, true);
  // Web content labels ISO-8859-1 and ASCII mean windows-1252.
  static constexpr std::array<std::string_view, 8> windows_1252 = {
      "iso-8859-1", "iso8859-1", "latin1", "l1", "ascii", "us-ascii", "cp1252", "windows-1252"};
  const bool western = std::find(windows_1252.begin(), windows_1252.end(), charset) != windows_1252.end();
  if (auto text = iconv_lossy(body, western ? std::string("WINDOWS-1252") : charset)) return *text;
  return utf8_lossy(body);  // a character set nobody here knows
}

}  // namespace plovex::online
