// Downloads: a file the page saves lands in the user's download directory under a name that
// replaces nothing; pages listening for "shell:download" learn how it ended.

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

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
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
  auto path = unused_destination(dir, suggested ? suggested : "");
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) {
    refuse_download(download, fmt::format("cannot save as {}", path.string()));
    return TRUE;
  }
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
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  // "finished" also follows a failure; the failure alone is announced then.
  connect_linked(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer app) {
                   const char* to = webkit_download_get_destination(d);
                   if (g_object_get_data(G_OBJECT(d), kFailedKey) != nullptr) return;
                   shell_log().info("download saved to {}", to ? to : "?");
                   GCharPtr path(to ? g_filename_from_uri(to, nullptr, nullptr) : nullptr);
                   if (auto* owner = linked_app(app)) {
                     announce_download(*owner, d, json{{"status", "finished"}, {"path", path ? path.get() : ""}});
                   }
                 }),
                 link);
  connect_linked(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer app) {
                   const auto* reason = static_cast<const char*>(g_object_get_data(G_OBJECT(d), kReasonKey));
                   const std::string text = reason ? reason : error ? error->message : "unknown error";
                   shell_log().warn("download failed: {}", text);
                   g_object_set_data(G_OBJECT(d), kFailedKey, GINT_TO_POINTER(1));
                   if (auto* owner = linked_app(app)) {
                     announce_download(*owner, d, json{{"status", "failed"}, {"error", text}});
                   }
                 }),
                 link);
}

}  // namespace plovex::shell::gtk
