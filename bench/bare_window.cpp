// The floor for start-up and memory: one GTK window, one WebKit web view, and a plain
// private-scheme handler that serves files of a folder from disk. Nothing else.
//
//   plovex-bench-bare-window ROOT [--automation]
//
// ROOT is a built interface folder; the page opens at plovex://localhost/ like the
// application's. With --automation, WebKitWebDriver may drive the window (the runner reads
// the page's paint timing and runs its scripts that way, exactly as for the application).
//
// The floor of the command channel: the page's window.webkit.messageHandlers.echo.postMessage(v)
// answers v at once on the main thread; echo_thread answers it from a new worker thread,
// marshalled back to the main loop, as a host command answered from a worker is.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Must match the scheme in kOrigin and in the address that main loads, or the requests do not
// reach serve.
constexpr const char* kScheme = "plovex";
constexpr std::string_view kOrigin = "plovex://localhost";

// The single instance lives in main and is handed to the callbacks as a plain pointer, so it has
// to stay in place until the main loop has ended.
struct Bare {
  std::string root;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Decides by the text after the last dot, case-sensitively: "/assets/app.min.js" gives "js". A
// path with no dot or an unlisted extension is served as HTML.
const char* mime_type(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  return "text/html";
}

// On success the caller owns the buffer and must release it with g_free. The regular-file test
// makes a folder count as not found.
bool read_file(const std::string& path, gchar** contents, gsize* length) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) && g_file_get_contents(path.c_str(), contents, length, nullptr);
}

// Maps the URI to a path under the root, falls back to the index page, and fails the request only
// when that page cannot be read either.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& bare = *static_cast<const Bare*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string path = uri.starts_with(kOrigin) ? std::string(uri.substr(kOrigin.size())) : std::string();
  // A path containing ".." is answered with the index page instead of being looked up on disk.
  if (path.empty() || path == "/" || path.find("..") != std::string::npos) path = "/index.html";

  gchar* contents = nullptr;
  gsize length = 0;
  if (!read_file(bare.root + path, &contents, &length)) {
    // The path itself is replaced, not just the file read, because the content type below is
    // derived from it. A missing "/settings" is thus answered with status 200 and text/html.
    path = "/index.html";  // client-side routes
    if (!read_file(bare.root + path, &contents, &length)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
  }
  // The stream takes over the buffer and calls g_free on it when it is destroyed, so it must not
  // be freed here.
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  const char* type = mime_type(path);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
  soup_message_headers_append(headers, "Content-Type", type);
  // Passes ownership of the headers to the response, which is why they are not released below,
  // unlike the response and the stream.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// One echo in flight: the reply and the value, owned until the main loop has answered.
struct Echo {
  WebKitScriptMessageReply* reply;
  JSCValue* value;
};

// Runs on the main loop. The unique_ptr frees the struct, but the two references taken in
// on_echo_thread are plain pointers and have to be dropped by hand.
gboolean answer_echo(gpointer data) {
  const std::unique_ptr<Echo> echo(static_cast<Echo*>(data));
  webkit_script_message_reply_return_value(echo->reply, echo->value);
  webkit_script_message_reply_unref(echo->reply);
  g_object_unref(echo->value);
  return G_SOURCE_REMOVE;
}

// Returning TRUE tells WebKit that the message has been taken care of; the reply may be completed
// before or after the return.
gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

gboolean on_echo_thread(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  // The reply is completed after this handler has returned, so both objects need references of
  // their own.
  auto echo = std::make_unique<Echo>(Echo{webkit_script_message_reply_ref(reply), JSC_VALUE(g_object_ref(value))});
  // The worker only passes the pointer along and does not touch the JavaScript value. The main
  // thread owns the default context while gtk_main runs, so the invoke queues answer_echo there
  // instead of running it on the worker. Ownership passes through the raw pointer to answer_echo.
  std::thread([e = echo.release()] { g_main_context_invoke(nullptr, answer_echo, e); }).detach();
  return TRUE;
}

// Hands the driver the view that main has already built, so the automated page is the one in the
// window.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Bare*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "plovex-bench-bare-window");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--automation") != 0)) {
    std::fputs("usage: plovex-bench-bare-window ROOT [--automation]\n", stderr);
    return 2;
  }
  // Worked out before gtk_init, which may remove arguments it recognises and change argc.
  const bool automation = argc == 3;
  gtk_init(&argc, &argv);

  Bare bare;
  bare.root = argv[1];
  while (bare.root.size() > 1 && bare.root.back() == '/') bare.root.pop_back();

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, &bare, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Makes pages of the scheme count as secure contexts. The CORS registration below goes together
  // with the Access-Control-Allow-Origin header that serve sends.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &bare);
  }

  // The name after "::" in each signal must equal the registered handler name, or the callback is
  // not called. This is set up before the page loads, so its scripts find the handlers.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo_thread", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::echo_thread", G_CALLBACK(on_echo_thread), nullptr);

  // The context, content manager and automation flag can be set only at construction, hence
  // g_object_new with properties. The view keeps its own reference to the manager, so ours is
  // dropped next.
  bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                           "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(bare.window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(bare.window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(bare.window), GTK_WIDGET(bare.view));
  g_signal_connect(bare.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // When the page closes itself, the window is closed, its "destroy" signal fires and gtk_main
  // returns, the same way out as when the user closes it.
  g_signal_connect(bare.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }),
                   bare.window);
  // GLib runs this callback from the main loop and not inside the signal handler, so calling into
  // GTK is allowed here.
  g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);

  webkit_web_view_load_uri(bare.view, "plovex://localhost/");
  gtk_widget_show_all(bare.window);
  gtk_main();
  return 0;
}
