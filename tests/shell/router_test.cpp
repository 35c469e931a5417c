// Routing of page commands: plugin commands through the access check, application commands
// to the application's handler, and the texts of what neither takes.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "plovex/shell/app_handle.hpp"
#include "plovex/shell/router.hpp"

namespace plovex::shell {
namespace {

using nlohmann::json;

// Sends commands through a CommandRouter built on hand-made grants, one application handler and
// one plugin, and checks the single answer each gets. The fixture's route() gives every Invocation
// a Reply that writes into a Recorded, so the tests read the result as soon as the call returns.
// This relies on each command being answered before CommandRouter::route() returns.
struct Recorded {
  std::optional<CommandResult> answer;
  int answers = 0;
  Reply reply() {
    // The callback keeps this object's address, so the Recorded must stay in place while any Reply
    // made from it can still answer.
    return Reply([this](CommandResult r) {
      answer = std::move(r);
      ++answers;
    });
  }
};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : app("ai.example.app") {
    auto permissions = std::make_shared<Permissions>();
    permissions->allowed["plugin:window|title"] = {Grant{true, {"main"}}};
    // Granted although no menu plugin is added below, so plugin:menu|new passes the access check
    // and ends as "not supported" instead of "not allowed by ACL".
    permissions->allowed["plugin:menu|new"] = {Grant{true, {"main"}}};
    permissions->allowed["plugin:window|boom"] = {Grant{true, {"main"}}};
    router = std::make_unique<CommandRouter>(permissions, [this](AppHandle& handle, Invocation inv) {
      EXPECT_EQ(&handle, &app);
      if (inv.name == "throws") throw std::runtime_error("bad state");
      // Returning false leaves the reply unanswered and tells the router the command was not
      // taken, which gives "Command nope not found".
      if (inv.name != "greet") return false;
      inv.reply.resolve("Hello " + inv.args.value("name", std::string()));
      return true;
    });
    router->add_plugin("window", [this](PluginCall call) {
      if (call.command == "boom") throw std::runtime_error("plugin failed");
      // Recorded only after the boom check, so a call that throws leaves no entry.
      plugin_calls.push_back(call.command + " from " + call.caller.window_label);
      // The plugin sees the short command "title", while the invocation keeps the full name
      // "plugin:window|title", which becomes the answer.
      call.invocation.reply.resolve(call.invocation.name);
    });
  }

  Recorded route(std::string name, json args = json::object(), Caller caller = {"main", true}) {
    Recorded r;
    router->route(app, caller, Invocation{std::move(name), std::move(args), r.reply()});
    // Catches both a missing and a doubled answer. EXPECT is needed here because gtest's ASSERT
    // macros work only in functions returning void.
    EXPECT_EQ(r.answers, 1);
    return r;
  }

  AppHandle app;
  std::unique_ptr<CommandRouter> router;
  std::vector<std::string> plugin_calls;
};

TEST_F(RouterTest, SendsEachCommandWhereItBelongs) {
  struct {
    const char* name;
    Caller caller;
    const char* answer;  // value
    const char* error;   // or error text
  } cases[] = {
      {"greet", {"main", true}, "Hello ", nullptr},
      {"plugin:window|title", {"main", true}, "plugin:window|title", nullptr},
      {"nope", {"main", true}, nullptr, "Command nope not found"},
      {"Greet", {"main", true}, nullptr, "Command Greet not found"},
      {"plugin:window|title", {"other", true}, nullptr, "Command plugin:window|title not allowed by ACL"},
      {"plugin:window|title", {"main", false}, nullptr, "Command plugin:window|title not allowed by ACL"},
      {"plugin:fs|remove", {"main", true}, nullptr, "Command plugin:fs|remove not allowed by ACL"},
      {"plugin:", {"main", true}, nullptr, "Command plugin: not allowed by ACL"},
      {"plugin:menu|new", {"main", true}, nullptr, "Command plugin:menu|new not supported"},
      {"throws", {"main", true}, nullptr, "command throws failed: bad state"},
      {"plugin:window|boom", {"main", true}, nullptr, "command plugin:window|boom failed: plugin failed"},
  };
  for (const auto& c : cases) {
    auto r = route(c.name, json::object(), c.caller);
    ASSERT_TRUE(r.answer.has_value()) << c.name;
    if (c.error != nullptr) {
      ASSERT_FALSE(r.answer->ok()) << c.name;
      EXPECT_EQ(r.answer->error(), c.error);
    } else {
      ASSERT_TRUE(r.answer->ok()) << c.name << ": " << r.answer->error();
      EXPECT_EQ(r.answer->value(), c.answer);
    }
  }
  // Refused calls never reached the plugin.
  EXPECT_EQ(plugin_calls, std::vector<std::string>{"title from main"});
}

TEST_F(RouterTest, ApplicationCommandsGetTheirArguments) {
  auto r = route("greet", {{"name", "Ada"}});
  EXPECT_EQ(r.answer->value(), "Hello Ada");
}

TEST(Reply, AnswersOnceAndDropsLaterAnswers) {
  Recorded r;
  Reply reply = r.reply();
  Reply copy = reply;
  // Copies share one answer: resolving the copy uses it up, so the reject through the original is
  // dropped and the value stays 1.
  copy.resolve(1);
  reply.reject("late");
  EXPECT_EQ(r.answers, 1);
  EXPECT_EQ(r.answer->value(), 1);
}

}  // namespace
}  // namespace plovex::shell
