// The registry commands and the registry file: real files in temporary directories.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "plovex/common/guarded.hpp"
#include "publishing_test_support.hpp"

namespace plovex::publishing {
namespace {

using namespace testing;

// Answers of list_publish_servers as (id, isDefault) pairs, in order.
std::vector<std::pair<std::string, bool>> ids_and_defaults(const json& list) {
  // `at` throws when a key is missing, so a record without an id or flag fails the test instead of
  // passing as an empty value.
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& s : list) out.emplace_back(s.at("id").get<std::string>(), s.at("isDefault").get<bool>());
  return out;
}

json server(const std::string& id, bool is_default, const std::string& key = "") {
  return json{{"id", id},        {"name", "n-" + id}, {"url", "http://127.0.0.1:9/" + id},
              {"bridgeKey", key}, {"keycloakId", "kc"}, {"isDefault", is_default}, {"healthy", true}};
}

// A registry file holding these records, written compactly (key order as given by json).
void write_servers(const App& app, const json& records) { write_text(app.servers_file(), records.dump()); }

// Returns bare names, so expectations don't depend on the temporary path. They are sorted because
// directory iteration has no fixed order.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Two App objects over one directory play two runs of the program. The first is destroyed at the
// end of its block, so whatever the second one lists can only have come from the file.
TEST(Registry, AddListRemoveSurviveARestart) {
  TempDir dir;
  const fs::path data = dir.path() / "data" / "ai.corvenholt.plovexstudio";  // created by the first save
  std::vector<std::string> ids;
  {
    App app(data);
    // Neither the directory nor the file exists yet, which must count as an empty registry and not
    // as an error.
    load_servers_from_disk(app);
    EXPECT_EQ(ok(app, "list_publish_servers"), json::array());
    const json first = ok(app, "add_publish_server", add_args("Main", "https://plovex.example/", "key-1", "kc-1"));
    // Comparing the whole object also catches a missing or extra field. The id is generated, so it
    // is copied from the answer here and its form is checked separately below.
    EXPECT_EQ(first, (json{{"id", first.at("id")}, {"name", "Main"}, {"url", "https://plovex.example/"},
                           {"bridgeKey", "key-1"}, {"keycloakId", "kc-1"}, {"isDefault", true}, {"healthy", true}}));
    EXPECT_TRUE(std::regex_match(first.at("id").get<std::string>(), std::regex("server-[1-9][0-9]{12}")));
    ids.push_back(first.at("id"));
    for (const char* name : {"Second", "Third"}) {
      const json added = ok(app, "add_publish_server", add_args(name, "http://x", "", ""));
      // Only the add that found the registry empty made a default server; these two find one
      // already there.
      EXPECT_FALSE(added.at("isDefault").get<bool>()) << name;
      ids.push_back(added.at("id"));
    }
    // The three adds follow each other directly, so ids must differ even when they are made in
    // quick succession.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u) << "ids must be distinct";
    EXPECT_EQ(mode_of(app.servers_file()), 0600u);
    // ids[0] is the default, so this removal must also hand the flag on: ids[1] becomes the
    // default and ids[2] stays as it was.
    EXPECT_EQ(ok(app, "remove_publish_server", json{{"serverId", ids[0]}}), json(nullptr));
    EXPECT_EQ(ids_and_defaults(ok(app, "list_publish_servers")),
              (std::vector<std::pair<std::string, bool>>{{ids[1], true}, {ids[2], false}}));
  }
  App restarted(data);
  // Must be created before the load, because it only records what is logged while it lives.
  LogCapture log;
  load_servers_from_disk(restarted);
  const json list = ok(restarted, "list_publish_servers");
  EXPECT_EQ(ids_and_defaults(list), (std::vector<std::pair<std::string, bool>>{{ids[1], true}, {ids[2], false}}));
  EXPECT_EQ(list.at(0).at("name"), "Second");
  EXPECT_NE(log.text().find("info Loaded 2 publish server(s) from disk"), std::string::npos) << log.text();
  // Only the registry file is left in the directory: no temporary files.
  EXPECT_EQ(files_in(data), std::vector<fs::path>{"publish_servers.json"});
}

// Compares exact text on disk and in the reply. Checks on parsed values would miss changes in key
// order, indentation or escaping.
TEST(Registry, FileIsPrettyJsonInDeclarationOrder) {
  TempDir dir;
  App app(dir.path());
  const json added = ok(app, "add_publish_server", add_args("Zoë \"quoted\"\\", "http://a/", "k\tey", ""));
  const std::string id = added.at("id");
  const std::string expected = "[\n  {\n    \"id\": \"" + id +
                               "\",\n    \"name\": \"Zoë \\\"quoted\\\"\\\\\",\n    \"url\": \"http://a/\",\n"
                               "    \"bridgeKey\": \"k\\tey\",\n    \"keycloakId\": \"\",\n    \"isDefault\": true,\n"
                               "    \"healthy\": true\n  }\n]";
  EXPECT_EQ(read_text(app.servers_file()), expected);
  // The page receives the records compact, in the same key order.
  const std::string compact = R"({"id":")" + id +
                              R"(","name":"Zoë \"quoted\"\\","url":"http://a/","bridgeKey":"k\tey","keycloakId":"","isDefault":true,"healthy":true})";
  // Uses the raw reply text, because parsing into nlohmann::json sorts the keys and would hide
  // their order.
  EXPECT_EQ(call(app, "list_publish_servers").text, "[" + compact + "]");
  ok(app, "remove_publish_server", json{{"serverId", id}});
  // Removing the last server leaves a file with an empty list; the file itself is not deleted. The
  // mode is checked again because this second save has to keep it too.
  EXPECT_EQ(read_text(app.servers_file()), "[]");
  EXPECT_EQ(mode_of(app.servers_file()), 0600u);
}

TEST(Registry, FileLocationFollowsTheXdgDataDirectory) {
  TempDir dir;
  host::testing::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());  // read on the worker threads
  // A plain TestApp is needed here: App overrides app_data_dir, so the environment variable would
  // have no effect on it.
  host::testing::TestApp app;
  auto path = servers_file_path(app);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path.value(), dir.path() / "ai.corvenholt.plovexstudio" / "publish_servers.json");
  // Shows that the commands save to the very path servers_file_path reports.
  ok(app, "add_publish_server", add_args("A", "http://a"));
  EXPECT_TRUE(fs::is_regular_file(path.value()));

  // An empty data directory must end in an error. Joined with the file name it would give a
  // relative path, and the registry would land in the working directory.
  App nowhere{fs::path()};
  auto none = servers_file_path(nowhere);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().starts_with("Failed to resolve app data dir: ")) << none.error();
}

// Each row is one file content and its outcome. Either all records load and the file stays
// untouched, or none load and the file is moved aside with its content intact.
TEST(Registry, LoadingAFile) {
  struct Case {
    std::string name;
    std::string text;           // the file's content; empty: no file
    std::vector<std::string> ids;  // loaded, in order
    std::string warning;        // expected in the log ("" for none)
  };
  const std::string one = server("a", true).dump();
  // Only isDefault has the wrong type here. Both the key and the bad value carry the marker
  // SECRET, so the log check below notices whichever of them is quoted.
  const std::string secret_typed = R"([{"id":"a","name":"n","url":"u","bridgeKey":"SECRET-KEY","keycloakId":"k","isDefault":"SECRET-FLAG","healthy":true}])";
  const Case cases[] = {
      {"no file", "", {}, ""},
      {"empty list", " [ ]\n", {}, ""},
      {"one record", "[" + one + "]", {"a"}, ""},
      {"array form and an extra key",
       R"([["b","n","u","k","c",false,false],{"x":1,"id":"c","name":"n","url":"u","bridgeKey":"","keycloakId":"","isDefault":false,"healthy":true}])",
       {"b", "c"}, ""},
      {"repeated ids", "[" + one + "," + one + "]", {"a", "a"}, ""},
      {"missing healthy", R"([{"id":"a","name":"n","url":"u","bridgeKey":"k","keycloakId":"k","isDefault":true}])", {},
       "missing field `healthy`"},
      {"duplicate key", R"([{"id":"a","id":"b","name":"n","url":"u","bridgeKey":"k","keycloakId":"k","isDefault":true,"healthy":true}])",
       {}, "duplicate field `id`"},
      {"wrong type, value not quoted", secret_typed, {}, "invalid type: string, expected a boolean"},
      {"byte-order mark", "\xEF\xBB\xBF[" + one + "]", {}, "Failed to parse"},
      {"trailing text", "[" + one + "] SECRET-TAIL", {}, "Failed to parse"},
      {"not a list", one, {}, "Failed to parse"},
      {"short array form", R"([["b","n","u","k","c",false]])", {}, "struct ServerConfig with 7 elements"},
      {"not UTF-8", "[{\"id\":\"\xFF\"}]", {}, "Failed to parse"},
  };
  // Each row gets its own directory and application, so a file moved aside in one row can't be
  // counted in the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    App app(dir.path());
    if (!c.text.empty()) write_text(app.servers_file(), c.text);
    LogCapture log;
    load_servers_from_disk(app);
    std::vector<std::string> ids;
    for (const auto& s : ok(app, "list_publish_servers")) ids.push_back(s.at("id"));
    // For a refused file the expected list is empty even if some of its records were well formed;
    // "missing healthy" and "trailing text" both give no servers.
    EXPECT_EQ(ids, c.ids);
    const std::string logged = log.text();
    // The file holds bridge keys, so neither a parse error nor any other log line may repeat its
    // content.
    EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;
    if (c.text.empty()) {
      EXPECT_EQ(logged, "");
      // Loading without a file is silent and creates nothing; the file first appears with a save.
      EXPECT_TRUE(fs::is_empty(dir.path()));
      continue;
    }
    // The count in the message is that of the records, not of distinct ids: the "repeated ids" row
    // must log 2, for "a" twice.
    if (c.warning.empty()) {
      EXPECT_NE(logged.find("Loaded " + std::to_string(c.ids.size()) + " publish server(s) from disk"), std::string::npos)
          << logged;
      EXPECT_EQ(read_text(app.servers_file()), c.text) << "loading never rewrites the file";
      continue;
    }
    // Refused whole, reported, and moved aside intact.
    EXPECT_NE(logged.find("warning Failed to parse " + app.servers_file().string() + ": "), std::string::npos) << logged;
    // Rows with a specific reason are pinned down here. Where the warning is just "Failed to
    // parse", the check above already covers it.
    EXPECT_NE(logged.find(c.warning), std::string::npos) << logged;
    // The original name has to be free afterwards, otherwise the next save would replace the only
    // copy of the unreadable content.
    EXPECT_FALSE(fs::exists(app.servers_file()));
    const auto files = files_in(dir.path());
    // Exactly one file may remain. Its name is read from the directory because the part after
    // "broken-" is not fixed.
    ASSERT_EQ(files.size(), 1u);
    const std::string kept = files[0].string();
    EXPECT_TRUE(kept.starts_with("publish_servers.json.broken-")) << kept;
    EXPECT_NE(logged.find("Kept the unreadable servers file as " + (dir.path() / kept).string()), std::string::npos) << logged;
    EXPECT_EQ(read_text(dir.path() / kept), c.text);
    EXPECT_EQ(logged.find("Loaded"), std::string::npos);
    // The next add writes a new file beside the kept one.
    const json added = ok(app, "add_publish_server", add_args("New", "http://n"));
    // Size 1 means the new file holds the new server alone: nothing from the refused file was
    // taken over, not even its valid records.
    EXPECT_EQ(read_servers_file_text(read_text(app.servers_file())).value().size(), 1u);
    EXPECT_EQ(read_text(dir.path() / kept), c.text);
  }
}

// At start, a temporary file that matches the save's naming pattern is removed if no one holds a
// lock on it. The lock is what tells an abandoned save from one in progress.
TEST(Registry, ASaveLeftHalfWayIsRemovedAtStartButNeverOneBeingWritten) {
  for (const bool with_registry : {true, false}) {
    SCOPED_TRACE(with_registry ? "beside the registry" : "without a registry file");
    TempDir dir;
    App app(dir.path());
    if (with_registry) write_text(app.servers_file(), "[" + server("a", true).dump() + "]");
    const std::string secret = "[" + server("SECRET-LEFT", true).dump() + "]";
    // This name and the next both fit the pattern, a leading dot and eight lower-case hex digits
    // before ".tmp". They differ only in that the second will be locked.
    const fs::path left = dir / ".publish_servers.json.0badf00d.tmp";
    const fs::path writing = dir / ".publish_servers.json.12345678.tmp";
    write_text(left, secret);
    write_text(writing, secret);
    // A save in another process still writes this one: it holds its lock.
    const int held = ::open(writing.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // An flock lock belongs to the open file description, so this one conflicts with a lock tried
    // through another open even inside the same process. That lets the test play the other
    // process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Names of the pattern's neighbours, never taken for it.
    const std::vector<std::string> others{".publish_servers.json.0badf00.tmp", ".publish_servers.json.0BADF00D.tmp",
                                          ".publish_servers.json.0badf00d.tmp~", ".other.json.0badf00d.tmp",
                                          "publish_servers.json.0badf00d.tmp", "publish_servers.json.broken-1"};
    // Each neighbour breaks the pattern in one way, such as seven digits, upper-case digits, a
    // trailing "~", another base name or no leading dot. All must survive the load.
    for (const auto& other : others) write_text(dir / other, secret);

    LogCapture log;
    load_servers_from_disk(app);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(writing)) << "removed while a save was writing it";
    for (const auto& other : others) EXPECT_TRUE(fs::exists(dir / other)) << other;
    const std::string logged = log.text();
    EXPECT_NE(logged.find("Removed " + left.string() + ", left behind by a save that did not finish"), std::string::npos)
        << logged;
    // A file skipped because of its lock isn't mentioned in the log at all.
    EXPECT_EQ(logged.find(writing.string()), std::string::npos) << logged;
    EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;
    ::close(held);
    std::vector<std::string> ids;
    for (const auto& s : ok(app, "list_publish_servers")) ids.push_back(s.at("id"));
    // The cleanup has to run without a registry file too. The content of a leftover is not adopted
    // either, or SECRET-LEFT would show up in this list.
    EXPECT_EQ(ids, with_registry ? std::vector<std::string>{"a"} : std::vector<std::string>{});
  }
}

// A removal gives the flag to the first remaining server only if none of those left has it. The
// order of the others and their flags stay as they are.
TEST(Registry, RemovePromotesTheFirstRemainingServerOnlyWhenNoDefaultRemains) {
  struct Case {
    std::string name;
    json file;
    std::string remove;
    std::vector<std::pair<std::string, bool>> after;
  };
  // Two rows are easy to misread. In "no default at all" the removed "b" was no default, yet "a"
  // is promoted because nobody has the flag. In "another default remains" "b" already has it, so
  // nothing is promoted.
  const Case cases[] = {
      {"default removed", json{server("a", true), server("b", false), server("c", false)}, "a", {{"b", true}, {"c", false}}},
      {"no default at all", json{server("a", false), server("b", false), server("c", false)}, "b", {{"a", true}, {"c", false}}},
      {"another default remains", json{server("a", true), server("b", true), server("c", false)}, "a", {{"b", true}, {"c", false}}},
      {"later default stays", json{server("a", false), server("b", false), server("c", true)}, "a", {{"b", false}, {"c", true}}},
      {"repeated id removed at once", json{server("a", true), server("x", false), server("a", false), server("b", false)}, "a",
       {{"x", true}, {"b", false}}},
      {"last server", json{server("a", true)}, "a", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    App app(dir.path());
    write_servers(app, c.file);
    load_servers_from_disk(app);
    // A single call removes every record with the id: in the repeated-id row both "a" records go,
    // "x" and "b" remain, and "x" is promoted.
    EXPECT_EQ(ok(app, "remove_publish_server", json{{"serverId", c.remove}}), json(nullptr));
    EXPECT_EQ(ids_and_defaults(ok(app, "list_publish_servers")), c.after);
    // Reads the file back through the registry's own reader, so the removal is checked on disk as
    // well as in memory.
    auto stored = read_servers_file_text(read_text(app.servers_file()));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().size(), c.after.size());
  }
}

// An add looks at whether the registry is empty, not at whether a default exists. With a
// non-default "a" loaded, the new server stays non-default, while a removal in the same state
// would promote one.
TEST(Registry, AddsAfterALoadWithoutDefaultStayNonDefault) {
  TempDir dir;
  App app(dir.path());
  // The braces turn the one record into a list with one element; a bare record would be refused as
  // "not a list".
  write_servers(app, json{server("a", false)});
  load_servers_from_disk(app);
  EXPECT_FALSE(ok(app, "add_publish_server", add_args("B", "http://b")).at("isDefault").get<bool>());
}

// Bad arguments and unknown ids must be answered with the exact text and leave both memory and
// file alone.
TEST(Registry, ArgumentAndLookupErrorsChangeNothing) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // The third row has a wrong url and no name, and the name is reported: arguments are checked in
  // the order name, url and so on, and the first problem wins. Ids match exactly, so "A" and " a"
  // do not find "a".
  const Case cases[] = {
      {"add_publish_server", json{{"name", "n"}, {"url", "u"}, {"bridgeKey", ""}},
       "invalid args `keycloakId` for command `add_publish_server`: command add_publish_server missing required key keycloakId"},
      {"add_publish_server", json{{"name", "n"}, {"url", "u"}, {"bridgeKey", nullptr}, {"keycloakId", ""}},
       "invalid args `bridgeKey` for command `add_publish_server`: invalid type: null, expected a string"},
      {"add_publish_server", json{{"url", 5}},
       "invalid args `name` for command `add_publish_server`: command add_publish_server missing required key name"},
      {"add_publish_server", json{{"name", "n"}, {"url", 5}, {"bridgeKey", ""}, {"keycloakId", ""}},
       "invalid args `url` for command `add_publish_server`: invalid type: integer `5`, expected a string"},
      {"remove_publish_server", json::object(),
       "invalid args `serverId` for command `remove_publish_server`: command remove_publish_server missing required key serverId"},
      {"remove_publish_server", json{{"serverId", "A"}}, "Server not found: A"},
      {"remove_publish_server", json{{"serverId", " a"}}, "Server not found:  a"},
      {"remove_publish_server", json{{"serverId", ""}}, "Server not found: "},
  };
  TempDir dir;
  App app(dir.path());
  write_servers(app, json{server("a", true)});
  load_servers_from_disk(app);
  // The file was written compactly while a save writes it indented, so comparing the text reveals
  // any save, even one that stores the same servers.
  const std::string before = read_text(app.servers_file());
  for (const auto& c : cases) {
    const Answer a = call(app, c.command, c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.error, c.error);
  }
  EXPECT_EQ(ids_and_defaults(ok(app, "list_publish_servers")), (std::vector<std::pair<std::string, bool>>{{"a", true}}));
  EXPECT_EQ(read_text(app.servers_file()), before);
}

// A change counts only once it is saved. If the save fails, the command answers with the reason
// and the registry in memory goes back to what it was.
TEST(Registry, ASaveFailureIsAnsweredAndUndone) {
  TempDir dir;
  App app(dir.path());
  write_servers(app, json{server("a", true), server("b", false)});
  load_servers_from_disk(app);
  // A directory where the file belongs: every save fails, also for root.
  fs::remove(app.servers_file());
  fs::create_directory(app.servers_file());
  // Taken after the file was replaced by a directory, to show that listing works from memory and
  // as the reference for the rollback.
  const auto before = ok(app, "list_publish_servers");
  const std::string reason = "cannot write " + app.servers_file().string() + ": Is a directory";

  const Answer added = call(app, "add_publish_server", add_args("C", "http://c"));
  EXPECT_FALSE(added.ok);
  EXPECT_EQ(added.error, "Failed to save publish servers: " + reason);
  // Removing "a" would also make "b" the default, so undoing it takes two steps back: the record
  // returns and the promotion is withdrawn.
  const Answer removed = call(app, "remove_publish_server", json{{"serverId", "a"}});
  EXPECT_FALSE(removed.ok);
  EXPECT_EQ(removed.error, "Failed to save publish servers: " + reason);
  // Memory as before, default flag included; no temporary file left behind.
  EXPECT_EQ(ok(app, "list_publish_servers"), before);
  // The single entry is the directory standing in for the file; the failed saves must have cleaned
  // up their temporary files.
  EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"publish_servers.json"});

  // Once the file can be written again, changes go through.
  fs::remove(app.servers_file());
  // No reload is needed after a failed save. This also shows that the earlier refusals left "a" in
  // place to be removed.
  EXPECT_TRUE(call(app, "remove_publish_server", json{{"serverId", "a"}}).ok);
  EXPECT_EQ(ids_and_defaults(ok(app, "list_publish_servers")), (std::vector<std::pair<std::string, bool>>{{"b", true}}));

  // The data directory's place taken by a file, and no data directory at all.
  TempDir other;
  write_text(other.path() / "taken", "");
  // The data directory's own path is a regular file, so nothing can be created below it. Here the
  // failure comes from the directory and not from the registry file.
  App blocked(other.path() / "taken");
  EXPECT_TRUE(call(blocked, "add_publish_server", add_args("X", "http://x")).error.starts_with("Failed to save publish servers: "));
  EXPECT_EQ(ok(blocked, "list_publish_servers"), json::array());
  App nowhere{fs::path()};
  EXPECT_TRUE(call(nowhere, "add_publish_server", add_args("X", "http://x"))
                  .error.starts_with("Failed to save publish servers: Failed to resolve app data dir: "));
  EXPECT_EQ(ok(nowhere, "list_publish_servers"), json::array());
}

// Runs many adds at once. Ids must stay distinct, one add alone may become the default, and no
// save may overwrite the result of another with an older list.
TEST(Registry, ConcurrentAddsGetDistinctIdsAndTheFileHoldsThemAll) {
  TempDir dir;
  App app(dir.path());
  constexpr int kAdds = 24;
  std::vector<host::testing::Call> calls;
  // Dispatching does not wait for the answer, so the adds can overlap on the worker threads.
  for (int i = 0; i < kAdds; ++i) {
    calls.push_back(host::testing::dispatch(app, "add_publish_server", add_args("s" + std::to_string(i), "http://s")));
  }
  // Every call is awaited before anything is checked: none may outlive the application.
  std::vector<std::optional<shell::CommandResult>> results;
  // A missing answer is stored as an empty optional and reported only in the next loop, when no
  // call is pending any more.
  for (auto& c : calls) results.push_back(c.wait(std::chrono::seconds(30)));
  std::set<std::string> ids;
  int defaults = 0;
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok()) << result->error();
    const json added = json::parse(shell::reply_json(result->value()));
    const std::string id = added.at("id");
    EXPECT_TRUE(std::regex_match(id, std::regex("server-[0-9]+"))) << id;
    ids.insert(id);
    defaults += added.at("isDefault").get<bool>() ? 1 : 0;
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kAdds));
  // Exactly one add can have found the registry empty. Two defaults would mean that the check and
  // the insertion were not one step under the lock.
  EXPECT_EQ(defaults, 1);
  // Every add answered after its save, so the file holds the final registry.
  auto stored = read_servers_file_text(read_text(app.servers_file()));
  ASSERT_TRUE(stored.ok());
  std::set<std::string> stored_ids;
  for (const auto& s : stored.value()) stored_ids.insert(s.id);
  // Compares the ids and not their order, since the order in which concurrent adds get the lock is
  // not fixed.
  EXPECT_EQ(stored_ids, ids);
}

// An exception thrown while the state is locked may leave it half changed, so from then on each
// command that needs it answers with an error.
TEST(Registry, APoisonedLockAnswersEveryCommand) {
  TempDir dir;
  App app(dir.path());
  // Makes sure a registry file exists, so the later comparison can show that no command wrote to
  // it.
  ok(app, "add_publish_server", add_args("A", "http://a"));
  // The exception still reaches the caller of `with`; poisoning the lock comes on top of that and
  // does not swallow it.
  EXPECT_THROW((void)app.state<Registry>().with([](PublishingState&) { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  const std::string before = read_text(app.servers_file());
  // The catalogue and track commands are included because they use the same state. The id "x" is
  // unknown, so a "Server not found" answer would show that the registry was searched in spite of
  // the poisoned lock.
  const std::pair<const char*, json> calls[] = {
      {"list_publish_servers", json::object()},
      {"add_publish_server", add_args("B", "http://b")},
      {"remove_publish_server", json{{"serverId", "x"}}},
      {"get_catalogue", json::object()},
      {"unpublish_track", json{{"trackId", "t"}}},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(call(app, name, args).error, "poisoned lock: another task failed inside") << name;
  }
  EXPECT_EQ(read_text(app.servers_file()), before);
  LogCapture log;
  // Loading runs into the same lock and reports it as a warning in the log.
  load_servers_from_disk(app);
  EXPECT_NE(log.text().find("warning Failed to lock PublishingState: poisoned lock: another task failed inside"),
            std::string::npos)
      << log.text();
}

// A file that can't be read may still hold servers, so unlike one that can't be parsed it is
// neither moved aside nor replaced. Changes are refused until it can be read, and then its records
// are merged in first.
TEST(Registry, AFileThatExistsButCannotBeReadIsNeverOverwritten) {
  TempDir dir;
  App app(dir.path());
  // Something that is there but cannot be read as a file (also for root): a FIFO.
  ASSERT_EQ(::mkfifo(app.servers_file().c_str(), 0600), 0);
  LogCapture log;
  // Opening a FIFO for reading normally blocks until a writer appears, so the load has to
  // recognise the file type without waiting on it.
  load_servers_from_disk(app);
  EXPECT_NE(log.text().find("warning Failed to read " + app.servers_file().string() + ": not a regular file"),
            std::string::npos)
      << log.text();
  const std::string refused = "Failed to save publish servers: " + app.servers_file().string() +
                              " could not be read (not a regular file); it is not overwritten until it can be read";
  // The refusal names both the file and the original read problem, so the user learns what to
  // repair.
  EXPECT_EQ(call(app, "add_publish_server", add_args("C", "http://c")).error, refused);
  EXPECT_EQ(ok(app, "list_publish_servers"), json::array());
  EXPECT_FALSE(fs::is_regular_file(app.servers_file())) << "the unreadable file was replaced";

  // Readable again: its servers come first, then the new one, and the file holds them all.
  fs::remove(app.servers_file());
  // The key "key-a" exists only in this file, so finding it in the list later proves that the
  // record was read from disk.
  write_servers(app, json{server("a", true, "key-a")});
  // There is no second load here: the add itself tries the file again, takes in its servers and
  // then appends its own.
  const Answer added = call(app, "add_publish_server", add_args("C", "http://c"));
  ASSERT_TRUE(added.ok) << added.error;
  const json listed = ok(app, "list_publish_servers");
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].at("bridgeKey"), "key-a");
  EXPECT_EQ(listed[1].at("id"), added.value.at("id"));
  auto stored = read_servers_file_text(read_text(app.servers_file()));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value().size(), 2U);
  // The test wrote this file with ordinary permissions, so the mode shows that the save sets 0600
  // even when it replaces an existing file.
  EXPECT_EQ(mode_of(app.servers_file()), 0600U);
}

// The default flag of an add must be decided after the file's servers have joined. Decided before,
// the still empty memory would make the new server a second default beside "a".
TEST(Registry, AfterTheUnreadableFileJoinsAnAddIsDefaultOnlyWhenNoOtherServerIsThere) {
  struct {
    const char* what;
    std::optional<json> file;  // none: the file is gone
    std::vector<std::pair<std::string, bool>> listed;  // after the add, "new" for the added server
  } cases[] = {
      {"one default server", json{server("a", true)}, {{"a", true}, {"new", false}}},
      {"servers without a default", json{server("a", false), server("b", false)}, {{"a", false}, {"b", false}, {"new", false}}},
      {"an empty list", json::array(), {{"new", true}}},
      {"no file any more", std::nullopt, {{"new", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    App app(dir.path());
    // The load meets a FIFO, which leaves the registry waiting for a readable file. Only then is
    // the FIFO swapped for the content of the row, or for nothing at all.
    ASSERT_EQ(::mkfifo(app.servers_file().c_str(), 0600), 0);
    load_servers_from_disk(app);
    fs::remove(app.servers_file());
    if (c.file) write_servers(app, *c.file);

    const Answer added = call(app, "add_publish_server", add_args("C", "http://c"));
    ASSERT_TRUE(added.ok) << added.error;
    const auto id = added.value.at("id").get<std::string>();
    auto expected = c.listed;
    for (auto& [listed_id, is_default] : expected) {
      // "new" stands for an id known only after the add. Once it is replaced, the next condition
      // holds as well, so the flag in the add's own answer is compared with the expected one too.
      if (listed_id == "new") listed_id = id;
      if (listed_id == id) {
        EXPECT_EQ(added.value.at("isDefault"), is_default);
      }
    }
    EXPECT_EQ(ids_and_defaults(ok(app, "list_publish_servers")), expected);
    auto stored = read_servers_file_text(read_text(app.servers_file()));
    ASSERT_TRUE(stored.ok());
    // Answer, list and file must agree on ids, flags and order, or a restart would show another
    // registry than the running program.
    std::vector<std::pair<std::string, bool>> on_disk;
    for (const auto& s : stored.value()) on_disk.emplace_back(s.id, s.is_default);
    EXPECT_EQ(on_disk, expected);
  }
}

// A removal also reads the file again before it searches. Otherwise "a" would be unknown and the
// answer would be "Server not found".
TEST(Registry, AServerOfTheUnreadableFileCanBeRemovedOnceItReads) {
  TempDir dir;
  App app(dir.path());
  ASSERT_EQ(::mkfifo(app.servers_file().c_str(), 0600), 0);
  load_servers_from_disk(app);
  fs::remove(app.servers_file());
  write_servers(app, json{server("a", true), server("b", false)});
  // `call` leaves the error empty on success, so comparing with "" checks for success and prints
  // the reason if it fails.
  ASSERT_EQ(call(app, "remove_publish_server", json{{"serverId", "a"}}).error, "");
  EXPECT_EQ(ids_and_defaults(ok(app, "list_publish_servers")), (std::vector<std::pair<std::string, bool>>{{"b", true}}));
  auto stored = read_servers_file_text(read_text(app.servers_file()));
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored.value().size(), 1U);
  EXPECT_EQ(stored.value()[0].id, "b");
  // The promotion of "b" has to be in the saved file, not just in memory.
  EXPECT_TRUE(stored.value()[0].is_default);
}

// A data directory that fails every other time it is asked for: saves fail and succeed in turn.
class FlakyApp : public App {
 public:
  using App::App;
  // The counter is read before it goes up, so calls 0, 2 and 4 get the real directory and calls 1,
  // 3 and 5 an empty path, for which no file location can be resolved.
  [[nodiscard]] fs::path app_data_dir() const override {
    return (calls_++ % 2 == 0) ? App::app_data_dir() : fs::path();
  }

 private:
  // Mutable because the override is const, and atomic because commands ask for the directory from
  // several worker threads.
  mutable std::atomic<unsigned> calls_{0};
};

// Saves succeed and fail in turn while adds overlap. Undoing a failed add must take out that add
// alone, and no later save may carry it to disk.
TEST(Registry, AnAddAnsweredAsFailedIsNeverOnDisk) {
  TempDir dir;
  FlakyApp app(dir.path());
  constexpr int kAdds = 40;
  std::vector<host::testing::Call> calls;
  for (int i = 0; i < kAdds; ++i) {
    calls.push_back(host::testing::dispatch(app, "add_publish_server", add_args("s" + std::to_string(i), "http://s")));
  }
  std::set<std::string> answered_ok;
  int failed = 0;
  for (auto& c : calls) {
    auto result = c.wait(std::chrono::seconds(30));
    ASSERT_TRUE(result.has_value());
    if (result->ok()) {
      answered_ok.insert(json::parse(shell::reply_json(result->value())).at("id").get<std::string>());
    } else {
      ++failed;
    }
  }
  // Which adds fail depends on timing, so only their existence is checked. Without a single
  // failure the comparisons below would prove nothing about the undo.
  EXPECT_GT(failed, 0);
  auto stored = read_servers_file_text(read_text(dir.path() / "publish_servers.json"));
  ASSERT_TRUE(stored.ok());
  std::set<std::string> on_disk;
  for (const auto& s : stored.value()) on_disk.insert(s.id);
  // What a restart would load is exactly what was answered as added.
  EXPECT_EQ(on_disk, answered_ok);
  std::set<std::string> in_memory;
  for (const auto& s : ok(app, "list_publish_servers")) in_memory.insert(s.at("id").get<std::string>());
  // Memory is held to the same set: a failed add left in it would be written by the next
  // successful save.
  EXPECT_EQ(in_memory, answered_ok);
}

}  // namespace
}  // namespace plovex::publishing
