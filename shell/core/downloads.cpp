#include "plovex/shell/downloads.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace plovex::shell {

namespace fs = std::filesystem;

namespace {

// The longest file name most file systems take, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
// A longer "extension" is no extension: it is cut like the rest of the name.
constexpr std::size_t kMaxExtensionBytes = 32;

// Bidirectional controls (embeddings, overrides, isolates, marks): they can make
// "evil\u202Efdp.exe" show as "evilexe.pdf".
bool bidi_control_at(std::string_view text, std::size_t i, std::size_t& length) {
  constexpr std::array<std::string_view, 12> kControls{
      "\u200E", "\u200F", "\u061C", "\u202A", "\u202B", "\u202C",
      "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"};
  for (const auto control : kControls) {
    if (text.substr(i).starts_with(control)) {
      length = control.size();
      return true;
    }
  }
  return false;
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a UTF-8 boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// stem + suffix + ext within the length limit: the stem is shortened, the rest kept.
std::string fit(std::string_view stem, std::string_view ext, std::string_view suffix = {}) {
  if (ext.size() > kMaxExtensionBytes) {
    return std::string(utf8_prefix(std::string(stem) + std::string(ext), kMaxNameBytes - suffix.size())) +
           std::string(suffix);
  }
  return std::string(utf8_prefix(stem, kMaxNameBytes - ext.size() - suffix.size())) + std::string(suffix) +
         std::string(ext);
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  auto slash = suggested.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  std::string name;
  for (std::size_t i = 0; i < base.size();) {
    std::size_t length = 0;
    if (bidi_control_at(base, i, length)) {
      i += length;
      continue;
    }
    const char c = base[i++];
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name.push_back(c);
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  // No download becomes a hidden file.
  while (!name.empty() && (name.front() == ' ' || name.front() == '.')) name.erase(name.begin());
  if (name.empty()) return "download";
  const fs::path as_path(name);
  const std::string ext = as_path.extension().string();
  return fit(std::string_view(name).substr(0, name.size() - ext.size()), ext);
}

fs::path unused_destination(const fs::path& dir, std::string_view suggested) {
  const fs::path name = safe_file_name(suggested);
  std::error_code ec;
  fs::path candidate = dir / name;
  const std::string stem = name.stem().string();
  const std::string ext = name.extension().string();
  for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = dir / fit(stem, ext, fmt::format(" ({})", n));
  }
  return candidate;
}

namespace {

bool is_partial_folder(const fs::path& folder) {
  return folder.filename().string().starts_with(kPartialDownloadPrefix) && folder.has_parent_path();
}

// Moves `from` to `to` unless `to` exists; false with errno set otherwise.
bool move_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a second link fails when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

std::string system_text(int err) { return std::system_category().message(err); }

}  // namespace

Result<fs::path> start_partial_download(const fs::path& dir, std::string_view suggested) {
  std::string folder = (dir / fmt::format("{}XXXXXX", kPartialDownloadPrefix)).string();
  if (::mkdtemp(folder.data()) == nullptr) {
    return Error{fmt::format("cannot write in {}: {}", dir.string(), system_text(errno))};
  }
  return fs::path(folder) / safe_file_name(suggested);
}

Result<fs::path> finish_partial_download(const fs::path& partial) {
  const fs::path folder = partial.parent_path();
  if (!is_partial_folder(folder)) return Error{fmt::format("{} is not a download being written", partial.string())};
  const fs::path dir = folder.parent_path();
  const std::string name = partial.filename().string();
  // A name found free can be taken before the move; then the next one is tried.
  for (int attempt = 0;; ++attempt) {
    const fs::path destination = unused_destination(dir, name);
    if (move_without_replacing(partial, destination)) {
      discard_partial_download(partial);
      return destination;
    }
    if (errno != EEXIST || attempt == 100) {
      const int err = errno;
      discard_partial_download(partial);
      return Error{fmt::format("cannot save as {}: {}", destination.string(), system_text(err))};
    }
  }
}

void discard_partial_download(const fs::path& partial) {
  const fs::path folder = partial.parent_path();
  if (!is_partial_folder(folder)) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace plovex::shell
