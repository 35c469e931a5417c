#include "plovex/shell/downloads.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>

namespace plovex::shell {

namespace fs = std::filesystem;

std::string safe_file_name(std::string_view suggested) {
  auto slash = suggested.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

fs::path unused_destination(const fs::path& dir, std::string_view suggested) {
  const fs::path name = safe_file_name(suggested);
  std::error_code ec;
  fs::path candidate = dir / name;
  // A dot at the start is part of the stem (".profile" has no extension).
  const std::string stem = name.stem().string();
  const std::string ext = name.extension().string();
  for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = dir / fmt::format("{} ({}){}", stem, n, ext);
  }
  return candidate;
}

}  // namespace plovex::shell
