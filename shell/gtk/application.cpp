// The window shell on GTK 3 and WebKitGTK: the application's life (building it, its plugins,
// the event loop and the run events). Its parts live beside it: replies.cpp (the command
// channel), scheme.cpp, navigation.cpp, downloads.cpp, windows.cpp, desktop.cpp and the
// window and dialog plugins.

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "impl.hpp"
#include "plovex/shell/channel.hpp"
#include "plovex/shell/log.hpp"
#include "plovex/shell/xdg.hpp"

namespace plovex::shell {

using nlohmann::json;
using namespace gtk;

namespace {

gboolean on_ready(gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  for (const auto& config : app.context.windows) {
    if (!config.create) continue;
    if (auto created = create_window(app, config); !created) {
      // The run ends at once and answers why; its caller ends the process.
      app.start_failure = std::move(created).error();
      g_main_loop_quit(app.loop);
      return G_SOURCE_REMOVE;
    }
  }
  if (app.setup) app.setup(*app.handle);
  shell_log().info("ready: {} window(s) open", app.windows.size());
  app.emit(RunEvent::Ready);
  return G_SOURCE_REMOVE;
}

gboolean on_exit_signal(gpointer data) {
  Application::Impl* app = linked_app(data);
  if (app != nullptr && !app->exit_requested) {
    shell_log().info("exit signal received");
    app->request_exit();
  }
  return G_SOURCE_CONTINUE;
}

bool ignored_at_start(int number) {
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;  // NOLINT: a union member
}

// SIGTERM and SIGINT end the loop the normal way, and so does SIGHUP (the terminal closed)
// unless it was ignored when the program started (nohup). The handlers stay for the rest of
// the process: removing one would put the signal's default action back, and a second signal
// during the exit (a hangup and then SIGTERM, a burst of SIGTERM) would end the process before
// the exit event has stopped the engine. Once the loop has ended they do nothing.
void watch_exit_signals(Application::Impl& app) {
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    if (number == SIGHUP && ignored_at_start(SIGHUP)) continue;
    g_unix_signal_add_full(G_PRIORITY_DEFAULT, number, on_exit_signal, link_data(app.link), release_link_data);
  }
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
    router.add_plugin("resources", inline_plugin([fs](const PluginCall& c) {
      return resources_command(*fs, c.command, c.invocation.args);
    }));
  }
  if (app.has_plugin(Plugin::Dialog)) {
    router.add_plugin("dialog", [self](PluginCall call) { dialog_command(*self, std::move(call)); });
  }
  if (app.has_plugin(Plugin::Shell)) {
    router.add_plugin("shell", inline_plugin([self](const PluginCall& c) {
      return shell_command(c.command, c.invocation.args, [&](const std::string& address) {
        auto* window = self->window(c.caller.window_label);
        return open_with_desktop(address, window ? window->window : nullptr);
      });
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

// ---- links to the application ------------------------------------------------------------------

gpointer gtk::link_data(const AppLink& link) { return std::make_unique<AppLink>(link).release(); }

void gtk::release_link_data(gpointer data) { std::unique_ptr<AppLink>(static_cast<AppLink*>(data)).reset(); }

gulong gtk::connect_linked(gpointer instance, const char* signal, GCallback handler, const AppLink& link) {
  return g_signal_connect_data(instance, signal, handler, link_data(link),
                               [](gpointer data, GClosure*) { release_link_data(data); }, GConnectFlags{});
}

Application::Impl* gtk::linked_app(gpointer data) { return *static_cast<AppLink*>(data)->get(); }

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
  // (on the pool: a slow download folder does not hold up the window)
  impl->pool->post(remove_abandoned_downloads);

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
  webkit_web_context_register_uri_scheme(ctx, std::string(kScheme).c_str(), on_scheme_request, link_data(impl->link),
                                         release_link_data);
  connect_linked(ctx, "download-started", G_CALLBACK(on_download_started), impl->link);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
#if defined(PLOVEX_AUTOMATION)
  webkit_web_context_set_automation_allowed(ctx, TRUE);
  connect_linked(ctx, "automation-started", G_CALLBACK(on_automation_started), impl->link);
#endif
  return std::unique_ptr<Application>(new Application(std::move(impl)));
}

// ---- Application ---------------------------------------------------------------------------------

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Application::~Application() {
  // Windows still open (the loop ended on a signal) go before the web context.
  while (!impl_->windows.empty()) gtk_widget_destroy(GTK_WIDGET(impl_->windows.back()->window));
  // The commands still running on the pool end (their answers are dropped), and the answers
  // dropped since the loop ended are freed here, on the main thread, which owns what they hold.
  impl_->pool.reset();
  free_dropped_replies(*impl_);
}

AppHandle& Application::handle() { return *impl_->handle; }

Status Application::run(const RunCallback& callback) {
  Impl& app = *impl_;
  app.callback = &callback;
  app.loop = g_main_loop_new(nullptr, FALSE);
  watch_exit_signals(app);
  g_idle_add_full(G_PRIORITY_HIGH, on_ready, &app, nullptr);
  g_main_loop_run(app.loop);
  app.exit_requested = true;  // the exit runs once, to its end, whatever arrives meanwhile
  // Choosers never answered go now; their commands' answers wait with the others.
  close_dialogs(app);
  end_downloads(app);
  close_replies(app);
  app.emit(RunEvent::Exit);
  shell_log().info("the event loop has ended");
  g_main_loop_unref(app.loop);
  app.loop = nullptr;
  app.callback = nullptr;
  if (app.start_failure) return Error{*app.start_failure};
  return ok_status();
}

}  // namespace plovex::shell
