#pragma once
// Small helpers shared by the online client tests.

#include <strings.h>

#include <nlohmann/json.hpp>

#include <string>

namespace plovex::testing {

inline std::string base64_decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int value = 0;
  int bits = -8;
  for (const char c : in) {
    const auto pos = chars.find(c);
    if (pos == std::string::npos) break;
    value = (value << 6) + static_cast<int>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// A header of a request recorded by the fake platform, or "<absent>".
inline std::string recorded_header(const nlohmann::json& entry, const std::string& name) {
  for (const auto& pair : entry.at("headers")) {
    const std::string key = pair[0];
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return pair[1];
  }
  return "<absent>";
}

}  // namespace plovex::testing
