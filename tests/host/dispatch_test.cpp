/*
 * Checks what a caller gets back when it runs an application command by name with JSON arguments:
 * a value, or an exact error text. Calls go in through dispatch, which also tells whether the name
 * is known, or through route, which takes them through the channel and so turns an unknown name
 * into an error answer. A test that calls commands builds its own application, so the backend URL
 * and the server list start from their defaults and carry over only between calls of that test.
 * The error texts are compared in full, so rewording one in the program means changing it here
 * too.
 */
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_test_support.hpp"
#include "plovex/common/guarded.hpp"
#include "plovex/host/states.hpp"
#include "plovex/shell/channel.hpp"

namespace plovex::host {
namespace {

using nlohmann::json;
using testing::dispatch;
using testing::route;
using testing::TestApp;

// An absent name and a null name are different errors, while an empty one is accepted and leaves a
// gap before the comma. Waiting zero milliseconds makes the test fail if these commands are ever
// moved to a background task.
TEST(Dispatch, GreetAndVersionAnswerAtOnce) {
  struct Case {
    json args;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {json{{"name", "Ada"}}, true, "Hello Ada, welcome to Plovex Studio!"},
      {json{{"name", ""}}, true, "Hello , welcome to Plovex Studio!"},
      {json::object(), false, "invalid args `name` for command `greet`: command greet missing required key name"},
      {json{{"name", nullptr}}, false, "invalid args `name` for command `greet`: invalid type: null, expected a string"},
  };
  TestApp app;
  for (const auto& c : cases) {
    auto call = dispatch(app, "greet", c.args);
    EXPECT_TRUE(call.known);
    // Answered inline: ready before dispatch returned.
    auto answer = call.wait(std::chrono::milliseconds(0));
    ASSERT_TRUE(answer.has_value()) << c.args;
    // This has to stop the test on a mismatch, because the next line reads either the value or the
    // error depending on what was expected.
    ASSERT_EQ(answer->ok(), c.ok) << c.args;
    EXPECT_EQ(c.ok ? answer->value().get<std::string>() : answer->error(), c.text);
  }
  // An argument the command does not know is ignored, not refused.
  auto version = dispatch(app, "get_app_version", json{{"ignored", 1}}).wait(std::chrono::milliseconds(0));
  ASSERT_TRUE(version.has_value());
  ASSERT_TRUE(version->ok());
  // The nesting test at the end expects the same version text, so the two change together.
  EXPECT_EQ(version->value(), json("0.2.0"));
}

TEST(Dispatch, ARepeatedCommandNameFailsTheTable) {
  using shell::AppCommand;
  // The body only fills the table entries; this test joins tables and runs no command.
  const shell::CommandBody body = [](shell::AppHandle&, const shell::CommandArgs&) -> shell::CommandResult {
    return json(nullptr);
  };
  const AppCommand host[] = {{"greet", body}, {"ping_backend", body}};
  const AppCommand other[] = {{"list_publish_servers", body}, {"ping_backend", body}};
  // A name repeated inside one table must be caught as well as one shared by two tables.
  const AppCommand same_table[] = {{"greet", body}, {"greet", body}};
  auto joined = shell::join_commands({host, other});
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error(), "the command ping_backend is defined twice");
  EXPECT_FALSE(shell::join_commands({same_table}).ok());
  // The span of length 1 leaves out the second ping_backend, so 2 + 1 = 3 commands remain. Tables
  // are joined in the order given, which puts the other table's first entry at index 2.
  auto apart = shell::join_commands({host, std::span<const AppCommand>(other, 1)});
  ASSERT_TRUE(apart.ok());
  EXPECT_EQ(apart.value().size(), 3U);
  EXPECT_EQ(apart.value()[2].name, "list_publish_servers");
  // The application's own table: the host's six and the publishing module's ten, each once.
  ASSERT_TRUE(command_table().ok()) << command_table().error();
  // Adding or removing a command changes this sum.
  EXPECT_EQ(command_table().value().size(), 16U);
}

// Names are matched exactly: another letter case, a mere prefix, an empty name or a trailing space
// makes a name unknown.
TEST(Dispatch, UnknownNamesAreLeftToTheChannel) {
  TestApp app;
  for (const char* name : {"Greet", "GET_APP_VERSION", "get_backend_URL", "Ping_backend", "ping", "", "greet "}) {
    auto call = dispatch(app, name);
    EXPECT_FALSE(call.known) << name;
    // A call with an unknown name has no answer of its own, so the caller must look at known
    // before waiting for one.
    EXPECT_FALSE(call.wait(std::chrono::milliseconds(0)).has_value()) << name;
    // Through the channel, the page gets the channel's own text.
    auto routed = route(app, name).wait();
    ASSERT_TRUE(routed.has_value()) << name;
    ASSERT_FALSE(routed->ok()) << name;
    // For the empty name this gives two spaces in a row, between Command and not found.
    EXPECT_EQ(routed->error(), std::string("Command ") + name + " not found");
  }
  // Known names reach the host unchanged through the same channel.
  auto greeted = route(app, "greet", json{{"name", "Ada"}}).wait();
  ASSERT_TRUE(greeted && greeted->ok());
  EXPECT_EQ(greeted->value(), json("Hello Ada, welcome to Plovex Studio!"));
}

TEST(Dispatch, PublishingNamesReachThePublishingCommands) {
  struct Case {
    const char* name;
    json args;
    std::string answer;  // the error text, or the result as JSON text
  };
  // The fresh application has no servers, so this error shows that a command accepted its
  // arguments and got as far as choosing a server. A null page, period or serverId passes in this
  // way, just like an absent one.
  const std::string none = "No publishing servers configured";
  // The rows with a bad page, such as -1 or 1.5, expect the argument error although no server
  // exists either: arguments are read before a server is looked for.
  const Case cases[] = {
      {"list_publish_servers", json::object(), "[]"},
      {"remove_publish_server", json::object(),
       "invalid args `serverId` for command `remove_publish_server`: command remove_publish_server missing required key serverId"},
      {"get_catalogue", json{{"page", -1}},
       "invalid args `page` for command `get_catalogue`: invalid value: integer `-1`, expected u64"},
      {"get_catalogue", json{{"page", nullptr}, {"limit", 5}}, none},
      {"get_catalogue", json{{"page", 1.5}}, "invalid args `page` for command `get_catalogue`: invalid type: floating point `1.5`, expected u64"},
      {"get_catalog_summary", json::object(), none},
      {"get_sales_summary", json{{"period", nullptr}}, none},
      {"get_earnings_summary", json::object(), none},
      {"list_artist_profiles", json{{"serverId", nullptr}}, none},
      {"unpublish_track", json{{"trackId", "t1"}}, none},
      {"publish_track", json{{"metadata", 7}}, "invalid args `metadata` for command `publish_track`: invalid type: integer `7`, expected struct PublishRequest"},
  };
  TestApp app;
  for (const auto& c : cases) {
    auto call = dispatch(app, c.name, c.args);
    ASSERT_TRUE(call.known) << c.name;
    auto got = call.wait();
    ASSERT_TRUE(got.has_value()) << c.name;
    // Results are turned into JSON text so that one column can hold both outcomes: the empty
    // server list is compared as [], an error as its plain text.
    EXPECT_EQ(got->ok() ? shell::reply_json(got->value()) : got->error(), c.answer) << c.name << " " << c.args;
  }
}

TEST(Dispatch, BackendUrlIsStoredWithoutTrailingSlashesAndSchemeChecked) {
  struct Case {
    const char* url;
    const char* error;  // nullptr: accepted
    const char* stored;
  };
  const Case cases[] = {
      {"http://engine.local:9000///", nullptr, "http://engine.local:9000"},
      {"https://x", nullptr, "https://x"},
      {"HTTP://caps", "URL must start with http:// or https://", "https://x"},
      {"ftp://elsewhere", "URL must start with http:// or https://", "https://x"},
      {"localhost:8000", "URL must start with http:// or https://", "https://x"},
      {"http://", nullptr, "http:"},
  };
  TestApp app;
  auto initial = dispatch(app, "get_backend_url").wait();
  ASSERT_TRUE(initial && initial->ok());
  EXPECT_EQ(initial->value(), json("http://localhost:8000"));
  for (const auto& c : cases) {
    auto set = dispatch(app, "set_backend_url", json{{"url", c.url}});
    ASSERT_TRUE(set.known);
    auto answer = set.wait();
    ASSERT_TRUE(answer.has_value()) << c.url;
    if (c.error != nullptr) {
      ASSERT_FALSE(answer->ok()) << c.url;
      EXPECT_EQ(answer->error(), c.error);
    } else {
      ASSERT_TRUE(answer->ok()) << answer->error();
      EXPECT_TRUE(answer->value().is_null());
    }
    // Reading the URL back after a refusal as well shows that a failed set changes nothing.
    auto now = dispatch(app, "get_backend_url").wait();
    ASSERT_TRUE(now && now->ok());
    EXPECT_EQ(now->value(), json(c.stored)) << c.url;
  }
  auto missing = dispatch(app, "set_backend_url").wait();
  ASSERT_TRUE(missing && !missing->ok());
  EXPECT_EQ(missing->error(), "invalid args `url` for command `set_backend_url`: command set_backend_url missing required key url");
}

TEST(Dispatch, PoisonedConfigLockAnswersThePoisonedText) {
  TestApp app;
  auto& config = app.state<Guarded<BackendConfig>>();
  // An exception that leaves the callback reaches the caller and also marks the lock as poisoned,
  // which later users of the state are told about.
  EXPECT_THROW((void)config.with([](BackendConfig&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  // The URL given here would pass the scheme check, so only the lock can be the reason for the
  // refusal.
  for (auto [name, args] : {std::pair{"get_backend_url", json::object()}, std::pair{"set_backend_url", json{{"url", "http://a"}}}}) {
    auto answer = dispatch(app, name, args).wait();
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), "poisoned lock: another task failed inside");
  }
}

TEST(Dispatch, ArgumentsNestedTooDeepAreRefusedAndTheHostAnswersOn) {
  // [command, the argument that nests, its other arguments, the answer at 127 levels or none
  // when it runs]; at 128 and deeper, a command that reads the argument is refused.
  struct Case {
    const char* command;
    const char* key;
    const char* others;
    std::optional<std::string> at_limit;
  };
  const Case cases[] = {
      {"greet", "name", "", "invalid args `name` for command `greet`: invalid type: sequence, expected a string"},
      {"set_backend_url", "url", "", "invalid args `url` for command `set_backend_url`: invalid type: sequence, expected a string"},
      {"publish_track", "metadata", R"("audioPath":"/nonexistent/a.wav",)",
       "invalid args `metadata` for command `publish_track`: invalid type: sequence, expected a string"},
      {"get_catalogue", "search", "", "invalid args `search` for command `get_catalogue`: invalid type: sequence, expected a string"},
      {"get_app_version", "ignored", "", std::nullopt},
  };
  TestApp app;
  // 127 is the deepest level still read and 128 the first refused; 5,000 shows that far deeper
  // input is refused in the same way.
  for (const int depth : {127, 128, 5'000}) {
    const std::string value = std::string(depth, '[') + std::string(depth, ']');
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.command) + " at depth " + std::to_string(depth));
      // Doubled braces are literal ones in fmt. For greet the text becomes
      // {"token":"t","cmd":"greet","args":{"name":[[...]]}}; the publish_track row puts its
      // audioPath in front of the nested argument.
      const std::string text =
          fmt::format(R"({{"token":"t","cmd":"{}","args":{{{}"{}":{}}}}})", c.command, c.others, c.key, value);
      auto message = shell::parse_channel_message(text, "t");
      // The message must parse at each depth. An argument nested too deep spoils only itself and
      // is refused when a command reads it, which is why get_app_version still answers at 5,000
      // levels.
      ASSERT_TRUE(message.ok()) << message.error();
      auto answer = route(app, message->command, std::move(message->args)).wait();
      ASSERT_TRUE(answer.has_value());
      const bool ignored = !c.at_limit.has_value();
      if (ignored) {
        ASSERT_TRUE(answer->ok()) << answer->error();
        EXPECT_EQ(answer->value(), json("0.2.0"));
        continue;
      }
      ASSERT_FALSE(answer->ok());
      // The optional can be read here because rows without a text have already left through
      // continue.
      EXPECT_EQ(answer->error(), depth <= 127 ? *c.at_limit
                                              : fmt::format("invalid args `{}` for command `{}`: recursion limit exceeded",
                                                            c.key, c.command));
    }
  }
  // The same application has now handled all the deep messages and must still answer normally.
  auto greeting = route(app, "greet", json{{"name", "Ada"}}).wait();
  ASSERT_TRUE(greeting.has_value() && greeting->ok());
  EXPECT_EQ(greeting->value(), json("Hello Ada, welcome to Plovex Studio!"));
}

}  // namespace
}  // namespace plovex::host
