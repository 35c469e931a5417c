// The window shell on GTK and WebKit: signals during the exit, a hangup under nohup, and what
// outlives a window or the application. Each case runs the real shell in a process of its own
// (this executable again, with --scenario NAME), on an X server of the test's own.

#include <fcntl.h>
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
    if (key == "/index.html") return std::string("<!doctype html><title>t</title><p>page</p>");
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
    for (const char* name : {"load-changed", "decide-policy", "close", "web-process-terminated"}) {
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

int run_scenario(std::string_view name) {
  const std::map<std::string_view, std::function<int()>> scenarios{
      {"signals-during-exit", signals_during_exit},
      {"hangup-default", [] { return hangup(false); }},
      {"hangup-ignored", [] { return hangup(true); }},
      {"window-gone", window_gone},
      {"app-gone", app_gone},
      {"chooser-unanswered", chooser_unanswered},
      {"answers-after-exit", answers_after_exit},
  };
  const auto it = scenarios.find(name);
  if (it == scenarios.end()) {
    say("no such scenario");
    return 2;
  }
  return it->second();
}

// ---- the tests: a scenario's process and what it reported --------------------------------------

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

  static Outcome run(const std::string& scenario) {
    const fs::path home = home_->path() / scenario;
    const fs::path output = home / "output.txt";
    fs::create_directories(home);
    std::vector<std::string> env;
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
  for (const char* name : {"load-changed", "decide-policy", "close", "web-process-terminated"}) {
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

TEST_F(ShellGtk, AChooserNobodyAnsweredGoesWithTheApplication) {
  const Outcome outcome = run("chooser-unanswered");
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_TRUE(has_line(outcome, "the chooser shows")) << outcome.report;
  EXPECT_TRUE(has_line(outcome, "choosers left: 0")) << outcome.report;
}

}  // namespace
}  // namespace plovex::shell

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--scenario") return plovex::shell::run_scenario(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
