// Downloads: a file the page saves lands in the user's download directory under a name that
// replaces nothing, and only once it is whole (written meanwhile in a hidden folder beside it);
// pages listening for "shell:download" learn how it ended.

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

constexpr const char* kReasonKey = "plovex-download-refused";

// Cancels a download the shell cannot save; the page is told `reason`, not "cancelled".
void refuse_download(WebKitDownload* download, const std::string& reason) {
  g_object_set_data_full(G_OBJECT(download), kReasonKey, g_strdup(reason.c_str()), g_free);
  webkit_download_cancel(download);
}

// Where the download is written meanwhile (start_partial_download), kept on the download.
constexpr const char* kPartialKey = "plovex-download-partial";

std::filesystem::path partial_of(WebKitDownload* download) {
  const auto* partial = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kPartialKey));
  return partial ? std::filesystem::path(partial) : std::filesystem::path{};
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

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* app = linked_app(data);
  if (app == nullptr) {
    refuse_download(download, "the application has ended");
    return TRUE;
  }
  auto dir = xdg_user_dir("DOWNLOAD");
  if (dir.empty()) dir = home_dir();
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
  GCharPtr uri(g_filename_to_uri(partial->c_str(), nullptr, nullptr));
  if (!uri) {
    discard_partial_download(partial.value());
    refuse_download(download, fmt::format("cannot save as {}", partial->string()));
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), kPartialKey, g_strdup(partial->c_str()), g_free);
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
                     if (!partial.empty()) discard_partial_download(partial);
                     return;
                   }
                   auto saved = partial.empty()    ? Result<std::filesystem::path>(Error{"no destination"})
                                : !arrived_whole(d) ? Result<std::filesystem::path>(Error{kCutShortText})
                                                    : finish_partial_download(partial);
                   if (!saved && !partial.empty()) discard_partial_download(partial);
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
                   const std::string text = reason ? reason : error ? error->message : "unknown error";
                   shell_log().warn("download failed: {}", text);
                   g_object_set_data(G_OBJECT(d), kFailedKey, GINT_TO_POINTER(1));
                   if (const auto partial = partial_of(d); !partial.empty()) discard_partial_download(partial);
                   if (auto* owner = linked_app(app)) {
                     forget_download(*owner, d);
                     announce_download(*owner, d, json{{"status", "failed"}, {"error", text}});
                   }
                 }),
                 link);
}

void end_downloads(Application::Impl& app) {
  for (const auto& download : app.downloads) {
    // What it wrote goes now; should it still end later, it counts as failed and has nothing
    // left to save.
    WebKitDownload* d = download.get();
    if (const auto partial = partial_of(d); !partial.empty()) {
      shell_log().warn("download cut by the end of the application: {}", partial.filename().string());
      discard_partial_download(partial);
    }
    g_object_set_data(G_OBJECT(d), kPartialKey, nullptr);
    g_object_set_data(G_OBJECT(d), kFailedKey, GINT_TO_POINTER(1));
    webkit_download_cancel(d);
  }
  app.downloads.clear();
}

}  // namespace plovex::shell::gtk
