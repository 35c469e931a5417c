#pragma once
// The window shell's application: assembled by a builder (plugins, managed states, the set-up
// hook, the application's command handler), built with the application context, then run.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plovex/common/result.hpp"
#include "plovex/shell/app_handle.hpp"
#include "plovex/shell/command.hpp"
#include "plovex/shell/context.hpp"
#include "plovex/shell/run_event.hpp"

namespace plovex::shell {

// The platform plugins an application may add; the core ones (app, path, event, window,
// webview) are always there.
enum class Plugin {
  Shell,   // opening links and files with the desktop's default applications
  Fs,      // file access for the page within its scopes
  Dialog,  // native open and save dialogs
};

using SetupHook = std::function<void(AppHandle&)>;
using RunCallback = std::function<void(AppHandle&, RunEvent)>;

class Application;

class AppBuilder {
 public:
  explicit AppBuilder(std::string identifier);
  ~AppBuilder();
  AppBuilder(const AppBuilder&) = delete;
  AppBuilder& operator=(const AppBuilder&) = delete;

  AppBuilder& plugin(Plugin plugin);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& invoke_handler(CommandHandler handler);

  // The handle on which managed states are registered before the application is built.
  AppHandle& handle();

  // Builds the application: connects to the display and prepares the web context.
  // Consumes the builder's contents.
  Result<std::unique_ptr<Application>> build(ShellContext context);

 private:
  friend class Application;
  std::unique_ptr<AppHandle> handle_;
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
};

class Application {
 public:
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  AppHandle& handle();

  // Runs the event loop on this (the main) thread until the application exits; every run
  // event reaches `callback` after the shell's own handling. SIGTERM, SIGINT and SIGHUP (unless
  // it was ignored when the process started) end the loop the normal way, so the exit events
  // run; from then on, for the rest of the process, they are caught and do nothing. Answers an
  // error when a window of the start could not be made (the run then ends at once, before the
  // set-up hook); the caller ends the process.
  [[nodiscard]] Status run(const RunCallback& callback);

  struct Impl;

 private:
  friend class AppBuilder;
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plovex::shell
