// Engine discovery, launch and stop. These tests use the engine's fixed port 8000 and run
// one at a time.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host_test_support.hpp"
#include "plovex/host/app.hpp"
#include "plovex/host/engine.hpp"
#include "plovex/host/states.hpp"
#include "plovex/publishing/state.hpp"
#include "process_support.hpp"

namespace plovex::host {
namespace {

using namespace testing;
using spdlog::level::level_enum;

// Compared with the "args" file, where the fake interpreter prints one argument a line, so both
// order and count matter.
std::vector<std::string> nine_args() {
  return {"-m", "uvicorn", "plovex_music.server:app", "--host", "127.0.0.1", "--port", "8000", "--log-level", "warning"};
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The capture is one static object for the whole test program, so events of earlier tests must
    // be cleared before exact lists can be compared.
    log_ = &host_log();
    log_->clear();
    // A listener left on the port would be adopted by setup_app instead of an engine being
    // started. A fatal failure here keeps the test body from running.
    ASSERT_FALSE(engine_port_answers()) << "something already listens on 127.0.0.1:8000";
    fs::create_directories(data_home());
    // The fake interpreters write here through shell redirection, which creates files but not
    // folders.
    fs::create_directories(record());
  }

  [[nodiscard]] fs::path data_home() const { return tmp_.path() / "data"; }
  [[nodiscard]] fs::path record() const { return tmp_.path() / "record"; }
  [[nodiscard]] fs::path first_candidate() const { return data_home() / "plovex-studio" / "venv" / "bin" / "python3"; }
  // The executable path whose candidates lie under tmp/root.
  [[nodiscard]] EngineSearch search() const { return {data_home(), tmp_.path() / "root" / "lib" / "bin" / "plovex"}; }

  // Must stay declared before xdg_, whose initializer calls data_home() and so reads tmp_.
  // Destruction runs the other way: XDG_DATA_HOME is restored first, then the folder goes.
  TempDir tmp_;
  CapturedLog* log_ = nullptr;
  ScopedEnv xdg_{"XDG_DATA_HOME", data_home().string()};
};

TEST_F(Launch, CandidatesAreTriedInOrderAndTheFirstExistingWins) {
  const fs::path root = tmp_.path() / "root";
  const std::vector<fs::path> all{first_candidate(), root / ".venv" / "bin" / "python3", root / "venv" / "bin" / "python3",
                                  root / ".venv-studio" / "bin" / "python3"};
  EXPECT_EQ(interpreter_candidates(search()), all);

  struct Case {
    std::vector<int> present;  // indexes into `all`
    int chosen;
  };
  // The numbers are indexes into `all`. {1, 3} leaves a gap at both 0 and 2 and still gives 1; {2,
  // 3} gives 2 although that entry is a directory.
  const Case cases[] = {{{0, 1, 2, 3}, 0}, {{1, 2, 3}, 1}, {{2, 3}, 2}, {{3}, 3}, {{1, 3}, 1}, {{0, 3}, 0}};
  for (const auto& c : cases) {
    fs::remove_all(data_home());
    fs::remove_all(root);
    for (int i : c.present) {
      // A directory counts as existing too; the candidate is never run to find out more.
      if (i == 2) {
        fs::create_directories(all[static_cast<std::size_t>(i)]);
      } else {
        write_executable(all[static_cast<std::size_t>(i)], "#!/bin/sh\nexit 7\n");
      }
    }
    auto chosen = find_interpreter(search());
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->program, all[static_cast<std::size_t>(c.chosen)].string()) << "case with first present " << c.present[0];
  }
}

TEST_F(Launch, CandidatesAreSkippedWithoutDataHomeOrWithAShortExecutablePath) {
  // Without a data home the first candidate drops out and the three beside the executable remain.
  EXPECT_EQ(interpreter_candidates({fs::path(), "/usr/bin/plovex"}).size(), 3U);
  // Three levels up from /usr/bin/plovex is the root folder itself, which still counts as a place
  // to look.
  EXPECT_EQ(interpreter_candidates({fs::path(), "/usr/bin/plovex"}).front(), fs::path("/.venv/bin/python3"));
  // /bin/plovex is one level too short. parent_path() of "/" is "/" again, so climbing without a
  // depth check would wrongly yield /.venv/bin/python3 here too.
  EXPECT_EQ(interpreter_candidates({data_home(), "/bin/plovex"}), std::vector<fs::path>{first_candidate()});
  EXPECT_TRUE(interpreter_candidates({fs::path(), fs::path()}).empty());
  // The running program's own path is found.
  auto own = default_engine_search();
  // equivalent() compares the files and not the spelling, which is needed because /proc/self/exe
  // is a link.
  EXPECT_TRUE(fs::equivalent(own.executable, "/proc/self/exe"));
  EXPECT_EQ(own.data_home, data_home());
}

TEST_F(Launch, StartedEngineGetsTheNineArgumentsAndIsKilledAndReapedAtExit) {
  write_fake_interpreter(first_candidate(), record());
  TestApp app;
  setup_app(app);
  // The script writes its record files before it becomes the engine, so once the port answers they
  // are complete and can be read without further waiting.
  ASSERT_TRUE(eventually([&] { return engine_port_answers(); })) << "the launched engine never listened";

  EXPECT_EQ(read_lines(record() / "args"), nine_args());
  EXPECT_EQ(read_lines(record() / "interpreter").at(0), first_candidate().string());
  // The script's shell replaces itself through exec, which keeps the pid, so the number it
  // recorded is also the pid of the listening engine.
  const pid_t pid = std::stoi(read_file(record() / "pid"));
  auto infos = log_->texts(level_enum::info);
  EXPECT_TRUE(contains(infos, fmt::format("Starting backend with: {} -m uvicorn plovex_music.server:app",
                                          first_candidate().string())));
  EXPECT_TRUE(contains(infos, fmt::format("Backend started (pid {})", pid))) << "the logged pid is the child's";
  // The engine's standard error reaches the host log.
  EXPECT_TRUE(eventually([&] { return contains(log_->texts(level_enum::warn), "engine says hello on stderr"); }));

  // Neither event may end the engine: an exit that is merely requested has not happened yet.
  for (auto event : {shell::RunEvent::Ready, shell::RunEvent::ExitRequested}) {
    shutdown_backend_on_exit(app, event);
    EXPECT_TRUE(process_exists(pid));
  }
  shutdown_backend_on_exit(app, shell::RunEvent::Exit);
  EXPECT_TRUE(contains(log_->texts(level_enum::info), fmt::format("Shutting down backend (pid {})", pid)));
  // Killed and reaped: not even a zombie is left, and the port is free again.
  EXPECT_FALSE(process_exists(pid));
  EXPECT_FALSE(engine_port_answers());
  // The handle stays stored; a second exit event does nothing harmful.
  auto held = app.state<BackendProcess>().child.with([](std::optional<ChildProcess>& c) { return c.has_value(); });
  ASSERT_TRUE(held.ok());
  EXPECT_TRUE(held.value());
  shutdown_backend_on_exit(app, shell::RunEvent::Exit);
}

TEST_F(Launch, APoisonedChildLockLeavesTheEngineRunningAtExit) {
  write_fake_interpreter(first_candidate(), record());
  TestApp app;
  setup_app(app);
  ASSERT_TRUE(eventually([&] { return engine_port_answers(); }));
  const pid_t pid = std::stoi(read_file(record() / "pid"));
  auto& child = app.state<BackendProcess>().child;
  // An exception leaving with() poisons the lock, and the exit step then cannot reach the child.
  // The explicit int return type is needed because a body that only throws would be deduced as
  // void.
  EXPECT_THROW((void)child.with([](std::optional<ChildProcess>&) -> int { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  shutdown_backend_on_exit(app, shell::RunEvent::Exit);
  EXPECT_TRUE(process_exists(pid));
  EXPECT_TRUE(engine_port_answers());
  ::kill(pid, SIGKILL);
  // The exit step left the engine alone, so the test ends and reaps it itself; otherwise port 8000
  // would stay taken and the next SetUp would fail.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST_F(Launch, AnEngineAlreadyListeningIsAdoptedAndLeftRunning) {
  write_fake_interpreter(first_candidate(), record());
  // The constructor returns after the engine has printed its address line. It has to come before
  // setup_app, which decides between adopting and starting by asking the port.
  FakeEngine running(8000);
  TestApp app;
  setup_app(app);
  // The whole list is compared, so a "Starting backend" event beside this one would fail the test
  // as well.
  EXPECT_EQ(log_->texts(level_enum::info), std::vector<std::string>{"Backend already running on port 8000, skipping spawn"});
  EXPECT_FALSE(fs::exists(record() / "args")) << "no interpreter may be started";
  shutdown_backend_on_exit(app, shell::RunEvent::Exit);
  EXPECT_TRUE(process_exists(running.pid()));
  EXPECT_TRUE(engine_port_answers());
  for (const auto& e : log_->events()) EXPECT_EQ(e.text.find("Shutting down"), std::string::npos) << e.text;
}

TEST_F(Launch, ACandidateThatCannotStartGivesTheErrorEventAndNoChild) {
  // The search asks only whether the candidate exists, so the directory is chosen, and the failure
  // comes from executing it: the system reports a permission error for a directory.
  fs::create_directories(first_candidate());  // exists, but is a directory
  TestApp app;
  setup_app(app);
  EXPECT_TRUE(contains(log_->texts(level_enum::err), "Failed to start backend: Permission denied"));
  auto held = app.state<BackendProcess>().child.with([](std::optional<ChildProcess>& c) { return c.has_value(); });
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(held.value());
  shutdown_backend_on_exit(app, shell::RunEvent::Exit);
  for (const auto& e : log_->events()) EXPECT_EQ(e.text.find("Shutting down"), std::string::npos) << e.text;
}

// Neither the data home nor tmp/root holds an environment here, so the search falls through to the
// name "python3". Unlike a candidate, that one is asked to import the package before it is
// launched.
TEST_F(Launch, WithoutCandidatesPython3OnThePathIsProbedAndLaunchedByName) {
  struct Case {
    bool importable;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.importable ? "importable" : "not importable");
    log_->clear();
    // Probes are appended to their file, so without a fresh folder the second case would read two
    // lines instead of one.
    fs::remove_all(record());
    fs::create_directories(record());
    const fs::path bin = tmp_.path() / "bin";
    write_fake_interpreter(bin / "python3", record(), c.importable);
    // The fake's folder comes first so that it is found before a real python3 in the system
    // folders.
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    auto child = spawn_backend(search());
    EXPECT_EQ(read_lines(record() / "probes"), std::vector<std::string>{"import plovex_music"});
    if (!c.importable) {
      EXPECT_FALSE(child.has_value());
      EXPECT_EQ(log_->texts(level_enum::warn), std::vector<std::string>{"Could not find Python with plovex_music installed"});
      EXPECT_FALSE(fs::exists(record() / "args"));
      continue;
    }
    ASSERT_TRUE(child.has_value());
    EXPECT_TRUE(contains(log_->texts(level_enum::info), "Starting backend with: python3 -m uvicorn plovex_music.server:app"));
    ASSERT_TRUE(eventually([&] { return fs::exists(record() / "pid") && engine_port_answers(); }));
    // The log shows the bare name, but a script found through the search path receives its full
    // path as $0, which proves that the fake was the one run.
    EXPECT_EQ(read_lines(record() / "interpreter").at(0), (bin / "python3").string());
    EXPECT_EQ(read_lines(record() / "args"), nine_args());
    // kill() only ends the process; wait() collects it. Both must be done before the next case or
    // test needs the port.
    child->kill();
    child->wait();
    EXPECT_FALSE(engine_port_answers());
  }
}

TEST_F(Launch, AnInterpreterPathThatIsNotUtf8IsLoggedWithReplacementsAndStillLaunched) {
  // The literal is split because a hex escape takes in every hex digit that follows: written in
  // one piece, the "a" of "ata" would become part of \xff.
  const fs::path odd_home = tmp_.path() / "d\xff" "ata";
  write_fake_interpreter(odd_home / "plovex-studio" / "venv" / "bin" / "python3", record());
  auto child = spawn_backend(EngineSearch{odd_home, fs::path()});
  ASSERT_TRUE(child.has_value());
  // The one invalid byte turns into U+FFFD, the bytes EF BF BD, in the log text. The launch must
  // still use the raw bytes, since no file exists under the replaced name; the answering port
  // shows that it does.
  const std::string shown = (tmp_.path() / "d\xEF\xBF\xBD" "ata" / "plovex-studio" / "venv" / "bin" / "python3").string();
  EXPECT_TRUE(contains(log_->texts(level_enum::info), fmt::format("Starting backend with: {} -m uvicorn plovex_music.server:app", shown)));
  ASSERT_TRUE(eventually([&] { return engine_port_answers(); }));
  child->kill();
  child->wait();
}

TEST_F(Launch, TheRegistryIsLoadedAfterTheEngineStepOnEveryPath) {
  // The folder carries the same identifier that TestApp hands to AppHandle, and data_home() is
  // where XDG_DATA_HOME points during the test.
  const fs::path registry = data_home() / "ai.corvenholt.plovexstudio" / "publish_servers.json";
  fs::create_directories(registry.parent_path());
  {
    std::ofstream out(registry);
    out << R"([{"id":"server-1","name":"Home","url":"https://platform.test","bridgeKey":"","keycloakId":"",)"
           R"("isDefault":true,"healthy":true}])";
  }
  const fs::path bin = tmp_.path() / "bin";
  write_fake_interpreter(bin / "python3", record(), /*importable=*/false);

  struct Case {
    const char* name;
    // Matched as a prefix, because the pid or the system's error text after it varies.
    std::string engine_event;  // the engine step's last event
  };
  const Case cases[] = {
      {"adopted", "Backend already running on port 8000, skipping spawn"},
      {"started", "Backend started (pid "},
      {"no interpreter", "Could not find Python with plovex_music installed"},
      {"launch failed", "Failed to start backend: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    // The last case may have left a script or a directory under this name; remove_all clears
    // either, and accepts a missing path.
    fs::remove_all(first_candidate());
    // Declared inside the loop so that the adopted engine is killed at the end of its case and the
    // port is free for the next one.
    std::optional<FakeEngine> running;
    const std::string which = c.name;
    if (which == "adopted") running.emplace(8000);
    if (which == "started") write_fake_interpreter(first_candidate(), record());
    if (which == "launch failed") fs::create_directories(first_candidate());
    // Without a candidate, "python3" on the search path is asked and cannot import the engine.
    std::optional<ScopedEnv> path;
    if (which == "no interpreter") path.emplace("PATH", bin.string() + ":/usr/bin:/bin");

    TestApp app;
    setup_app(app);
    // An empty string stands for any count other than one, so the single comparison below checks
    // both the count and the id.
    auto servers = app.state<Guarded<publishing::PublishingState>>().with(
        [](publishing::PublishingState& s) { return s.servers.size() == 1 ? s.servers[0].config.id : std::string(); });
    ASSERT_TRUE(servers.ok());
    EXPECT_EQ(servers.value(), "server-1");

    std::vector<std::string> texts;
    // The order across levels matters here, so the full event sequence is taken instead of the
    // lists for one level.
    for (const auto& e : log_->events()) texts.push_back(e.text);
    auto engine = std::find_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(c.engine_event); });
    auto loaded = std::find(texts.begin(), texts.end(), "Loaded 1 publish server(s) from disk");
    ASSERT_NE(engine, texts.end());
    ASSERT_NE(loaded, texts.end());
    // Both iterators point into `texts`, so the smaller one is the earlier event.
    EXPECT_LT(engine, loaded) << "the registry was loaded before the engine step ended";
    shutdown_backend_on_exit(app, shell::RunEvent::Exit);
    // An adopted engine is meant to survive the exit and ends with `running`, so its case is left
    // out.
    EXPECT_FALSE(which != "adopted" && engine_port_answers()) << "the started engine outlived the exit";
  }
}

// An interpreter that records the folder it starts in, whether a descriptor of the host
// reached it, and the pid of a child of its own; then it stays running.
void write_recording_interpreter(const fs::path& path, const fs::path& record, int host_fd) {
  const std::string r = record.string();
  std::string script = "#!/bin/sh\n";
  // Answers an import probe with failure, before anything is recorded.
  script += "if [ \"$1\" = -c ]; then exit 1; fi\n";
  script += "pwd > " + shell_quote(r + "/cwd") + "\n";
  script += "if [ -e /proc/$$/fd/" + std::to_string(host_fd) + " ]; then echo leaked; else echo closed; fi > " +
            shell_quote(r + "/fd") + "\n";
  // The background sleep stands for a process the engine starts itself; its pid lets the test
  // check that it ends too.
  script += "sleep 1000 & echo $! > " + shell_quote(r + "/grandchild") + "\n";
  // Written last on purpose: the test waits for this file and then reads the other three at once.
  script += "echo $$ > " + shell_quote(r + "/pid") + "\n";
  script += "exec sleep 1000\n";
  write_executable(path, script);
}

TEST_F(Launch, TheEngineStartsInItsEnvironmentsFolderWithoutOurDescriptorsAndEndsWithItsChildren) {
  const fs::path root = tmp_.path() / "root";
  const fs::path started_in = tmp_.path() / "started-in";
  fs::create_directories(started_in);
  // Python would import these first from the folder it starts in.
  std::ofstream(started_in / "uvicorn.py") << "raise SystemExit('planted')\n";
  std::ofstream(started_in / "plovex_music.py") << "raise SystemExit('planted')\n";
  const int host_fd = ::open("/dev/null", O_RDONLY);  // without close-on-exec, on purpose
  // Descriptors 0 to 2 are the standard streams, which are open in the engine anyway and would
  // tell nothing about a leak.
  ASSERT_GE(host_fd, 3);
  struct Case {
    std::string name;
    std::function<void()> prepare;
    fs::path interpreter;  // empty: none is chosen
    fs::path folder;
  };
  const uid_t stranger = 54321;
  // Giving a file to another user takes root, so the ownership cases are added only then.
  const bool root_user = ::getuid() == 0;
  const std::vector<Case> cases{
      {"data directory environment", [&] { write_recording_interpreter(first_candidate(), record(), host_fd); },
       first_candidate(), data_home() / "plovex-studio"},
      {"environment beside the executable", [&] { write_recording_interpreter(root / ".venv/bin/python3", record(), host_fd); },
       root / ".venv/bin/python3", root},
      {"folder others may write", [&] {
         write_recording_interpreter(root / ".venv/bin/python3", record(), host_fd);
         // Opened up after the environment is written. The environment itself keeps its narrower
         // mode, so its interpreter is still chosen, but the engine starts in the data home
         // instead of in root.
         fs::permissions(root, fs::perms(0777));
       }, root / ".venv/bin/python3", data_home()},
  };
  std::vector<Case> all = cases;
  if (root_user) {
    all.push_back({"environment planted by another user", [&] {
                     write_recording_interpreter(root / ".venv/bin/python3", record(), host_fd);
                     // Only the first environment changes owner. It is passed over, and the search
                     // goes on to root/venv, which is untouched.
                     ASSERT_EQ(::chown((root / ".venv").c_str(), stranger, stranger), 0);
                     write_recording_interpreter(root / "venv/bin/python3", record(), host_fd);
                   }, root / "venv/bin/python3", root});
    all.push_back({"interpreter planted by another user", [&] {
                     write_recording_interpreter(root / ".venv/bin/python3", record(), host_fd);
                     // No other candidate exists in this case, so the search ends at the python3
                     // on the search path, which is expected not to have the package.
                     ASSERT_EQ(::chown((root / ".venv/bin/python3").c_str(), stranger, stranger), 0);
                   }, fs::path(), fs::path()});
  }
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process and a child inherits it, so an engine started
  // without a folder of its own would record started-in. It is put back after the loop.
  fs::current_path(started_in);
  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    // Only the subfolder goes: data_home() itself must remain, as one case expects the engine to
    // start there.
    fs::remove_all(data_home() / "plovex-studio");
    fs::remove_all(root);
    fs::remove_all(record());
    fs::create_directories(record());
    c.prepare();
    auto child = spawn_backend(search());
    if (c.interpreter.empty()) {
      EXPECT_FALSE(child.has_value());
      continue;
    }
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(eventually([&] { return fs::exists(record() / "pid"); }));
    EXPECT_TRUE(contains(log_->texts(level_enum::info),
                         fmt::format("Starting backend with: {} -m uvicorn plovex_music.server:app", c.interpreter.string())));
    EXPECT_EQ(read_lines(record() / "cwd").at(0), c.folder.string());
    EXPECT_EQ(read_lines(record() / "fd").at(0), "closed");
    const pid_t grandchild = std::stoi(read_file(record() / "grandchild"));
    // A background process of a non-interactive shell stays in the shell's group. A group id equal
    // to the engine's pid therefore shows that the engine leads the group and that one signal to
    // the group reaches both.
    EXPECT_EQ(::getpgid(grandchild), child->id()) << "the engine leads a process group of its own";
    child->kill();
    child->wait();
    // Polled because wait() collects the engine alone. The orphan passes to another process to be
    // reaped, and until then kill(pid, 0) still finds it.
    EXPECT_TRUE(eventually([&] { return !process_exists(grandchild); })) << "a child of the engine outlived it";
  }
  fs::current_path(before);
  ::close(host_fd);
}

TEST(EngineLog, ControlCharactersAreEscaped) {
  // A tab is a control character too and becomes \x09, while the two bytes of a printable UTF-8
  // character pass unchanged.
  EXPECT_EQ(escape_controls("plain text, tabs\tand \xC3\xA9"), "plain text, tabs\\x09and \xC3\xA9");
  EXPECT_EQ(escape_controls("\x1B[2J\x1B[Hgone"), "\\x1b[2J\\x1b[Hgone");
  // C2 9B is one character, U+009B, so it is escaped by code point and not byte by byte. A
  // backslash already in the text is doubled, which keeps it distinct from the escapes added here.
  EXPECT_EQ(escape_controls("bell\x07 del\x7F c1\xC2\x9B a\\b"), "bell\\x07 del\\x7f c1\\u{009b} a\\\\b");
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  // U+FFFD, once for each longest prefix that could still have become a character. E2 82 could, so
  // it counts once. ED allows no A0 after it and C0 starts nothing valid, so those sequences are
  // replaced byte by byte: three and two.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},                       // truncated at the end
      {"\xE2\x82" "x", r + "x"},         // truncated prefix of a three-byte sequence is one replacement
      {"\xED\xA0\x80", r + r + r},       // an encoded surrogate
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
      {"\xC0\xAF", r + r},               // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace plovex::host
