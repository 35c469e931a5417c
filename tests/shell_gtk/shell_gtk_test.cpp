// The window shell on GTK and WebKit: signals during the exit, a hangup under nohup, and what
// outlives a window or the application. Each case runs the real shell in a process of its own
// (this executable again, with --scenario NAME), on an X server of the test's own.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "plovex/shell/application.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace plovex::shell {
namespace {

namespace fs = std::filesystem;

// ---- the scenarios, each in a process of its own ------------------------------------------------

constexpr std::string_view kIdentifier = "ai.corvenholt.shelltest";

// One line of the scenario's report, written at once: the process may end abruptly after it.
void say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

std::unique_ptr<Application> build_app(bool with_window, CommandHandler handler = {}) {
  AppBuilder builder{std::string(kIdentifier)};
  builder.plugin(Plugin::Dialog);
  if (handler) builder.invoke_handler(std::move(handler));
  ShellContext context;
  context.product_name = "Shell test";
  context.version = "0.0.1";
  context.identifier = std::string(kIdentifier);
  if (with_window) {
    WindowConfig window;
    window.title = "Shell test";
    context.windows.push_back(window);
  }
  auto permissions = std::make_shared<Permissions>();
  permissions->allowed["plugin:dialog|open"] = {Grant{true, {"main"}}};
  context.permissions = permissions;
  context.assets = [](std::string_view key) -> std::optional<std::string> {
    if (key == "/index.html") return std::string("<!doctype html><title>t</title><p>page</p><input type=\"file\" multiple>");
    return std::nullopt;
  };
  auto built = builder.build(std::move(context));
  if (!built) {
    say("build failed: " + built.error());
    std::exit(2);
  }
  return std::move(built).value();
}

// The application's window and its web view.
struct Shown {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};
Shown main_window() {
  Shown shown;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) shown = {GTK_WIDGET(it->data), WEBKIT_WEB_VIEW(child)};
  }
  g_list_free(toplevels);
  if (shown.view == nullptr) {
    say("no window with a web view");
    std::exit(2);
  }
  return shown;
}

std::string disposition(int number) {
  struct sigaction current {};
  ::sigaction(number, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return "ignored";  // NOLINT: a union member
  if (current.sa_handler == SIG_DFL) return "default";  // NOLINT
  return "handled";
}

// A hangup ends the loop; more signals arrive while the exit runs and after it.
int signals_during_exit() {
  auto app = build_app(false);
  int exits = 0;
  const Status ran = app->run([&](AppHandle&, RunEvent event) {
    if (event == RunEvent::Ready) ::raise(SIGHUP);  // as a closed terminal would
    if (event != RunEvent::Exit) return;
    ++exits;
    for (const int number : {SIGTERM, SIGHUP, SIGINT, SIGTERM}) ::raise(number);
    say("the exit event ran to its end");
  });
  ::raise(SIGTERM);
  app.reset();
  ::raise(SIGTERM);
  say("exit events: " + std::to_string(exits));
  return ran ? 0 : 1;
}

// How SIGHUP and SIGTERM are handled while the loop runs, SIGHUP ignored at start or not.
int hangup(bool ignored_at_start) {
  if (ignored_at_start) ::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
  auto app = build_app(false);
  const Status ran = app->run([&](AppHandle&, RunEvent event) {
    if (event != RunEvent::Ready) return;
    say("SIGHUP: " + disposition(SIGHUP));
    say("SIGTERM: " + disposition(SIGTERM));
    ::raise(SIGTERM);
  });
  return ran ? 0 : 1;
}

// The window is closed; its view and content manager live on (held here, as WebKit may).
int window_gone() {
  auto app = build_app(true);
  const Status ran = app->run([&](AppHandle&, RunEvent event) {
    if (event != RunEvent::Ready) return;
    const Shown shown = main_window();
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(shown.view));
    auto* content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)));
    gtk_widget_destroy(shown.window);
    const auto pending = [](gpointer instance, const char* name) {
      guint id = 0;
      GQuark detail = 0;
      if (!g_signal_parse_name(name, G_OBJECT_TYPE(instance), &id, &detail, FALSE)) return std::string("unknown");
      return std::string(g_signal_has_handler_pending(instance, id, detail, TRUE) ? "connected" : "none");
    };
    for (const char* name : {"load-changed", "decide-policy", "close", "web-process-terminated", "run-file-chooser"}) {
      say(std::string("view ") + name + ": " + pending(view, name));
    }
    say(std::string("content manager script-message-with-reply-received::plovex: ") +
        pending(content, "script-message-with-reply-received::plovex"));
    g_object_unref(content);
    g_object_unref(view);
  });
  return ran ? 0 : 1;
}

// The application has gone; its web context lives on (held here, as WebKit may) and is asked
// for a file of the application's scheme.
int app_gone() {
  auto app = build_app(true);
  WebKitWebContext* context = nullptr;
  const Status ran = app->run([&](AppHandle&, RunEvent event) {
    if (event != RunEvent::Ready) return;
    const Shown shown = main_window();
    context = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_view_get_context(shown.view)));
    gtk_widget_destroy(shown.window);
  });
  app.reset();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Watched from its start (after the application's own handler, had it one left).
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* started, gpointer waiting) {
                     g_signal_connect(started, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                                        say(std::string("download failed: ") + (error != nullptr ? error->message : "?"));
                                      }),
                                      nullptr);
                     g_signal_connect(started, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
                                        say("download ended");
                                        g_main_loop_quit(static_cast<GMainLoop*>(data));
                                      }),
                                      waiting);
                   }),
                   loop);
  WebKitDownload* download = webkit_web_context_download_uri(context, "plovex://localhost/index.html");
  g_timeout_add_seconds(30, +[](gpointer waiting) -> gboolean {
    say("download timed out");
    g_main_loop_quit(static_cast<GMainLoop*>(waiting));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_object_unref(download);
  g_main_loop_unref(loop);
  g_object_unref(context);
  return ran ? 0 : 1;
}

// The page opens a file chooser; the application ends before anyone answers it.
int chooser_unanswered() {
  auto app = build_app(true);
  struct Watch {
    GtkWidget* window = nullptr;
    int ticks = 0;
  } watch;
  const Status ran = app->run([&](AppHandle&, RunEvent event) {
    if (event != RunEvent::Ready) return;
    const Shown shown = main_window();
    watch.window = shown.window;
    g_signal_connect(shown.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent load, gpointer) {
                       if (load != WEBKIT_LOAD_FINISHED) return;
                       webkit_web_view_evaluate_javascript(view, "window.__PLOVEX__.invoke('plugin:dialog|open', {})",
                                                           -1, nullptr, nullptr, nullptr, nullptr, nullptr);
                     }),
                     nullptr);
    // Once the chooser shows, the application's window is closed, and with it the application.
    g_timeout_add(50, +[](gpointer data) -> gboolean {
      auto& w = *static_cast<Watch*>(data);
      GList* toplevels = gtk_window_list_toplevels();
      bool chooser = false;
      for (GList* it = toplevels; it != nullptr; it = it->next) {
        if (GTK_IS_FILE_CHOOSER(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) chooser = true;
      }
      g_list_free(toplevels);
      if (!chooser && ++w.ticks < 400) return G_SOURCE_CONTINUE;
      say(chooser ? "the chooser shows" : "the chooser never showed");
      gtk_widget_destroy(w.window);
      return G_SOURCE_REMOVE;
    }, &watch);
  });
  app.reset();
  int choosers = 0;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    if (GTK_IS_FILE_CHOOSER(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) ++choosers;
  }
  g_list_free(toplevels);
  say("choosers left: " + std::to_string(choosers));
  return ran ? 0 : 1;
}

// Runs `script` in the page once it has loaded.
void when_loaded(WebKitWebView* view, const char* script) {
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* loaded, WebKitLoadEvent load, gpointer text) {
                     if (load != WEBKIT_LOAD_FINISHED) return;
                     webkit_web_view_evaluate_javascript(loaded, static_cast<const char*>(text), -1, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr);
                   }),
                   const_cast<char*>(script));
}

// The page sends commands that are still in flight when its window closes: one answered just
// before, whose answer the ended loop never delivers, and the others answered once the loop
// has ended, on the main thread and on another.
int answers_after_exit() {
  constexpr std::size_t kCalls = 9;
  std::vector<Reply> held;
  auto app = build_app(true, [&](AppHandle&, Invocation invocation) {
    if (invocation.name != "hold") return false;
    held.push_back(invocation.reply);
    if (held.size() == kCalls) {
      held.front().resolve("answered as the window closes");
      gtk_widget_destroy(main_window().window);
    }
    return true;
  });
  const Status ran = app->run([&](AppHandle&, RunEvent event) {
    if (event != RunEvent::Ready) return;
    when_loaded(main_window().view, "for (let i = 0; i < 9; i++) window.__PLOVEX__.invoke('hold', { i });");
  });
  say("commands held: " + std::to_string(held.size()));
  for (std::size_t i = 1; i < held.size(); i += 2) held[i].resolve("late, from the main thread");
  std::thread([&] {
    for (std::size_t i = 2; i < held.size(); i += 2) held[i].reject("late, from another thread");
  }).join();
  held.clear();
  app.reset();
  say("the application is gone");
  return ran ? 0 : 1;
}

// Every file below `dir`, hidden ones and those in folders too, as "name size" lines.
std::string files_below(const fs::path& dir) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory()) {
      out += fs::relative(it->path(), dir).string() + "/\n";
    } else {
      out += fs::relative(it->path(), dir).string() + " " + std::to_string(it->file_size(ec)) + "\n";
    }
  }
  return out;
}

// A download is being written below `dir`: a file with data in a hidden download folder (the
// user's own files there do not count).
bool a_download_has_data(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->file_size(ec) > 0 &&
        it->path().parent_path().filename().string().starts_with(".plovex-download-")) {
      return true;
    }
  }
  return false;
}

// The window downloads the address in PLOVEX_TEST_DOWNLOAD into the download directory
// ($HOME/Downloads), and `how` it ends: "whole" and "broken" wait until it has ended by
// itself; "close" and "signal" close the window or send SIGTERM while it is being written.
// "blob" has the page save 1 MiB of its own (an object address, as the page's exports do) and
// waits until that has ended. Then the application goes, and the download directory is listed.
struct DownloadWatch {
  std::string_view how;
  fs::path dir;
  GtkWidget* window = nullptr;
  int ticks = 0;
};

void on_test_download_ended(WebKitDownload*, gpointer data) {
  auto& w = *static_cast<DownloadWatch*>(data);
  say("the download ended by itself");
  if (w.how == "whole" || w.how == "broken" || w.how == "blob") gtk_widget_destroy(w.window);
}

int download(std::string_view how) {
  using Watch = DownloadWatch;
  const fs::path dir = fs::path(std::getenv("HOME")) / "Downloads";
  auto app = build_app(true);
  Watch watch{how, dir};
  WebKitDownload* started = nullptr;
  const Status ran = app->run([&](AppHandle&, RunEvent event) {
    if (event != RunEvent::Ready) return;
    const Shown shown = main_window();
    watch.window = shown.window;
    if (how == "blob") {
      g_signal_connect(webkit_web_view_get_context(shown.view), "download-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer data) {
                         g_signal_connect(d, "finished", G_CALLBACK(on_test_download_ended), data);
                       }),
                       &watch);
      g_signal_connect(shown.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent load, gpointer) {
                         if (load != WEBKIT_LOAD_FINISHED) return;
                         webkit_web_view_evaluate_javascript(
                             view,
                             "const a = document.createElement('a');"
                             "a.href = URL.createObjectURL(new Blob([new Uint8Array(1 << 20)]));"
                             "a.download = 'blob.bin'; document.body.appendChild(a); a.click();",
                             -1, nullptr, nullptr, nullptr, nullptr, nullptr);
                       }),
                       nullptr);
      return;
    }
    started = webkit_web_view_download_uri(shown.view, std::getenv("PLOVEX_TEST_DOWNLOAD"));
    g_signal_connect(started, "finished", G_CALLBACK(on_test_download_ended), &watch);
    if (how != "close" && how != "signal") return;
    g_timeout_add(50, +[](gpointer data) -> gboolean {
      auto& w = *static_cast<Watch*>(data);
      const bool writing = a_download_has_data(w.dir);
      if (!writing && ++w.ticks < 600) return G_SOURCE_CONTINUE;
      say(writing ? "the download is being written" : "the download was never written");
      if (w.how == "close") {
        gtk_widget_destroy(w.window);
      } else {
        ::raise(SIGTERM);
      }
      return G_SOURCE_REMOVE;
    }, &watch);
  });
  app.reset();
  if (started != nullptr) g_object_unref(started);
  say("files:\n" + files_below(dir) + "end of files");
  return ran ? 0 : 1;
}

// The visible file chooser among the application's windows, or null.
GtkWidget* shown_chooser() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    if (GTK_IS_FILE_CHOOSER(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) found = GTK_WIDGET(it->data);
  }
  g_list_free(toplevels);
  return found;
}

// The page's <input type="file"> opens its chooser; then, as `how` says, the file in
// PLOVEX_TEST_FILE is chosen and accepted ("pick": the page reports the names it got), or the
// page's web process is ended ("crash": the chooser must go, and the window take input again).
int file_input(std::string_view how) {
  struct Watch {
    std::string_view how;
    Shown shown;
    std::string file = std::getenv("PLOVEX_TEST_FILE");
    int ticks = 0;
    bool asked = false;     // the input was clicked
    bool picked = false;    // the file was put into the chooser
    bool ended = false;     // the web process was ended
    bool reloaded = false;  // the page loaded again after that
  } watch;
  watch.how = how;
  auto app = build_app(true, [&](AppHandle&, Invocation invocation) {
    if (invocation.name != "chosen") return false;
    say("the page got: " + invocation.args.value("names", std::string("?")));
    invocation.reply.resolve(nullptr);
    gtk_widget_destroy(watch.shown.window);
    return true;
  });
  const Status ran = app->run([&](AppHandle&, RunEvent event) {
    if (event != RunEvent::Ready) return;
    watch.shown = main_window();
    g_signal_connect(watch.shown.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
                       auto& w = *static_cast<Watch*>(data);
                       if (load != WEBKIT_LOAD_FINISHED) return;
                       if (w.ended) {
                         w.reloaded = true;
                         return;
                       }
                       if (std::exchange(w.asked, true)) return;
                       webkit_web_view_evaluate_javascript(
                           view,
                           "const input = document.querySelector('input');"
                           "input.addEventListener('change', () => window.__PLOVEX__.invoke('chosen', "
                           "{ names: [...input.files].map((f) => f.name).join(',') }));"
                           "input.click();",
                           -1, nullptr, nullptr, nullptr, nullptr, nullptr);
                     }),
                     &watch);
    g_timeout_add(50, +[](gpointer data) -> gboolean {
      auto& w = *static_cast<Watch*>(data);
      GtkWidget* chooser = shown_chooser();
      if (++w.ticks > 600) {
        say(w.ended ? (chooser != nullptr ? "the chooser stays after the page's end" : "the page never loaded again")
                    : "the chooser never showed or never took the file");
        gtk_widget_destroy(w.shown.window);
        return G_SOURCE_REMOVE;
      }
      if (w.ended) {
        if (chooser != nullptr || !w.reloaded) return G_SOURCE_CONTINUE;
        say("the chooser went with the page");
        say(std::string("input grabbed by another window: ") + (gtk_grab_get_current() != nullptr ? "yes" : "no"));
        gtk_widget_destroy(w.shown.window);
        return G_SOURCE_REMOVE;
      }
      if (chooser == nullptr) return G_SOURCE_CONTINUE;
      if (w.how == "crash") {
        say("the chooser shows");
        w.ended = true;
        webkit_web_view_terminate_web_process(w.shown.view);
        return G_SOURCE_CONTINUE;
      }
      // The chooser takes the file once it has read its folder.
      if (!std::exchange(w.picked, true)) {
        say("the chooser shows");
        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), w.file.c_str());
      }
      const std::unique_ptr<char, decltype(&g_free)> chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)), g_free);
      if (chosen == nullptr || w.file != chosen.get()) return G_SOURCE_CONTINUE;
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
      return G_SOURCE_REMOVE;
    }, &watch);
  });
  app.reset();
  say("choosers left: " + std::to_string(shown_chooser() != nullptr ? 1 : 0));
  return ran ? 0 : 1;
}

int run_scenario(std::string_view name) {
  const std::map<std::string_view, std::function<int()>> scenarios{
      {"signals-during-exit", signals_during_exit},
      {"hangup-default", [] { return hangup(false); }},
      {"hangup-ignored", [] { return hangup(true); }},
      {"window-gone", window_gone},
      {"app-gone", app_gone},
      {"chooser-unanswered", chooser_unanswered},
      {"answers-after-exit", answers_after_exit},
      {"download-whole", [] { return download("whole"); }},
      {"download-broken", [] { return download("broken"); }},
      {"download-close", [] { return download("close"); }},
      {"download-signal", [] { return download("signal"); }},
      {"download-blob", [] { return download("blob"); }},
      {"file-input-pick", [] { return file_input("pick"); }},
      {"file-input-crash", [] { return file_input("crash"); }},
  };
  const auto it = scenarios.find(name);
  if (it == scenarios.end()) {
    say("no such scenario");
    return 2;
  }
  return it->second();
}

// ---- the tests: a scenario's process and what it reported --------------------------------------

// An HTTP server on 127.0.0.1 for downloads: /whole.bin is sent whole; /big.bin announces
// 512 MiB, sends 1 MiB and then holds the connection until the client lets go; /broken.bin
// announces as much, sends 1 MiB and drops the connection.
class DownloadServer {
 public:
  DownloadServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      throw std::runtime_error("the download server cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DownloadServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (auto& t : connections_) t.join();
  }
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;

  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  static constexpr std::size_t kAnnounced = 512U << 20;
  static constexpr std::size_t kSent = 1U << 20;

  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      connections_.emplace_back([fd] { answer(fd); });
    }
  }

  static bool send_all(int fd, const std::string& data) {
    for (std::size_t at = 0; at < data.size();) {
      const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  static void answer(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const auto line_end = request.find(' ', 4);
    const std::string path = request.size() > 4 && line_end != std::string::npos ? request.substr(4, line_end - 4) : "";
    const bool whole = path == "/whole.bin";
    const std::string name = path.empty() ? "download.bin" : path.substr(1);
    const std::size_t announced = whole ? kSent : kAnnounced;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(announced) + "\r\nContent-Disposition: attachment; filename=\"" + name +
                             "\"\r\nConnection: close\r\n\r\n";
    if (send_all(fd, head) && send_all(fd, std::string(kSent, 'x')) && path == "/big.bin") {
      // Held: nothing more until the client goes.
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
    }
    ::close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> connections_;
};

class ShellGtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::make_unique<test_support::TempDir>("plovex-shell-gtk");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ASSERT_EQ(rc, 0) << "Xvfb cannot be started";
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not tell its display";
    display_ = ":" + number;
  }
  static void TearDownTestSuite() {
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      int status = 0;
      ::waitpid(xvfb_, &status, 0);
    }
    home_.reset();
  }

  struct Outcome {
    int status = -1;  // the exit status, or -1 when the process did not exit by itself
    int signal = 0;   // the signal that ended it
    std::string report;
  };

  static Outcome run(const std::string& scenario, const std::vector<std::string>& extra_env = {},
                     const std::function<void(const fs::path& home)>& prepare = {}) {
    const fs::path home = home_->path() / scenario;
    const fs::path output = home / "output.txt";
    fs::create_directories(home);
    if (prepare) prepare(home);
    std::vector<std::string> env = extra_env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("DISPLAY=") && !entry.starts_with("HOME=") && !entry.starts_with("XDG_") &&
          !entry.starts_with("LSAN_OPTIONS=")) {
        env.emplace_back(entry);
      }
    }
    env.push_back("DISPLAY=" + display_);
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + home.string());
    env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    env.push_back("GTK_USE_PORTAL=0");
    // The desktop libraries keep caches until the process ends; only leaks of ours count.
    env.push_back("LSAN_OPTIONS=suppressions=" + std::string(PLOVEX_SOURCE_DIR) +
                  "/tests/e2e/desktop/lsan.supp:print_suppressions=0");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args{"/proc/self/exe", "--scenario", scenario};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // It starts as a program does: the exit signals at their default actions.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int number : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&defaults, number);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    Outcome outcome;
    if (rc != 0) return outcome;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    outcome.report = text.str();
    return outcome;
  }

  static fs::path home_of(const std::string& scenario) { return home_->path() / scenario; }

  static bool has_line(const Outcome& outcome, const std::string& line) {
    return ("\n" + outcome.report).find("\n" + line + "\n") != std::string::npos;
  }

  static inline std::unique_ptr<test_support::TempDir> home_;
  static inline pid_t xvfb_ = -1;
  static inline std::string display_;
};

TEST_F(ShellGtk, SignalsDuringTheExitChangeNothing) {
  const Outcome outcome = run("signals-during-exit");
  EXPECT_EQ(outcome.signal, 0) << "ended by a signal during the exit:\n" << outcome.report;
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_TRUE(has_line(outcome, "the exit event ran to its end")) << outcome.report;
  EXPECT_TRUE(has_line(outcome, "exit events: 1")) << outcome.report;
}

TEST_F(ShellGtk, AHangupIsHandledOnlyWhenItWasNotIgnoredAtStart) {
  const Outcome plain = run("hangup-default");
  EXPECT_EQ(plain.status, 0) << plain.report;
  EXPECT_TRUE(has_line(plain, "SIGHUP: handled")) << plain.report;
  EXPECT_TRUE(has_line(plain, "SIGTERM: handled")) << plain.report;
  const Outcome nohup = run("hangup-ignored");
  EXPECT_EQ(nohup.status, 0) << nohup.report;
  EXPECT_TRUE(has_line(nohup, "SIGHUP: ignored")) << "nohup no longer protects the application:\n" << nohup.report;
  EXPECT_TRUE(has_line(nohup, "SIGTERM: handled")) << nohup.report;
}

TEST_F(ShellGtk, NothingOfAClosedWindowIsReachedThroughWhatOutlivesIt) {
  const Outcome outcome = run("window-gone");
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  for (const char* name : {"load-changed", "decide-policy", "close", "web-process-terminated", "run-file-chooser"}) {
    EXPECT_TRUE(has_line(outcome, std::string("view ") + name + ": none")) << outcome.report;
  }
  EXPECT_TRUE(has_line(outcome, "content manager script-message-with-reply-received::plovex: none")) << outcome.report;
}

TEST_F(ShellGtk, TheWebContextOutlivingTheApplicationReachesNothingOfIt) {
  const Outcome outcome = run("app-gone");
  EXPECT_EQ(outcome.signal, 0) << outcome.report;
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(outcome.report.find("AddressSanitizer"), std::string::npos) << outcome.report;
  EXPECT_TRUE(has_line(outcome, "download ended")) << outcome.report;
  EXPECT_NE(outcome.report.find("download failed: "), std::string::npos) << outcome.report;
}

TEST_F(ShellGtk, AnswersInFlightAtTheExitAreFreedNotLeaked) {
  const Outcome outcome = run("answers-after-exit");
  EXPECT_TRUE(has_line(outcome, "commands held: 9")) << outcome.report;
  EXPECT_TRUE(has_line(outcome, "the application is gone")) << outcome.report;
  EXPECT_EQ(outcome.report.find("LeakSanitizer"), std::string::npos) << outcome.report;
  EXPECT_EQ(outcome.signal, 0) << outcome.report;
  EXPECT_EQ(outcome.status, 0) << outcome.report;
}

// The files below `dir` (hidden ones too) with their contents' sizes, as "name=size".
std::set<std::string> sizes_below(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    out.insert(fs::relative(entry.path(), dir).string() +
               (entry.is_directory() ? std::string("/") : "=" + std::to_string(entry.file_size())));
  }
  return out;
}

TEST_F(ShellGtk, ADownloadTakesItsNameOnlyWhenWhole) {
  const DownloadServer server;
  const std::string earlier = "the user's earlier file";
  const auto size = std::to_string(earlier.size());
  struct Case {
    std::string scenario;
    std::string path;  // on the server
    bool earlier_file;  // the download directory already holds a file of that name
    std::set<std::string> after;
    const char* report;  // a line the scenario reports
  };
  const Case cases[] = {
      {"download-whole", "/whole.bin", true, {"whole.bin=" + size, "whole (1).bin=1048576"}, "the download ended by itself"},
      {"download-broken", "/broken.bin", false, {}, "the download ended by itself"},
      {"download-close", "/big.bin", false, {}, "the download is being written"},
      {"download-signal", "/big.bin", true, {"big.bin=" + size}, "the download is being written"},
  };
  for (const auto& c : cases) {
    const std::string name = c.path.substr(1);
    const Outcome outcome = run(c.scenario, {"PLOVEX_TEST_DOWNLOAD=" + server.url(c.path)}, [&](const fs::path& home) {
      fs::create_directories(home / "Downloads");
      if (c.earlier_file) std::ofstream(home / "Downloads" / name) << earlier;
      // What a download killed with an earlier run left: it goes at the start.
      fs::create_directories(home / "Downloads" / ".plovex-download-killed");
      std::ofstream(home / "Downloads" / ".plovex-download-killed" / "old.bin.wkdownload") << "part of an old file";
    });
    EXPECT_EQ(outcome.signal, 0) << c.scenario << "\n" << outcome.report;
    EXPECT_EQ(outcome.status, 0) << c.scenario << "\n" << outcome.report;
    EXPECT_TRUE(has_line(outcome, c.report)) << c.scenario << "\n" << outcome.report;
    EXPECT_EQ(sizes_below(home_of(c.scenario) / "Downloads"), c.after) << c.scenario << "\n" << outcome.report;
    if (c.earlier_file) {
      std::ifstream in(home_of(c.scenario) / "Downloads" / name);
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_EQ(text.str(), earlier) << c.scenario << ": the user's file was changed";
    }
  }
}

// A download directory of its own that cannot hold the file: the failure names the cause, and
// nothing is left in it.
TEST_F(ShellGtk, ADownloadIntoAFullFolderSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const DownloadServer server;
  // From a server, and the page's own bytes (which the web view tells as "Load request cancelled").
  for (const std::string scenario : {"download-whole", "download-blob"}) {
    const fs::path downloads = home_of(scenario) / "Downloads";
    bool mounted = false;
    const Outcome outcome = run(scenario, {"PLOVEX_TEST_DOWNLOAD=" + server.url("/whole.bin")}, [&](const fs::path&) {
      fs::create_directories(downloads);
      mounted = std::system(("mount -t tmpfs -o size=256k tmpfs '" + downloads.string() + "' 2>/dev/null").c_str()) == 0;
    });
    if (!mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
    const auto listed = sizes_below(downloads);
    EXPECT_EQ(std::system(("umount '" + downloads.string() + "'").c_str()), 0);
    EXPECT_EQ(outcome.status, 0) << scenario << "\n" << outcome.report;
    EXPECT_TRUE(has_line(outcome, "the download ended by itself")) << scenario << "\n" << outcome.report;
    EXPECT_NE(outcome.report.find("download failed: cannot save in " + downloads.string() + ": No space left on device"),
              std::string::npos)
        << scenario << "\n" << outcome.report;
    EXPECT_EQ(listed, std::set<std::string>{}) << scenario << "\n" << outcome.report;
  }
}

TEST_F(ShellGtk, AChooserNobodyAnsweredGoesWithTheApplication) {
  const Outcome outcome = run("chooser-unanswered");
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_TRUE(has_line(outcome, "the chooser shows")) << outcome.report;
  EXPECT_TRUE(has_line(outcome, "choosers left: 0")) << outcome.report;
}

TEST_F(ShellGtk, APageFileChooserAnswersThePageAndGoesWithIt) {
  // Picked and accepted: the page gets the file (what the import buttons rely on).
  const Outcome picked = run("file-input-pick", {"PLOVEX_TEST_FILE=" + (home_of("file-input-pick") / "take me.wav").string()},
                             [](const fs::path& home) { std::ofstream(home / "take me.wav") << "RIFF"; });
  EXPECT_EQ(picked.status, 0) << picked.report;
  EXPECT_TRUE(has_line(picked, "the chooser shows")) << picked.report;
  EXPECT_TRUE(has_line(picked, "the page got: take me.wav")) << picked.report;
  EXPECT_TRUE(has_line(picked, "choosers left: 0")) << picked.report;
  // The page's web process ends with its chooser open: the chooser goes, the window takes
  // input again and the page is loaded anew.
  const Outcome crashed = run("file-input-crash", {"PLOVEX_TEST_FILE=/nonexistent"});
  EXPECT_EQ(crashed.status, 0) << crashed.report;
  EXPECT_TRUE(has_line(crashed, "the chooser shows")) << crashed.report;
  EXPECT_TRUE(has_line(crashed, "the chooser went with the page")) << crashed.report;
  EXPECT_TRUE(has_line(crashed, "input grabbed by another window: no")) << crashed.report;
  EXPECT_TRUE(has_line(crashed, "choosers left: 0")) << crashed.report;
}

}  // namespace
}  // namespace plovex::shell

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--scenario") return plovex::shell::run_scenario(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
