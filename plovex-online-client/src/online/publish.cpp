// Publishing a track: its files and metadata as one multipart form.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "plovex/online/client.hpp"

namespace plovex::online {
namespace {

constexpr std::string_view kPublishPath = "/studio-bridge/publish";

ApiError os_error(int code) {
  return ApiError::io(std::system_category().message(code) + " (os error " + std::to_string(code) + ")");
}

// A regular file, opened to be streamed into the upload. Anything else (a FIFO, a device, a
// socket) is refused before reading, so an upload can never block on it or stream from it.
ApiResult<std::shared_ptr<const http::OpenFile>> open_regular_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return os_error(errno);
  struct stat info {};
  const int got = fstat(fd, &info);
  const int err = errno;
  // Owned from here on: closed on every path out.
  auto file = std::make_shared<const http::OpenFile>(fd, got == 0 ? static_cast<std::uint64_t>(info.st_size) : 0);
  if (got != 0) return os_error(err);
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return ApiError::io(std::string(kNotRegularFile));
  return file;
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
    // Every file is opened before anything is sent; its content is read while it is sent.
    auto opened = open_regular_file(path);
    if (!opened) return std::move(opened).error();
    form.push_back(http::FormPart{std::string(row.part), std::string(), upload_file_name(path, row.default_name),
                                  std::string(row.content_type), std::move(opened).value()});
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
