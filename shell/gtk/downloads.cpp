// Downloads: a file the page saves lands in the user's download directory under a name that
// replaces nothing, and only once it is whole (written meanwhile in a hidden folder beside it);
// pages listening for "shell:download" learn how it ended.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "impl.hpp"
#include "plovex/shell/downloads.hpp"
#include "plovex/shell/log.hpp"
#include "plovex/shell/xdg.hpp"

namespace plovex::shell::gtk {

using nlohmann::json;

namespace {

// How long the end of the application waits for the downloads it cut to let go of their files.
constexpr guint kCutDownloadWaitSeconds = 5;

constexpr const char* kReasonKey = "plovex-download-refused";

// Cancels a download the shell cannot save; the page is told `reason`, not "cancelled".
void refuse_download(WebKitDownload* download, const std::string& reason) {
  g_object_set_data_full(G_OBJECT(download), kReasonKey, g_strdup(reason.c_str()), g_free);
  webkit_download_cancel(download);
}

// Where the download is written meanwhile and the lock on its folder (start_partial_download),
// kept on the download; the lock goes with it.
constexpr const char* kPartialKey = "plovex-download-partial";

std::filesystem::path partial_of(WebKitDownload* download) {
  const auto* partial = static_cast<const PartialDownload*>(g_object_get_data(G_OBJECT(download), kPartialKey));
  return partial ? partial->file : std::filesystem::path{};
}

// The download's folder and lock go, with what it holds unless `keep`.
void let_go_of_partial(WebKitDownload* download, bool keep = false) {
  if (const auto partial = partial_of(download); !partial.empty() && !keep) discard_partial_download(partial);
  g_object_set_data(G_OBJECT(download), kPartialKey, nullptr);
}

// A connection that ends early ends the download as if it were whole; the size the server
// announced tells.
constexpr const char* kCutShortText = "the connection ended before the whole file arrived";
bool arrived_whole(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 announced = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  return webkit_download_get_received_data_length(download) >= announced;
}

// The download no longer runs: the application lets go of it.
void forget_download(Application::Impl& app, WebKitDownload* download) {
  std::erase_if(app.downloads, [download](const auto& d) { return d.get() == download; });
}

std::filesystem::path download_dir() {
  auto dir = xdg_user_dir("DOWNLOAD");
  return dir.empty() ? home_dir() : dir;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* app = linked_app(data);
  if (app == nullptr || app->exit_requested) {
    // (while it ends, no new download folder is made: nothing would be left to remove it)
    refuse_download(download, "the application has ended");
    return TRUE;
  }
  const auto dir = download_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (dir.empty() || ec) {
    shell_log().warn("no download directory for {}", suggested ? suggested : "a download");
    refuse_download(download, dir.empty() ? std::string("no download directory")
                                          : fmt::format("cannot save in the download directory {}", dir.string()));
    return TRUE;
  }
  auto partial = start_partial_download(dir, suggested ? suggested : "");
  if (!partial) {
    refuse_download(download, partial.error());
    return TRUE;
  }
  GCharPtr uri(g_filename_to_uri(partial->file.c_str(), nullptr, nullptr));
  if (!uri) {
    discard_partial_download(partial->file);
    refuse_download(download, fmt::format("cannot save as {}", partial->file.string()));
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), kPartialKey, new PartialDownload(std::move(partial).value()),
                         +[](gpointer held) { delete static_cast<PartialDownload*>(held); });
  app->downloads.emplace_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

// Pages that listen for "shell:download" learn how each download ended: {url, status
// "finished" with the saved path, or "failed" with the error}, the url being the address the
// page downloaded (its object address), so a page can tell its own download from others.
constexpr std::string_view kDownloadEvent = "shell:download";
constexpr const char* kFailedKey = "plovex-download-failed";

void announce_download(Application::Impl& app, WebKitDownload* download, json outcome) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  outcome["url"] = uri ? uri : "";
  auto deliveries = app.events.emit(json{{"event", kDownloadEvent}, {"payload", std::move(outcome)}}, "emit");
  if (deliveries) deliver_events(app, deliveries.value());
}

}  // namespace

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  if (linked_app(data) == nullptr) {
    webkit_download_cancel(download);  // the application has ended
    return;
  }
  const AppLink& link = *static_cast<AppLink*>(data);
  connect_linked(download, "decide-destination", G_CALLBACK(on_decide_destination), link);
  // "finished" also follows a failure; the failure alone is announced then. A whole download
  // takes its name now.
  connect_linked(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer app) {
                   auto* owner = linked_app(app);
                   if (owner != nullptr) forget_download(*owner, d);
                   const auto partial = partial_of(d);
                   if (g_object_get_data(G_OBJECT(d), kFailedKey) != nullptr) {
                     let_go_of_partial(d);
                     return;
                   }
                   auto saved = partial.empty()    ? Result<std::filesystem::path>(Error{"no destination"})
                                : !arrived_whole(d) ? Result<std::filesystem::path>(Error{kCutShortText})
                                                    : finish_partial_download(partial);
                   // A whole file that could not take its name stays where it was written.
                   let_go_of_partial(d, !saved && arrived_whole(d));
                   if (!saved) {
                     shell_log().warn("download failed: {}", saved.error());
                     if (owner != nullptr) announce_download(*owner, d, json{{"status", "failed"}, {"error", saved.error()}});
                     return;
                   }
                   shell_log().info("download saved to {}", saved->string());
                   if (owner != nullptr) announce_download(*owner, d, json{{"status", "finished"}, {"path", saved->string()}});
                 }),
                 link);
  connect_linked(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer app) {
                   const auto* reason = static_cast<const char*>(g_object_get_data(G_OBJECT(d), kReasonKey));
                   std::string text = reason ? reason : error ? error->message : "unknown error";
                   // The web view tells a write that failed as a cancelled load: a folder that
                   // cannot hold the file is told as such.
                   const auto partial = partial_of(d);
                   if (reason == nullptr && !partial.empty() && g_object_get_data(G_OBJECT(d), kFailedKey) == nullptr) {
                     WebKitURIResponse* response = webkit_download_get_response(d);
                     const auto expected = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
                     if (auto full = full_folder_reason(partial.parent_path().parent_path(), expected)) text = *full;
                   }
                   shell_log().warn("download failed: {}", text);
                   g_object_set_data(G_OBJECT(d), kFailedKey, GINT_TO_POINTER(1));
                   let_go_of_partial(d);
                   auto* owner = linked_app(app);
                   if (owner == nullptr) return;
                   forget_download(*owner, d);
                   // Cut by the application's end: no page is told any more.
                   if (!owner->exit_requested) announce_download(*owner, d, json{{"status", "failed"}, {"error", text}});
                 }),
                 link);
}

void remove_abandoned_downloads() {
  if (const auto dir = download_dir(); !dir.empty()) {
    if (const auto removed = remove_abandoned_partial_downloads(dir); removed > 0) {
      shell_log().info("removed {} download(s) a previous run left unfinished in {}", removed, dir.string());
    }
  }
}

void end_downloads(Application::Impl& app) {
  const auto cut = std::move(app.downloads);
  app.downloads.clear();
  for (const auto& download : cut) {
    // It counts as failed: nothing of it is saved.
    WebKitDownload* d = download.get();
    shell_log().warn("download cut by the end of the application: {}", partial_of(d).filename().string());
    g_object_set_data(G_OBJECT(d), kFailedKey, GINT_TO_POINTER(1));
    webkit_download_cancel(d);
  }
  // The web view's network process writes the files; they go once it has answered the
  // cancellation (the download's "failed"), so that nothing it still does leaves one behind.
  bool waited_enough = false;
  const guint bound = g_timeout_add_seconds(kCutDownloadWaitSeconds, +[](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &waited_enough);
  const auto running = [&cut] {
    return std::any_of(cut.begin(), cut.end(), [](const auto& d) { return !partial_of(d.get()).empty(); });
  };
  while (running() && !waited_enough) g_main_context_iteration(nullptr, TRUE);
  if (!waited_enough) g_source_remove(bound);
  for (const auto& download : cut) let_go_of_partial(download.get());
}

}  // namespace plovex::shell::gtk
