// Publishing a track: its files and metadata as one multipart form.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "plovex/online/client.hpp"

namespace plovex::online {
namespace {

constexpr std::string_view kPublishPath = "/studio-bridge/publish";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const noexcept { return fd_; }

 private:
  int fd_;
};

ApiError os_error(int code) {
  return ApiError::io(std::system_category().message(code) + " (os error " + std::to_string(code) + ")");
}

// The whole content of a regular file. Anything else (a FIFO, a device, a socket) is refused
// before reading, so an upload can never block on it or stream from it.
ApiResult<std::string> read_regular_file(const std::string& path) {
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return os_error(errno);
  struct stat info {};
  if (fstat(file.get(), &info) != 0) return os_error(errno);
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return ApiError::io(std::string(kNotRegularFile));
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t got = read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

// The path's last component when it has one and it is UTF-8 text, else the fallback.
std::string upload_file_name(const std::string& path, std::string_view fallback) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::string(fallback);
  return name;
}

struct FileRow {
  const std::optional<std::string>* path;
  std::string_view part;
  std::string_view default_name;
  std::string_view content_type;
};

void add_text(http::Form& form, std::string_view name, std::string value) {
  form.push_back(http::FormPart{std::string(name), std::move(value), std::nullopt, std::nullopt});
}

void add_text(http::Form& form, std::string_view name, const std::optional<std::string>& value) {
  if (value) add_text(form, name, *value);
}

void add_number(http::Form& form, std::string_view name, const std::optional<double>& value) {
  if (value) add_text(form, name, format_decimal(*value));
}

}  // namespace

ApiResult<PublishResponse> PlovexOnlineClient::publish_track(const PublishRequest& metadata,
                                                             const PublishFiles& files) const {
  const std::optional<std::string> audio = files.audio_path;
  const std::array<FileRow, 5> rows{{
      {&audio, "audio_file", "audio.flac", "audio/flac"},
      {&files.stream_path, "stream_file", "stream.m4a", "audio/mp4"},
      {&files.stream_low_path, "stream_file_low", "stream_low.m4a", "audio/mp4"},
      {&files.artwork_path, "artwork", "artwork.png", "image/png"},
      {&files.album_artwork_path, "album_artwork", "album_artwork.png", "image/png"},
  }};

  http::Form form;
  for (const FileRow& row : rows) {
    if (!row.path->has_value()) continue;
    const std::string& path = **row.path;
    auto content = read_regular_file(path);
    if (!content) return std::move(content).error();
    form.push_back(http::FormPart{std::string(row.part), std::move(content).value(),
                                  upload_file_name(path, row.default_name), std::string(row.content_type)});
  }

  const PublishRequest& m = metadata;
  add_text(form, "keycloak_id", m.keycloak_id);
  add_text(form, "title", m.title);
  add_text(form, "genre", m.genre);
  add_text(form, "subgenre", m.subgenre);
  add_text(form, "mood", m.mood);
  add_number(form, "bpm", m.bpm);
  add_text(form, "musical_key", m.musical_key);
  add_number(form, "duration", m.duration);
  add_text(form, "language", m.language);
  if (m.explicit_content) add_text(form, "explicit", std::string(*m.explicit_content ? "true" : "false"));
  add_text(form, "description", m.description);
  add_text(form, "backstory", m.backstory);
  add_text(form, "backstory_visibility", m.backstory_visibility);
  add_text(form, "lyrics", m.lyrics);
  add_text(form, "synced_lyrics", m.synced_lyrics);
  add_text(form, "tags", m.tags);
  add_number(form, "energy", m.energy);
  add_text(form, "credits", m.credits);
  add_text(form, "album", m.album);
  add_text(form, "artist", m.artist);
  add_text(form, "artist_profile_id", m.artist_profile_id);
  add_text(form, "studio_track_id", m.studio_track_id);
  add_text(form, "parent_track_id", m.parent_track_id);
  add_text(form, "fingerprint", m.fingerprint);
  add_text(form, "generation_params", m.generation_params);
  add_text(form, "scheduled_at", m.scheduled_at);

  auto answer = bridge_multipart(kPublishPath, std::move(form));
  if (!answer) return std::move(answer).error();
  return decode_answer<PublishResponse>(answer.value());
}

}  // namespace plovex::online
