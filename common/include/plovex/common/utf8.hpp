#pragma once
// Lossy UTF-8: bytes as text, with each maximal invalid subpart replaced by one U+FFFD
// (the policy of the WHATWG decoder and of most lossy decoders).

#include <cstddef>
#include <string>
#include <string_view>

namespace plovex {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

inline void append_utf8_lossy(std::string& out, std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;  // continuation bytes the lead byte asks for
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need && i + j < n; ++j) {
      const unsigned char cc = s[i + j];
      if (cc < (j == 1 ? lo : 0x80) || cc > (j == 1 ? hi : 0xBF)) break;
    }
    if (j > need) {
      out.append(bytes.substr(i, need + 1));
    } else {
      out += kReplacementCharacter;  // the valid prefix of a broken sequence counts as one
    }
    i += j;
  }
}

[[nodiscard]] inline std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

}  // namespace plovex
