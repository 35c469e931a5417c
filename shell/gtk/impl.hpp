#pragma once
// The GTK side of the application, shared by the shell's GTK sources.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gobject_ptr.hpp"
#include "plovex/shell/application.hpp"
#include "plovex/shell/events.hpp"
#include "plovex/shell/page_restarts.hpp"
#include "plovex/shell/plugins.hpp"
#include "plovex/shell/router.hpp"
#include "plovex/shell/task_pool.hpp"

namespace plovex::shell {

namespace gtk {

// The application as the signals of objects that can outlive it reach it (the web context,
// its downloads and automation sessions, the scheme handler): every connection holds a
// reference to the link, and the link is cut when the application goes, so a late signal
// finds no application instead of freed memory.
using AppLink = std::shared_ptr<Application::Impl*>;

// Connects `handler` to `signal` of `instance` with a reference to `link` as its data; the
// reference goes with the connection.
gulong connect_linked(gpointer instance, const char* signal, GCallback handler, const AppLink& link);
// A reference to `link` to hand to GLib as data, and its destroy notification.
gpointer link_data(const AppLink& link);
void release_link_data(gpointer data);
// The application a linked signal's data leads to, or null once the application is gone.
Application::Impl* linked_app(gpointer data);

// One answer on its way to the page (replies.cpp).
struct ReplyJob;

struct Window {
  WindowConfig config;
  GtkWindow* window = nullptr;  // owned by GTK while it exists
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> content;
  Application::Impl* app = nullptr;
  PageRestarts restarts;  // its page loaded again after its web process ended
  guint reload_timer = 0;  // the start page's reload still to come, when it had to wait
  // The chooser an <input type="file"> of the page opened, and the page's request it answers.
  GObjectPtr<GtkFileChooserNative> file_chooser;
  GObjectPtr<WebKitFileChooserRequest> file_request;
};

// Hands an address to the desktop's default handler (desktop.cpp).
Status open_with_desktop(const std::string& address, GtkWindow* parent);

// The command channel's script messages, answered through the router (replies.cpp).
gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer window);
// Closes the gate of the answers once the event loop has ended: those not yet delivered are
// freed undelivered, and later ones are dropped (replies.cpp).
void close_replies(Application::Impl& app);
// Frees the answers dropped since the gate closed, undelivered (replies.cpp); on the main
// thread, once nothing will answer any more.
void free_dropped_replies(Application::Impl& app);
// The private scheme's requests, answered from the interface's files (scheme.cpp).
void on_scheme_request(WebKitURISchemeRequest* request, gpointer app);
// Where a page may navigate (navigation.cpp).
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer window);
// Where a download lands, and the page told how it ended (downloads.cpp).
void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer app);
// Cancels the downloads still running as the application ends; what they wrote goes, once
// the web view has let go of it.
void end_downloads(Application::Impl& app);
// The hidden folders of downloads a kill cut (no running instance holds them) go.
void remove_abandoned_downloads();
// A window with its web view, as the configuration describes it (windows.cpp).
Status create_window(Application::Impl& app, const WindowConfig& config);
#if defined(PLOVEX_AUTOMATION)
// A WebDriver session drives the application's first window (windows.cpp).
void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer app);
#endif

// The window and webview plugins: queries and the shell's own toggles.
CommandResult window_command(Application::Impl& app, std::string_view command,
                             const nlohmann::json& args, const Caller& caller);
CommandResult webview_command(Application::Impl& app, std::string_view command,
                              const nlohmann::json& args, const Caller& caller);

// The event plugin: listeners of the window's page, and delivery of emitted events.
CommandResult event_command(Application::Impl& app, std::string_view command, const nlohmann::json& args,
                            const Caller& caller);
// Calls the page listeners that an emitted event reaches (on the main thread).
void deliver_events(Application::Impl& app, const std::vector<EventDelivery>& deliveries);

// The dialog plugin's open and save: a native file chooser; answers when the user is done.
void dialog_command(Application::Impl& app, PluginCall call);
// Closes the choosers never answered, those over `parent` or, without one, all, the page's own
// file choosers too; what they held goes with them.
void close_dialogs(Application::Impl& app, GtkWindow* parent = nullptr);
// Closes the window's <input type="file"> chooser, if one is open; the page's request is
// cancelled (windows.cpp).
void close_file_chooser(Window& window);

}  // namespace gtk

struct Application::Impl {
  std::unique_ptr<AppHandle> handle;
  ShellContext context;
  std::vector<Plugin> plugins;
  SetupHook setup;
  CommandHandler handler;

  std::string token;
  std::unique_ptr<AssetResolver> resolver;
  std::unique_ptr<TaskPool> pool;
  std::shared_ptr<FsPlugin> fs;
  EventBus events;
  std::unique_ptr<CommandRouter> router;
  gtk::GObjectPtr<WebKitWebContext> web_context;
  gtk::AppLink link = std::make_shared<Impl*>(this);
  std::vector<std::unique_ptr<gtk::Window>> windows;
  // The dialog plugin's open choosers; each goes when it is answered, or with the application.
  std::vector<gtk::GObjectPtr<GtkFileChooserNative>> dialogs;
  // The downloads given a destination and still running.
  std::vector<gtk::GObjectPtr<WebKitDownload>> downloads;
  GMainLoop* loop = nullptr;
  // Open while the event loop runs; answers that arrive after it has ended are dropped. The
  // web objects an answer holds belong to the main thread, so the answers on their way and the
  // dropped ones are kept here until it frees them (replies.cpp).
  struct ReplyGate {
    std::mutex mutex;
    bool open = true;
    std::unordered_set<gtk::ReplyJob*> posted;  // handed to the main loop, not yet delivered
    std::vector<gtk::ReplyJob*> dropped;        // arrived once the gate had closed
  };
  std::shared_ptr<ReplyGate> replies = std::make_shared<ReplyGate>();
  const RunCallback* callback = nullptr;
  bool exit_requested = false;
  // Why a window of the start could not be made; the run then ends and answers it.
  std::optional<std::string> start_failure;

  Impl() = default;
  ~Impl() { *link = nullptr; }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  [[nodiscard]] bool has_plugin(Plugin p) const;
  [[nodiscard]] gtk::Window* window(std::string_view label);
  void emit(RunEvent event);
  void request_exit();
};

}  // namespace plovex::shell
