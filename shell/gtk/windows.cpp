// Windows: a GTK window with its web view, the bridge script, the command channel and the
// signals that tie them to the application; and the WebDriver hooks of automation builds.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "impl.hpp"
#include "plovex/shell/log.hpp"
#include "page_scripts.hpp"
#include "plovex/shell/channel.hpp"

namespace plovex::shell::gtk {

using nlohmann::json;

namespace {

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

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "the application ended it";
  }
  return "unknown reason";
}

// The page's questions (alert, confirm, prompt) are drawn by WebKit inside the view, as a
// child of its own; destroyed, one is dismissed, which answers it as cancelled.
void dismiss_script_dialogs(WebKitWebView* view) {
  const GType question = g_type_from_name("WebKitScriptDialogImpl");
  if (question == 0) return;  // none was ever shown
  std::vector<GtkWidget*> shown;
  gtk_container_forall(GTK_CONTAINER(view), +[](GtkWidget* child, gpointer out) {
    static_cast<std::vector<GtkWidget*>*>(out)->push_back(child);
  }, &shown);
  for (GtkWidget* child : shown) {
    if (g_type_is_a(G_OBJECT_TYPE(child), question)) gtk_widget_destroy(child);
  }
}

void on_file_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& w = *static_cast<gtk::Window*>(data);
  GSList* files = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (files != nullptr) {
    std::vector<const gchar*> paths;
    for (GSList* it = files; it != nullptr; it = it->next) paths.push_back(static_cast<const gchar*>(it->data));
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(w.file_request.get(), paths.data());
    g_slist_free_full(files, g_free);
    w.file_request.reset();  // answered
  }
  close_file_chooser(w);  // cancels the request if it was not answered
}

// An <input type="file"> asks for files. The chooser is the window's own, not WebKit's, so
// that it can be closed when the page goes: WebKit's own stays open after the page's web
// process has ended, modal, answering into nothing.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto& w = *static_cast<gtk::Window*>(data);
  close_file_chooser(w);
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
  w.file_request.reset(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)));
  w.file_chooser.reset(gtk_file_chooser_native_new(multiple ? "Select Files" : "Select File", w.window,
                                                   GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel"));
  GtkFileChooser* fc = GTK_FILE_CHOOSER(w.file_chooser.get());
  gtk_file_chooser_set_select_multiple(fc, multiple ? TRUE : FALSE);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_set_filter(fc, filter);
  }
  if (const gchar* const* selected = webkit_file_chooser_request_get_selected_files(request)) {
    if (selected[0] != nullptr) gtk_file_chooser_select_filename(fc, selected[0]);
  }
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(w.file_chooser.get());
  gtk_native_dialog_set_modal(native, TRUE);
  g_signal_connect(native, "response", G_CALLBACK(on_file_chooser_response), &w);
  gtk_native_dialog_show(native);
  return TRUE;
}

gboolean on_reload_due(gpointer data) {
  auto* w = static_cast<gtk::Window*>(data);
  w->reload_timer = 0;
  shell_log().info(kPageProcessDueReloadLog);
  webkit_web_view_load_uri(w->view, start_url(w->config).c_str());
  return G_SOURCE_REMOVE;
}

// The page's web process ended: the page and its state are gone, and the view would stay
// frozen on its last picture. What the page had open goes with it: its questions are
// dismissed (a dismissed question is a no), and its file choosers (its own and those it asked
// the dialog plugin for) are closed unanswered. The start page is loaded again in a new web
// process, at most once a minute: at once, or when the minute since the last reload is up.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<gtk::Window*>(data);
  const char* why = termination_reason(reason);
  dismiss_script_dialogs(view);
  close_dialogs(*w->app, w->window);
  const auto wait = w->restarts.reload_after(PageRestarts::Clock::now());
  if (wait == PageRestarts::Clock::duration::zero()) {
    shell_log().error(kPageProcessReloadLog, why);
    webkit_web_view_load_uri(view, start_url(w->config).c_str());
    return;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
  shell_log().error(kPageProcessLaterReloadLog, why, std::chrono::ceil<std::chrono::seconds>(wait).count());
  if (w->reload_timer == 0) w->reload_timer = g_timeout_add(static_cast<guint>(ms.count()), on_reload_due, w);
}

// The window is gone: nothing may reach its record through the signals of the objects that
// can outlive it (the view and the content manager hold references of their own).
void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* gone = static_cast<gtk::Window*>(data);
  close_file_chooser(*gone);
  if (gone->reload_timer != 0) g_source_remove(std::exchange(gone->reload_timer, 0));
  g_signal_handlers_disconnect_by_data(gone->content.get(), gone);
  g_signal_handlers_disconnect_by_data(gone->view, gone);
  g_signal_handlers_disconnect_by_data(gone->view, gone->window);
  Application::Impl& owner = *gone->app;
  owner.events.forget_window(gone->config.label);
  std::erase_if(owner.windows, [gone](const auto& w) { return w.get() == gone; });
  if (owner.windows.empty()) owner.request_exit();
}

#if defined(PLOVEX_AUTOMATION)
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  Application::Impl* app = linked_app(data);
  return app == nullptr || app->windows.empty() ? nullptr : app->windows.front()->view;
}

}  // namespace

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  if (linked_app(data) == nullptr) return;
  auto& app = *linked_app(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app.context.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  if (std::sscanf(app.context.version.c_str(), "%u.%u.%u", &major, &minor, &micro) >= 1) {
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
  }
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  connect_linked(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), app.link);
}

namespace {
constexpr gboolean kAutomation = TRUE;
#else
constexpr gboolean kAutomation = FALSE;
#endif

}  // namespace

void close_file_chooser(gtk::Window& w) {
  if (w.file_chooser) {
    GtkNativeDialog* native = GTK_NATIVE_DIALOG(w.file_chooser.get());
    g_signal_handlers_disconnect_by_data(native, &w);
    gtk_native_dialog_destroy(native);
    w.file_chooser.reset();
  }
  if (w.file_request) webkit_file_chooser_request_cancel(w.file_request.get());
  w.file_request.reset();
}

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
  g_signal_connect(win->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), win.get());
  g_signal_connect(win->view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), win.get());
  g_signal_connect(window_widget, "destroy", G_CALLBACK(on_window_destroyed), win.get());

  webkit_web_view_load_uri(win->view, start_url(config).c_str());
  gtk_widget_show_all(window_widget);
  app.windows.push_back(std::move(win));
  return ok_status();
}

}  // namespace plovex::shell::gtk
