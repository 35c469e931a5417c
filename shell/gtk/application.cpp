// The window shell on GTK 3 and WebKitGTK: windows and their web views, the private scheme,
// the command channel with its replies, navigation rules and the run events.

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "plovex/shell/log.hpp"
#include "impl.hpp"
#include "page_scripts.hpp"
#include "plovex/shell/channel.hpp"
#include "plovex/shell/downloads.hpp"
#include "plovex/shell/xdg.hpp"

namespace plovex::shell {

using nlohmann::json;
using namespace gtk;

namespace {

// ---- replies --------------------------------------------------------------------------

// One answer on its way to the main thread.
struct ReplyJob {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  CommandResult result;
};

gboolean deliver_reply(gpointer data) {
  auto* job = static_cast<ReplyJob*>(data);
  if (job->result.ok()) {
    auto text = reply_json(job->result.value());
    // Sent as text and parsed by the page's bridge: a value handed over as an object would
    // lose its key order on the way to the web process.
    GObjectPtr<JSCValue> value(jsc_value_new_string(job->js, text.c_str()));
    webkit_script_message_reply_return_value(job->reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(job->reply, job->result.error().c_str());
  }
  return G_SOURCE_REMOVE;
}

void free_reply_job(gpointer data) {
  std::unique_ptr<ReplyJob> job(static_cast<ReplyJob*>(data));
  webkit_script_message_reply_unref(job->reply);
  g_object_unref(job->js);
}

// The page's side of one call. Whoever answers, on whatever thread, the answer is posted to
// the main loop; a call dropped without an answer is answered with an error, never left
// hanging.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js, std::string command,
               std::shared_ptr<Application::Impl::ReplyGate> gate)
      : reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))),
        command_(std::move(command)),
        gate_(std::move(gate)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!sent_) send(Error{fmt::format("Command {} ended without an answer", command_)});
  }

  void send(CommandResult result) {
    if (sent_.exchange(true)) return;
    auto job = std::make_unique<ReplyJob>(ReplyJob{reply_, js_, std::move(result)});
    std::lock_guard lock(gate_->mutex);
    if (!gate_->open) {
      // The event loop has ended: the answer has nobody to go to. The web objects belong to the
      // main thread, so they are left as they are rather than released here.
      (void)job.release();
      return;
    }
    // Delivered by the main loop only, never on the thread that answers.
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_reply, job.release(), free_reply_job);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::string command_;
  std::shared_ptr<Application::Impl::ReplyGate> gate_;
  std::atomic<bool> sent_{false};
};

Reply make_reply(Application::Impl& app, WebKitScriptMessageReply* reply, JSCContext* js, std::string command) {
  auto pending = std::make_shared<PendingReply>(reply, js, std::move(command), app.replies);
  return Reply([pending](CommandResult result) { pending->send(std::move(result)); });
}

// ---- the command channel ---------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* win = static_cast<gtk::Window*>(data);
  Application::Impl& app = *win->app;
  GObjectPtr<JSCContext> js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));

  std::string text;
  if (jsc_value_is_string(value)) {
    GCharPtr s(jsc_value_to_string(value));
    text = s ? s.get() : "";
  }
  auto message = parse_channel_message(text, app.token);
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, message.error().c_str());
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(win->view);
  const bool own_page = uri != nullptr && is_own_origin(uri, kOrigin);
  Invocation invocation{message->command, std::move(message->args), make_reply(app, reply, js.get(), message->command)};
  if (!message->from_bridge || !own_page) {
    shell_log().warn("refused command {} from {}", message->command,
                 message->from_bridge ? (uri ? uri : "an unknown page") : "a page without the bridge");
    invocation.reply.reject(format_text(kForeignCallerText, message->command));
    return TRUE;
  }
  app.router->route(*app.handle, Caller{win->config.label, own_page}, std::move(invocation));
  return TRUE;
}

// ---- the private scheme ------------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse response = app.resolver->resolve(uri ? uri : "");

  auto body = std::make_unique<std::string>(std::move(response.body));
  const auto size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body.get());
  body.release();
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer.get(), response.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// ---- navigation ----------------------------------------------------------------------------

// Documents that stay inside the page: blank frames, frames written by the page itself, and
// object addresses the page made (a file it saves with a download link).
bool is_inline_document(std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  constexpr std::string_view blob = "blob:";
  return uri.starts_with(blob) && is_own_origin(uri.substr(blob.size()), kOrigin) && uri.size() > blob.size() + kOrigin.size();
}

// ---- downloads -------------------------------------------------------------------------------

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

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  // "finished" also follows a failure; the failure alone is announced then.
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer app) {
                     const char* to = webkit_download_get_destination(d);
                     if (g_object_get_data(G_OBJECT(d), kFailedKey) != nullptr) return;
                     shell_log().info("download saved to {}", to ? to : "?");
                     GCharPtr path(to ? g_filename_from_uri(to, nullptr, nullptr) : nullptr);
                     announce_download(*static_cast<Application::Impl*>(app), d,
                                       json{{"status", "finished"}, {"path", path ? path.get() : ""}});
                   }),
                   data);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer app) {
                     const auto* reason = static_cast<const char*>(g_object_get_data(G_OBJECT(d), kReasonKey));
                     const std::string text = reason ? reason : error ? error->message : "unknown error";
                     shell_log().warn("download failed: {}", text);
                     g_object_set_data(G_OBJECT(d), kFailedKey, GINT_TO_POINTER(1));
                     announce_download(*static_cast<Application::Impl*>(app), d,
                                       json{{"status", "failed"}, {"error", text}});
                   }),
                   data);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* win = static_cast<gtk::Window*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_own_origin(uri, kOrigin) || is_inline_document(uri))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Another origin never opens inside the window. A link the user followed to a web, mail or
  // telephone address goes to the desktop's handler; anything else goes nowhere.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && win->app->has_plugin(Plugin::Shell) &&
      shell_open_allowed(uri)) {
    if (auto opened = open_with_desktop(uri, win->window); !opened) {
      shell_log().warn("could not open {}: {}", uri, opened.error());
    }
  } else {
    shell_log().info("refused to navigate to {}", uri);
  }
  return TRUE;
}

// ---- windows -------------------------------------------------------------------------------

std::string start_url(const WindowConfig& config) {
  std::string_view url = config.url;
  while (url.starts_with('/')) url.remove_prefix(1);
  if (url == "index.html") url = {};
  return fmt::format("{}/{}", kOrigin, url);
}

void set_icon(GtkWindow* window, const WindowIcon& icon) {
  const auto stride = static_cast<std::size_t>(icon.width) * 4;
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != stride * static_cast<std::size_t>(icon.height)) {
    return;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                         icon.height, static_cast<int>(stride)));
  g_bytes_unref(bytes);
  gtk_window_set_icon(window, pixbuf.get());
}

#if defined(PLOVEX_AUTOMATION)
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  return app.windows.empty() ? nullptr : app.windows.front()->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app.context.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  if (std::sscanf(app.context.version.c_str(), "%u.%u.%u", &major, &minor, &micro) >= 1) {
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
  }
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}
constexpr gboolean kAutomation = TRUE;
#else
constexpr gboolean kAutomation = FALSE;
#endif

Status create_window(Application::Impl& app, const WindowConfig& config) {
  auto win = std::make_unique<gtk::Window>();
  win->config = config;
  win->app = &app;
  win->content.reset(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(win->content.get(), kMessageHandler,
                                                                              nullptr)) {
    return Error{"the command channel could not be registered"};
  }
  g_signal_connect(win->content.get(), "script-message-with-reply-received::plovex", G_CALLBACK(on_script_message),
                   win.get());
  const auto script_text = bridge_script(app.token);
  WebKitUserScript* script =
      webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(win->content.get(), script);
  webkit_user_script_unref(script);

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context.get(),
                                                   "user-content-manager", win->content.get(),
                                                   "is-controlled-by-automation", kAutomation, nullptr));
  win->view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(win->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, kAutomation);

  GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win->window = GTK_WINDOW(window_widget);
  gtk_window_set_title(win->window, config.title.c_str());
  gtk_window_set_default_size(win->window, static_cast<int>(config.width), static_cast<int>(config.height));
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_width || config.min_height) {
    geometry.min_width = static_cast<int>(config.min_width.value_or(0));
    geometry.min_height = static_cast<int>(config.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT));
    geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(win->window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  set_icon(win->window, app.context.icon);
  gtk_container_add(GTK_CONTAINER(window_widget), view_widget);

  g_signal_connect(win->view, "decide-policy", G_CALLBACK(on_decide_policy), win.get());
  // A new page starts without the listeners of the one before.
  g_signal_connect(win->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* w = static_cast<gtk::Window*>(data);
                     // Committed, not started: a listen the old page sends while the new one
                     // loads must not survive into it.
                     if (event == WEBKIT_LOAD_COMMITTED) w->app->events.forget_window(w->config.label);
                   }),
                   win.get());
  // Pages open no windows of their own.
  g_signal_connect(win->view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // window.close() and the end of a WebDriver session close the window the normal way.
  g_signal_connect(win->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }),
                   win->window);
  g_signal_connect(window_widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* gone = static_cast<gtk::Window*>(data);
                     Application::Impl& owner = *gone->app;
                     owner.events.forget_window(gone->config.label);
                     std::erase_if(owner.windows, [gone](const auto& w) { return w.get() == gone; });
                     if (owner.windows.empty()) owner.request_exit();
                   }),
                   win.get());

  webkit_web_view_load_uri(win->view, start_url(config).c_str());
  gtk_widget_show_all(window_widget);
  app.windows.push_back(std::move(win));
  return ok_status();
}

gboolean on_ready(gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  for (const auto& config : app.context.windows) {
    if (!config.create) continue;
    if (auto created = create_window(app, config); !created) {
      std::fprintf(stderr, "Failed to setup app: %s\n", created.error().c_str());
      std::exit(1);
    }
  }
  if (app.setup) app.setup(*app.handle);
  shell_log().info("ready: {} window(s) open", app.windows.size());
  app.emit(RunEvent::Ready);
  return G_SOURCE_REMOVE;
}

gboolean on_exit_signal(gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  shell_log().info("exit signal received");
  app.request_exit();
  return G_SOURCE_CONTINUE;
}

void install_plugins(Application::Impl& app) {
  auto& router = *app.router;
  AppInfo info{app.context.product_name, app.context.version, app.context.identifier};
  const std::string identifier = app.context.identifier;
  Application::Impl* self = &app;

  router.add_plugin("app", inline_plugin([info](const PluginCall& c) {
    return app_command(c.command, c.invocation.args, info);
  }));
  router.add_plugin("path", on_pool(*app.pool, [identifier](const PluginCall& c) {
    return path_command(c.command, c.invocation.args, identifier);
  }));
  router.add_plugin("window", inline_plugin([self](const PluginCall& c) {
    return window_command(*self, c.command, c.invocation.args, c.caller);
  }));
  router.add_plugin("webview", inline_plugin([self](const PluginCall& c) {
    return webview_command(*self, c.command, c.invocation.args, c.caller);
  }));
  if (app.has_plugin(Plugin::Fs)) {
    auto fs = app.fs;
    router.add_plugin("fs", on_pool(*app.pool, [fs](const PluginCall& c) { return fs->call(c.command, c.invocation.args); }));
    router.add_plugin("resources", inline_plugin([fs](const PluginCall& c) -> CommandResult {
      if (c.command != "close") return Error{format_text(kNotSupportedText, c.invocation.name)};
      auto rid = c.invocation.args.value("rid", json());
      if (!rid.is_number_unsigned() || !fs->close_resource(rid.get<std::uint64_t>())) {
        return Error{fmt::format("no open resource with id {}", rid.dump())};
      }
      return json(nullptr);
    }));
  }
  if (app.has_plugin(Plugin::Dialog)) {
    router.add_plugin("dialog", [self](PluginCall call) { dialog_command(*self, std::move(call)); });
  }
  if (app.has_plugin(Plugin::Shell)) {
    router.add_plugin("shell", inline_plugin([self](const PluginCall& c) -> CommandResult {
      const auto& args = c.invocation.args;
      if (c.command == "open") {
        auto path = args.value("path", json());
        if (!path.is_string()) return Error{"invalid args `path` for command `open`: expected a string"};
        const auto address = path.get<std::string>();
        if (!shell_open_allowed(address)) return Error{fmt::format("Scoped shell IO error: {} is not allowed to open", address)};
        auto* window = self->window(c.caller.window_label);
        if (auto opened = open_with_desktop(address, window ? window->window : nullptr); !opened) return Error{opened.error()};
        return json(nullptr);
      }
      if (c.command == "execute") {
        // No program is on the list of programs the page may run.
        return Error{fmt::format("program not allowed: {}", args.value("program", std::string()))};
      }
      return Error{format_text(kNotSupportedText, c.invocation.name)};
    }));
  }
  router.add_plugin("event", inline_plugin([self](const PluginCall& c) {
    return event_command(*self, c.command, c.invocation.args, c.caller);
  }));
  // Granted to the page, but nothing in the program uses them.
  for (const char* name : {"menu", "tray", "image"}) {
    router.add_plugin(name, [](PluginCall call) { reject_not_supported(call.invocation); });
  }
}

}  // namespace

// ---- Application::Impl ------------------------------------------------------------------------

bool Application::Impl::has_plugin(Plugin p) const {
  return std::find(plugins.begin(), plugins.end(), p) != plugins.end();
}

gtk::Window* Application::Impl::window(std::string_view label) {
  for (auto& w : windows) {
    if (w->config.label == label) return w.get();
  }
  return nullptr;
}

void Application::Impl::emit(RunEvent event) {
  if (callback != nullptr && *callback) (*callback)(*handle, event);
}

void Application::Impl::request_exit() {
  if (exit_requested) return;
  exit_requested = true;
  emit(RunEvent::ExitRequested);
  if (loop != nullptr) g_main_loop_quit(loop);
}

// ---- builder -----------------------------------------------------------------------------------

AppBuilder::AppBuilder(std::string identifier) : handle_(std::make_unique<AppHandle>(std::move(identifier))) {}
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::plugin(Plugin plugin) {
  plugins_.push_back(plugin);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
AppHandle& AppBuilder::handle() { return *handle_; }

Result<std::unique_ptr<Application>> AppBuilder::build(ShellContext context) {
  if (context.identifier != handle_->identifier()) {
    return Error{fmt::format("the context's identifier {} is not the application's {}", context.identifier,
                             handle_->identifier())};
  }
  if (!context.permissions) return Error{"the context has no permissions"};
  if (!context.assets) return Error{"the context has no interface files"};
  for (std::size_t i = 0; i < context.windows.size(); ++i) {
    for (std::size_t j = i + 1; j < context.windows.size(); ++j) {
      if (context.windows[i].label == context.windows[j].label) {
        return Error{fmt::format("a window label is used twice: {}", context.windows[i].label)};
      }
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialise GTK: no display"};

  auto impl = std::make_unique<Application::Impl>();
  impl->handle = std::move(handle_);
  impl->plugins = std::move(plugins_);
  impl->setup = std::move(setup_);
  impl->handler = std::move(handler_);
  impl->token = new_channel_token();
  impl->resolver = std::make_unique<AssetResolver>(std::string(kOrigin), context.assets);
  impl->pool = std::make_unique<TaskPool>(std::clamp(std::thread::hardware_concurrency(), 2U, 8U));
  if (auto it = context.permissions->global_scopes.find("fs"); it != context.permissions->global_scopes.end()) {
    impl->fs = std::make_shared<FsPlugin>(
        FsScope(it->second.allow, it->second.deny, xdg_scope_variables(context.identifier)));
  } else {
    impl->fs = std::make_shared<FsPlugin>(FsScope({}, {}, {}));
  }
  impl->router = std::make_unique<CommandRouter>(context.permissions, impl->handler);
  impl->context = std::move(context);
  install_plugins(*impl);

  // The web view's own data (local storage, caches) lives beside the application's data.
  auto data_dir = impl->handle->app_data_dir();
  auto cache_home = xdg_cache_home();
  auto cache_dir = cache_home.empty() ? std::filesystem::path{} : cache_home / impl->context.identifier;
  GObjectPtr<WebKitWebsiteDataManager> data_manager(
      data_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", (data_dir / "webview").c_str(), "base-cache-directory",
                                            (cache_dir.empty() ? data_dir / "cache" : cache_dir).c_str(), nullptr));
  impl->web_context.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  WebKitWebContext* ctx = impl->web_context.get();
  webkit_web_context_register_uri_scheme(ctx, std::string(kScheme).c_str(), on_scheme_request, impl.get(), nullptr);
  g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), impl.get());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
#if defined(PLOVEX_AUTOMATION)
  webkit_web_context_set_automation_allowed(ctx, TRUE);
  g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), impl.get());
#endif
  return std::unique_ptr<Application>(new Application(std::move(impl)));
}

// ---- Application ---------------------------------------------------------------------------------

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Application::~Application() {
  // Windows still open (the loop ended on a signal) go before the web context.
  while (!impl_->windows.empty()) gtk_widget_destroy(GTK_WIDGET(impl_->windows.back()->window));
}

AppHandle& Application::handle() { return *impl_->handle; }

void Application::run(const RunCallback& callback) {
  Impl& app = *impl_;
  app.callback = &callback;
  app.loop = g_main_loop_new(nullptr, FALSE);
  guint term = g_unix_signal_add(SIGTERM, on_exit_signal, &app);
  guint interrupt = g_unix_signal_add(SIGINT, on_exit_signal, &app);
  g_idle_add_full(G_PRIORITY_HIGH, on_ready, &app, nullptr);
  g_main_loop_run(app.loop);
  {
    std::lock_guard lock(app.replies->mutex);
    app.replies->open = false;
  }
  g_source_remove(term);
  g_source_remove(interrupt);
  app.emit(RunEvent::Exit);
  shell_log().info("the event loop has ended");
  g_main_loop_unref(app.loop);
  app.loop = nullptr;
  app.callback = nullptr;
}

}  // namespace plovex::shell
