// The plugins' rules without a display: file commands in their scope, paths, app facts and
// the shell plugin's address rule.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <thread>

#include "plovex/shell/plugins.hpp"
#include "temp_dir.hpp"

namespace plovex::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test its own temporary directory with the scope folder "dl" and, beside it,
// "outside.txt" holding "secret", which tests read back to prove that nothing reached it. The
// plugin is built anew each time, so open line readers and their ids do not carry over. Because
// tmp is declared before plugin it is destroyed after it, and the plugin is gone before its
// directory is.
class FsPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path();
    fs::create_directories(root / "dl");
    std::ofstream(root / "outside.txt") << "secret";
    plugin = std::make_unique<FsPlugin>(FsScope({"$DOWNLOAD", "$DOWNLOAD/**"}, {}, {{"DOWNLOAD", root / "dl"}}));
  }

  CommandResult call(std::string_view command, json args) { return plugin->call(command, args); }
  // Joins without normalising, so in("../outside.txt") still begins with the scope's path as text,
  // and in("") is the scope folder with a trailing slash.
  std::string in(std::string_view name) const { return (root / "dl" / name).string(); }

  test_support::TempDir tmp{"plovex-fs"};
  fs::path root;
  std::unique_ptr<FsPlugin> plugin;
};

TEST_F(FsPluginTest, WritesReadsAndListsInsideTheScope) {
  // A path in scope that does not exist is an answer of false, not an error. Outside the scope the
  // same command fails.
  EXPECT_EQ(call("exists", {{"path", in("a.txt")}}).value(), false);
  // The text mixes both kinds of line ending, has a blank line and ends without a break. Reading
  // it whole must return it unchanged, while the line reader below has to cope with each of these.
  ASSERT_TRUE(call("write_text_file", {{"path", in("a.txt")}, {"data", "one\r\ntwo\n\nthree"}}).ok());
  EXPECT_EQ(call("exists", {{"path", in("a.txt")}}).value(), true);
  EXPECT_EQ(call("read_text_file", {{"path", in("a.txt")}}).value(), "one\r\ntwo\n\nthree");
  ASSERT_TRUE(call("write_text_file", {{"path", in("a.txt")}, {"data", "!"}, {"append", true}}).ok());
  // read_file answers an array of byte values, not a string. The appended "!" is the sixteenth:
  // five bytes for the first line with its ending, five for the second and the blank one, six for
  // "three!".
  EXPECT_EQ(call("read_file", {{"path", in("a.txt")}}).value(),
            json::array({'o', 'n', 'e', '\r', '\n', 't', 'w', 'o', '\n', '\n', 't', 'h', 'r', 'e', 'e', '!'}));

  // Lines one at a time, then the end, after which the reader is gone.
  auto rid = call("read_text_file_lines", {{"path", in("a.txt")}});
  ASSERT_TRUE(rid.ok());
  json lines = json::array();
  for (;;) {
    auto next = call("read_text_file_lines_next", {{"rid", rid.value()}});
    ASSERT_TRUE(next.ok());
    // The end is an answer of its own with no line in it: four calls give lines and the fifth
    // gives done. That is how a blank line, which arrives as "", is told apart from the end.
    if (next.value()["done"].get<bool>()) break;
    lines.push_back(next.value()["line"]);
  }
  // Both "\r\n" and "\n" are stripped, and the last line counts although no line break follows it.
  EXPECT_EQ(lines, json::array({"one", "two", "", "three!"}));
  EXPECT_FALSE(call("read_text_file_lines_next", {{"rid", rid.value()}}).ok());

  // A rewrite replaces the whole file and leaves no temporary file behind.
  ASSERT_TRUE(call("write_text_file", {{"path", in("a.txt")}, {"data", "new"}}).ok());
  EXPECT_EQ(call("read_text_file", {{"path", in("a.txt")}}).value(), "new");
  ASSERT_TRUE(call("mkdir", {{"path", in("deep/er")}, {"recursive", true}}).ok());
  auto listed = call("read_dir", {{"path", in("")}});
  ASSERT_TRUE(listed.ok());
  // Only the top level is listed: "a.txt" and "deep", but not "er" inside it. A temporary file
  // left by the rewrite would make this three.
  ASSERT_EQ(listed.value().size(), 2U);
  // A directory is read in no fixed order, so the entries go into a sorted map before they are
  // compared.
  std::map<std::string, bool> dirs;
  for (const auto& e : listed.value()) dirs[e["name"]] = e["isDirectory"];
  EXPECT_EQ(dirs, (std::map<std::string, bool>{{"a.txt", false}, {"deep", true}}));
}

TEST_F(FsPluginTest, RefusesPathsOutsideTheScopeBeforeTouchingThem) {
  const std::string outside = (root / "outside.txt").string();
  // As text this path lies below "dl"; only resolving the ".." shows that it ends beside it.
  const std::string escape = in("../outside.txt");
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"read_text_file", {{"path", outside}}},
           {"read_file", {{"path", escape}}},
           {"exists", {{"path", escape}}},
           {"read_dir", {{"path", root.string()}}},
           {"mkdir", {{"path", (root / "new").string()}}},
           {"read_text_file_lines", {{"path", outside}}},
           {"write_text_file", {{"path", escape}, {"data", "overwritten"}}},
       }) {
    auto r = call(command, args);
    ASSERT_FALSE(r.ok()) << command;
    // The refusal repeats the path exactly as the caller gave it, with its ".." still in place, so
    // the caller can recognise its own argument.
    EXPECT_EQ(r.error(), "forbidden path: " + args["path"].get<std::string>()) << command;
  }
  // The refused write comes last in the table. Reading the file directly, not through the plugin,
  // shows that the refusal came before any change.
  std::ifstream in_file(root / "outside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in_file), {}), "secret");
  EXPECT_FALSE(fs::exists(root / "new"));
}

TEST_F(FsPluginTest, AnswersClearErrors) {
  // Each row gives the full error text, because callers see it as it is. The mkdir row names a
  // folder that already exists, yet the bad flag is what gets reported: arguments are checked
  // before the file system is asked.
  struct {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"read_text_file", json::object(), "invalid args `path` for command `read_text_file`: command read_text_file missing required key path"},
      {"read_text_file", {{"path", 5}}, "invalid args `path` for command `read_text_file`: invalid type: integer `5`, expected a string"},
      {"write_text_file", {{"path", in("x")}}, "invalid args `data` for command `write_text_file`: command write_text_file missing required key data"},
      {"mkdir", {{"path", in("")}, {"recursive", "yes"}}, "invalid args `recursive` for command `mkdir`: invalid type: string \"yes\", expected a boolean"},
      {"read_text_file_lines_next", {{"rid", -1}}, "invalid args `rid` for command `read_text_file_lines_next`: invalid value: integer `-1`, expected u64"},
      {"remove", {{"path", in("x")}}, "Command plugin:fs|remove not supported"},
      {"scope-app-index", json::object(), "Command plugin:fs|scope-app-index not supported"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.error(), c.error);
  }
  // Failures of the file system carry the path and the reason.
  EXPECT_EQ(call("read_text_file", {{"path", in("missing.txt")}}).error(),
            "failed to read " + in("missing.txt") + ": No such file or directory");
  // Without the recursive flag an existing folder is an error. The path was given with a trailing
  // slash and is reported without it, so file system errors show the normalised path, unlike the
  // refusals for paths out of scope.
  EXPECT_EQ(call("mkdir", {{"path", in("")}}).error(), "failed to create directory " + (root / "dl").string() + ": File exists");
  // With create set to false a missing file stays missing; the check after this makes sure that
  // the failed attempt did not leave an empty one.
  EXPECT_EQ(call("write_text_file", {{"path", in("none.txt")}, {"data", "x"}, {"create", false}}).error(),
            "failed to write " + in("none.txt") + ": No such file or directory");
  EXPECT_FALSE(fs::exists(in("none.txt")));
  // Reading a folder as text has to fail, but the wording is left open here.
  EXPECT_FALSE(call("read_text_file", {{"path", in("")}}).ok());
}

TEST_F(FsPluginTest, LinksNeverLeadOutOfTheScope) {
  // Links made inside the scope: dangling ones whose target lies outside, links to an outside
  // file and folder, and a link to a file inside.
  fs::create_symlink(root / "planted.txt", root / "dl" / "dangling");
  // A relative link is resolved from the folder that holds it, so this one leads from "dl" up to
  // root and out of the scope.
  fs::create_symlink("../outside.txt", root / "dl" / "out-file");
  fs::create_symlink(root, root / "dl" / "out-dir");
  std::ofstream(root / "dl" / "inside.txt") << "in";
  fs::create_symlink("inside.txt", root / "dl" / "to-inside");
  struct Case {
    const char* command;
    json args;
  };
  // All of these paths lie below "dl" by their text, so a check of the text alone would let them
  // through. The dangling link matters most for append: opening it with leave to create would make
  // "planted.txt" outside, at the link's target.
  const Case refused[] = {
      {"write_text_file", {{"path", in("dangling")}, {"data", "x"}, {"append", true}}},
      {"write_text_file", {{"path", in("out-dir/planted.txt")}, {"data", "x"}}},
      {"write_text_file", {{"path", in("out-file")}, {"data", "x"}, {"append", true}}},
      {"read_text_file", {{"path", in("out-file")}}},
      {"read_file", {{"path", in("out-dir/outside.txt")}}},
      {"read_text_file_lines", {{"path", in("out-file")}}},
      {"read_dir", {{"path", in("out-dir")}}},
      {"mkdir", {{"path", in("out-dir/made")}}},
      {"mkdir", {{"path", in("out-dir/made/deeper")}, {"recursive", true}}},
      {"exists", {{"path", in("out-file")}}},
  };
  for (const auto& c : refused) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command << " " << c.args;
    // The error names the path that was asked for and not where the link leads, in the same words
    // as for a path plainly outside.
    EXPECT_EQ(r.error(), "forbidden path: " + c.args["path"].get<std::string>()) << c.command;
  }
  // Neither the append through the dangling link nor the write through the linked folder may have
  // created this file, and neither mkdir may have made "made".
  EXPECT_FALSE(fs::exists(root / "planted.txt"));
  EXPECT_FALSE(fs::exists(root / "made"));
  std::ifstream outside(root / "outside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "secret");

  // A link that stays inside still works for reading and appending.
  EXPECT_EQ(call("read_text_file", {{"path", in("to-inside")}}).value(), "in");
  ASSERT_TRUE(call("write_text_file", {{"path", in("to-inside")}, {"data", "+"}, {"append", true}}).ok());
  // The append went through the link to its target: "in" followed by "+".
  EXPECT_EQ(call("read_text_file", {{"path", in("inside.txt")}}).value(), "in+");
  // A replace never swaps the link for a file of its own.
  auto replaced = call("write_text_file", {{"path", in("to-inside")}, {"data", "new"}});
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error(), "failed to write " + in("to-inside") + ": it is a symbolic link, which is not replaced");
  EXPECT_TRUE(fs::is_symlink(root / "dl" / "to-inside"));
  // The content is still that of the append, so the refused replace changed neither the link nor
  // the file behind it.
  EXPECT_EQ(call("read_text_file", {{"path", in("inside.txt")}}).value(), "in+");
}

TEST_F(FsPluginTest, AbsoluteLinksAreFollowedOnlyBelowTheScopesBase) {
  // Absolute links differ from relative ones in that the plugin has to decide whether their target
  // lies under the scope's base. Each link below leads either back under "dl" or out of it, and
  // the table then names each path with the answer it must get.
  const fs::path dl = root / "dl";
  fs::create_directories(dl / "sub" / "deep");
  std::ofstream(dl / "song.txt") << "song";
  std::ofstream(dl / "sub" / "deep" / "part.txt") << "part";
  // Starts with the same text as "dl", so comparing prefixes without looking for the separator
  // would take it for part of the scope.
  fs::create_directories(root / "dl-other");
  std::ofstream(root / "dl-other" / "x.txt") << "other";
  // Links inside the scope by absolute path: to a file, to a folder, a chain of both kinds,
  // one whose target does not exist yet.
  fs::create_symlink(dl / "song.txt", dl / "abs-file");
  fs::create_symlink(dl / "sub", dl / "abs-dir");
  // Takes two absolute links to resolve: this one leads to "abs-dir/deep", and "abs-dir" leads on
  // to "sub". The folder reached is "sub/deep".
  fs::create_symlink(dl / "abs-dir" / "deep", dl / "sub" / "abs-deep");
  fs::create_symlink("abs-file", dl / "rel-to-abs");
  // The target does not exist yet. An append through this link has to create it inside the scope,
  // as checked at the end.
  fs::create_symlink(dl / "sub" / "made.txt", dl / "abs-new");
  // ... and out of it: beside it, above it, out through "..", through a folder of the same
  // name prefix, in a loop.
  fs::create_symlink(root / "outside.txt", dl / "abs-out");
  // The join keeps the "..", so the link's own text starts with the scope's path and still leads
  // out of it.
  fs::create_symlink(dl / ".." / "outside.txt", dl / "abs-dotdot");
  fs::create_symlink(root / "dl-other" / "x.txt", dl / "abs-prefix");
  fs::create_symlink(root, dl / "abs-root");
  fs::create_symlink(dl / "loop-b", dl / "loop-a");
  fs::create_symlink(dl / "loop-a", dl / "loop-b");
  // Lets the table use ".." after a link: in "sub/back/../deep/part.txt" the link leads to
  // "sub/deep", ".." returns to "sub", and "deep" leads to the file.
  fs::create_symlink(dl / "sub" / "deep", dl / "sub" / "back");
  // Three steps up from "dl/sub/deep" pass "sub" and "dl" and end at root, outside the scope. The
  // table reaches this link through "abs-dir", so an absolute link that is allowed must not relax
  // the check on a relative one after it.
  fs::create_symlink("../../../outside.txt", dl / "sub" / "deep" / "rel-out");

  struct Case {
    const char* command;
    const char* path;
    json extra;
    // Values are compared in their JSON form, so a string carries its quotes and a command that
    // returns nothing gives null.
    std::string answer;  // the value as text, or "forbidden" / "error"
  };
  // The order matters: the rows that read "song" come before the one that appends "+" to the same
  // file through "abs-file". Run the other way round, they would read "song+".
  const Case cases[] = {
      {"read_text_file", "abs-file", json::object(), "\"song\""},
      {"read_text_file", "abs-dir/deep/part.txt", json::object(), "\"part\""},
      {"read_text_file", "sub/abs-deep/part.txt", json::object(), "\"part\""},
      {"read_text_file", "rel-to-abs", json::object(), "\"song\""},
      {"read_text_file", "sub/back/../deep/part.txt", json::object(), "\"part\""},
      {"exists", "abs-dir/deep", json::object(), "true"},
      {"write_text_file", "abs-file", {{"data", "+"}, {"append", true}}, "null"},
      {"write_text_file", "abs-new", {{"data", "new"}, {"append", true}}, "null"},
      {"mkdir", "abs-dir/made-dir", json::object(), "null"},
      {"read_text_file", "abs-out", json::object(), "forbidden"},
      {"read_text_file", "abs-dotdot", json::object(), "forbidden"},
      {"read_text_file", "abs-prefix", json::object(), "forbidden"},
      {"read_text_file", "abs-root/outside.txt", json::object(), "forbidden"},
      {"exists", "abs-out", json::object(), "forbidden"},
      {"write_text_file", "abs-out", {{"data", "x"}, {"append", true}}, "forbidden"},
      {"mkdir", "abs-root/made", json::object(), "forbidden"},
      {"read_text_file", "abs-dir/deep/rel-out", json::object(), "forbidden"},
      {"read_text_file", "loop-a", json::object(), "error"},
  };
  for (const auto& c : cases) {
    json args = c.extra;
    args["path"] = in(c.path);
    auto r = call(c.command, args);
    if (c.answer == "forbidden") {
      ASSERT_FALSE(r.ok()) << c.command << " " << c.path;
      EXPECT_EQ(r.error(), "forbidden path: " + in(c.path)) << c.command;
    } else if (c.answer == "error") {
      ASSERT_FALSE(r.ok()) << c.command << " " << c.path;
      // A loop never arrives anywhere, so it is reported with the system's own reason and not as a
      // forbidden path.
      EXPECT_NE(r.error().find("Too many levels of symbolic links"), std::string::npos) << r.error();
    } else {
      ASSERT_TRUE(r.ok()) << c.command << " " << c.path << ": " << r.error();
      EXPECT_EQ(r.value().dump(), c.answer) << c.command << " " << c.path;
    }
  }
  auto listed = call("read_dir", {{"path", in("abs-dir/deep")}});
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Both "part.txt" and the link "rel-out" are listed. Listing shows the names in a folder without
  // following them, so a link that leads out still appears.
  ASSERT_EQ(listed.value().size(), 2U);
  // Read by their plain paths, these files show that the writes through links landed in the real
  // targets and did not replace the links.
  EXPECT_EQ(call("read_text_file", {{"path", in("song.txt")}}).value(), "song+");
  EXPECT_EQ(call("read_text_file", {{"path", in("sub/made.txt")}}).value(), "new");
  // Created through "abs-dir", so the folder has to be in "sub", where that link leads.
  EXPECT_TRUE(fs::is_directory(dl / "sub" / "made-dir"));
  EXPECT_FALSE(fs::exists(root / "made"));
  std::ifstream outside(root / "outside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "secret");
}

TEST_F(FsPluginTest, AReplacedFileKeepsItsModeAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    std::optional<fs::perms> before;  // none: the file is new
  };
  // The first two modes differ from the 0644 that a new file gets here, so a replacement made with
  // default permissions would show. The third row has no earlier file and covers that default.
  const Case cases[] = {{"private.json", fs::perms(0600)}, {"shared.txt", fs::perms(0640)}, {"new.txt", std::nullopt}};
  // The mode of a new file depends on the process's mask. Setting it to 022 turns the usual 0666
  // into 0644 whatever the environment of the run; the old mask is put back after the loop.
  const mode_t mask = ::umask(022);
  for (const auto& c : cases) {
    if (c.before) {
      std::ofstream(root / "dl" / c.name) << "old";
      // The stream creates the file with the default mode, so the mode under test is set
      // separately, before the plugin replaces the file.
      fs::permissions(root / "dl" / c.name, *c.before);
    }
    ASSERT_TRUE(call("write_text_file", {{"path", in(c.name)}, {"data", "new"}}).ok()) << c.name;
    EXPECT_EQ(fs::status(root / "dl" / c.name).permissions(), c.before.value_or(fs::perms(0644))) << c.name;
    EXPECT_EQ(call("read_text_file", {{"path", in(c.name)}}).value(), "new");
  }
  ::umask(mask);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root / "dl")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The whole list is compared, so a leftover under any name would fail the test. It is sorted
  // first because the directory is read in no fixed order.
  EXPECT_EQ(names, (std::vector<std::string>{"new.txt", "private.json", "shared.txt"}));
}

TEST_F(FsPluginTest, FifosAndDevicesAreRefusedWithoutBlocking) {
  // Opening a FIFO for reading normally waits for a writer, and opening it for writing waits for a
  // reader. Nobody holds the other end here, so a plain open would wait without end in either
  // direction.
  ASSERT_EQ(::mkfifo((root / "dl" / "fifo").c_str(), 0600), 0);
  // Run on another thread, so that a blocked open shows as a missing answer, not a hung test.
  struct Case {
    const char* command;
    json args;
  };
  // Covers each way of opening a file: the three readers, the append, and the replace, which must
  // refuse the FIFO too instead of putting a regular file in its place.
  const Case cases[] = {
      {"read_file", {{"path", in("fifo")}}},
      {"read_text_file", {{"path", in("fifo")}}},
      {"read_text_file_lines", {{"path", in("fifo")}}},
      {"write_text_file", {{"path", in("fifo")}, {"data", "x"}, {"append", true}}},
      {"write_text_file", {{"path", in("fifo")}, {"data", "x"}}},
  };
  for (const auto& c : cases) {
    // The future's destructor waits for the task. On a timeout the test therefore cannot simply
    // return: the detached thread below opens the FIFO for writing and then for reading, so that
    // whichever end the task waits for turns up.
    auto answer = std::async(std::launch::async, [&] { return call(c.command, c.args); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Unblock the open so the test can end.
      std::thread([fifo = root / "dl" / "fifo"] { std::ofstream unblock(fifo); std::ifstream unblock2(fifo); }).detach();
      FAIL() << c.command << " blocked on a FIFO";
    }
    auto r = answer.get();
    ASSERT_FALSE(r.ok()) << c.command;
    // The path is in scope, so the reason has to be the kind of file and not the scope.
    EXPECT_NE(r.error().find("not a regular file"), std::string::npos) << c.command << ": " << r.error();
  }
  // A device through a link inside the scope is refused the same way.
  fs::create_symlink("/dev/zero", root / "dl" / "zero");
  // This device never reaches an end, so a read that was let through would not finish.
  EXPECT_FALSE(call("read_file", {{"path", in("zero")}}).ok());
}

TEST(PathPlugin, AnswersPathQuestions) {
  // The directory answers are built from the environment. A fixed home and no XDG overrides make
  // them the same on every machine, for example ".config" and ".cache" directly below home.
  setenv("HOME", "/home/ada", 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_CACHE_HOME");
  struct {
    const char* command;
    json args;
    // The prefix belongs to the table only: a row that carries it expects a failure, and the loop
    // adds it to the plugin's error text before comparing.
    json answer;  // a string starting "error: " for an error text
  } cases[] = {
      {"basename", {{"path", "/a/b/song.wav"}}, "song.wav"},
      {"basename", {{"path", "/a/b/song.wav"}, {"ext", ".wav"}}, "song"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", "/"}}, "error: path has no file name"},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "c.txt"}}, "."},
      {"dirname", {{"path", "/"}}, "error: path has no parent"},
      {"extname", {{"path", "/a/b.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/.profile"}}, "error: path has no extension"},
      {"extname", {{"path", "/a/b"}}, "error: path has no extension"},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"normalize", {{"path", "/a/./b/../c//d/"}}, "/a/c/d"},
      {"normalize", {{"path", ""}}, "."},
      {"join", {{"paths", {"/a", "b", "../c", "d.txt"}}}, "/a/c/d.txt"},
      {"join", {{"paths", {"a", "/b"}}}, "/b"},
      {"join", {{"paths", "a"}}, "error: invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence"},
      {"resolve", {{"paths", {"/x", "y"}}}, "/x/y"},
      {"resolve_directory", {{"directory", "appData"}}, "/home/ada/.local/share/ai.example.app"},
      {"resolve_directory", {{"directory", "download"}, {"path", "/../a.txt"}}, "/home/ada/a.txt"},
      {"resolve_directory", {{"directory", "home"}, {"path", "x"}}, "/home/ada/x"},
      {"resolve_directory", {{"directory", "appCache"}}, "/home/ada/.cache/ai.example.app"},
      {"resolve_directory", {{"directory", "appLocalData"}}, "/home/ada/.local/share/ai.example.app"},
      {"resolve_directory", {{"directory", "appConfig"}}, "/home/ada/.config/ai.example.app"},
      {"resolve_directory", {{"directory", "appLog"}}, "/home/ada/.local/share/ai.example.app/logs"},
      {"resolve_directory", {{"directory", "localData"}}, "/home/ada/.local/share"},
      {"resolve_directory", {{"directory", "config"}, {"path", "a"}}, "/home/ada/.config/a"},
      {"resolve_directory", {{"directory", "cache"}}, "/home/ada/.cache"},
      {"resolve_directory", {{"directory", ""}}, "error: unknown or unavailable directory: "},
      {"resolve_directory", {{"directory", "nowhere"}}, "error: unknown or unavailable directory: nowhere"},
      {"rename", {{"path", "/a"}}, "error: Command plugin:path|rename not supported"},
      {"rename", json::object(), "error: Command plugin:path|rename not supported"},
      {"basename", json::object(), "error: invalid args `path` for command `basename`: command basename missing required key path"},
  };
  // Some rows are less obvious. Joining "/a", "b", "../c" and "d.txt" gives "/a/b/../c/d.txt",
  // which normalises to "/a/c/d.txt", while an absolute later part such as "/b" starts over. In
  // resolve_directory the extra path is put below the folder even with a leading slash:
  // "/../a.txt" under Downloads steps up once and gives "/home/ada/a.txt". An unsupported command
  // is reported as such even when its arguments are missing.
  for (const auto& c : cases) {
    auto r = path_command(c.command, c.args, "ai.example.app");
    if (c.answer.is_string() && c.answer.get<std::string>().starts_with("error: ")) {
      ASSERT_FALSE(r.ok()) << c.command << " " << c.args.dump();
      EXPECT_EQ("error: " + r.error(), c.answer.get<std::string>());
    } else {
      ASSERT_TRUE(r.ok()) << c.command << " " << c.args.dump() << ": " << r.error();
      EXPECT_EQ(r.value(), c.answer) << c.command << " " << c.args.dump();
    }
  }
}

TEST(AppPlugin, AnswersTheApplicationsFacts) {
  const AppInfo info{"Plovex Studio", "0.2.0", "ai.corvenholt.plovexstudio"};
  // The facts are returned exactly as they stand in info and need no arguments, so an empty value
  // is enough.
  EXPECT_EQ(app_command("name", {}, info).value(), "Plovex Studio");
  EXPECT_EQ(app_command("version", {}, info).value(), "0.2.0");
  EXPECT_EQ(app_command("identifier", {}, info).value(), "ai.corvenholt.plovexstudio");
  EXPECT_EQ(app_command("bundle_type", {}, info).value(), nullptr);
  // Registering is answered with null whatever becomes of the event, but its argument is still
  // required, as the next line shows.
  EXPECT_EQ(app_command("register_listener", {{"event", "back-button"}}, info).value(), nullptr);
  EXPECT_FALSE(app_command("register_listener", json::object(), info).ok());
  EXPECT_EQ(app_command("set_icon", {}, info).error(), "Command plugin:app|set_icon not supported");
}

TEST(ShellPlugin, OpensOnlyWebMailAndTelephoneAddresses) {
  struct {
    const char* address;
    bool allowed;
  } cases[] = {
      {"https://example.com/a?b=c", true},  {"http://example.com", true},   {"mailto:ada@example.com", true},
      {"tel:0123456789", true},             {"https://", false},            {"https://x", false},
      {"https://xy", true},                 {"https:///etc/passwd", false}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},       {"HTTPS://example.com", false}, {"mailto:", false},
      {"tel:+49", false},                   {" https://example.com", false}, {"ftp://example.com", false},
      {"/usr/bin/xterm", false},            {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_open_allowed(c.address), c.allowed) << c.address;
}

TEST(ShellPlugin, HandsAllowedAddressesToTheDesktopAndRunsNoProgram) {
  std::vector<std::string> opened;
  // Takes the place of the desktop. The address is recorded before the failure is returned, so
  // "opened" shows what was handed over and not what succeeded.
  const OpenAddress open = [&](const std::string& address) -> Status {
    opened.push_back(address);
    if (address.ends_with("/broken")) return Error{"failed to open " + address + ": no handler"};
    return ok_status();
  };
  struct {
    const char* command;
    json args;
    // Without a text here the command must succeed with null. Otherwise the text is the full
    // error, whether it comes from the rule, from the argument check or from the opener itself.
    std::optional<std::string> error;  // none: answered null
  } cases[] = {
      {"open", {{"path", "https://example.com/help"}}, std::nullopt},
      {"open", {{"path", "mailto:ada@example.com"}}, std::nullopt},
      {"open", {{"path", "file:///etc/passwd"}}, "Scoped shell IO error: file:///etc/passwd is not allowed to open"},
      {"open", {{"path", "https://example.com/broken"}}, "failed to open https://example.com/broken: no handler"},
      {"open", json::object(), "invalid args `path` for command `open`: command open missing required key path"},
      {"open", {{"path", 7}}, "invalid args `path` for command `open`: invalid type: integer `7`, expected a string"},
      {"execute", {{"program", "sh"}}, "program not allowed: sh"},
      {"execute", json::object(), "invalid args `program` for command `execute`: command execute missing required key program"},
      {"execute", {{"program", 1}}, "invalid args `program` for command `execute`: invalid type: integer `1`, expected a string"},
      {"kill", json::object(), "Command plugin:shell|kill not supported"},
  };
  // execute is refused even with a well-formed program name, and the opener is not asked. Its
  // arguments are still checked first, so a missing or mistyped name gets its own message.
  for (const auto& c : cases) {
    const auto answer = shell_command(c.command, c.args, open);
    if (c.error) {
      ASSERT_FALSE(answer.ok()) << c.command << " " << c.args.dump();
      EXPECT_EQ(answer.error(), *c.error);
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(answer.value(), json(nullptr));
    }
  }
  // Only what the rule allows ever reaches the desktop.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/help", "mailto:ada@example.com",
                                              "https://example.com/broken"}));
}

TEST_F(FsPluginTest, ResourcesCloseALineReaderOnce) {
  ASSERT_TRUE(call("write_text_file", {{"path", in("r.txt")}, {"data", "one\ntwo"}}).ok());
  // The id comes from the fs plugin, while the close below goes through the resources command.
  // Both must work on the same set of open readers for this to succeed.
  const auto rid = call("read_text_file_lines", {{"path", in("r.txt")}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  EXPECT_EQ(resources_command(*plugin, "close", {{"rid", rid.value()}}).value(), json(nullptr));
  // The first close removed the entry, so a second one is an error and not a silent success.
  EXPECT_EQ(resources_command(*plugin, "close", {{"rid", rid.value()}}).error(),
            "no open resource with id " + rid.value().dump());
  // The fs command no longer finds the reader either. Its message speaks of a file where the other
  // speaks of a resource, so the two texts are checked separately.
  EXPECT_EQ(call("read_text_file_lines_next", {{"rid", rid.value()}}).error(),
            "no open file with id " + rid.value().dump());
  // An unknown id is told apart from a malformed one: 999 is a valid number with no reader behind
  // it, while -1 and "1" fail as arguments. An array in place of an object counts as having no rid
  // at all.
  struct {
    json args;
    std::string error;
  } refused[] = {
      {{{"rid", 999}}, "no open resource with id 999"},
      {json::object(), "invalid args `rid` for command `close`: command close missing required key rid"},
      {{{"rid", "1"}}, "invalid args `rid` for command `close`: invalid type: string \"1\", expected u64"},
      {{{"rid", -1}}, "invalid args `rid` for command `close`: invalid value: integer `-1`, expected u64"},
      {json::array({1}), "invalid args `rid` for command `close`: command close missing required key rid"},
  };
  for (const auto& c : refused) EXPECT_EQ(resources_command(*plugin, "close", c.args).error(), c.error) << c.args.dump();
  EXPECT_EQ(resources_command(*plugin, "open", json::object()).error(), "Command plugin:resources|open not supported");
}

TEST(PluginHandlers, PoolHandlersAnswerFromAWorkerThread) {
  TaskPool pool(2);
  // The answer arrives on another thread, and the promise carries it back together with the id of
  // the thread that gave it.
  std::promise<std::pair<std::thread::id, std::string>> answered;
  // Wraps a function that simply returns its result. The wrapper runs it on the pool and passes
  // the result to the call's Reply, so the function itself needs to know nothing of threads.
  auto handler = on_pool(pool, [](const PluginCall& call) -> CommandResult { return json(call.command); });
  handler(PluginCall{"echo", Caller{"main", true},
                     Invocation{"plugin:x|echo", json::object(), Reply([&](CommandResult r) {
                                  // The thread id is taken inside the reply, so the test shows
                                  // where the answer is delivered and not merely where the command
                                  // ran.
                                  answered.set_value({std::this_thread::get_id(), r.value().get<std::string>()});
                                })}});
  // Blocks until the reply has run, which also keeps the promise and the pool alive for as long as
  // the handler needs them to answer.
  auto [thread, value] = answered.get_future().get();
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(value, "echo");
}

}  // namespace
}  // namespace plovex::shell
