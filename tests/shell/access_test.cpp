// The access check of plugin commands and the channel's message rules.

#include <cstddef>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plovex/shell/args.hpp"
#include "plovex/shell/channel.hpp"
#include "plovex/shell/command.hpp"
#include "plovex/shell/events.hpp"
#include "plovex/shell/permissions.hpp"

namespace plovex::shell {
namespace {

// Covers the cases the check must tell apart: a plain grant, a repeated one, a remote one with a
// pattern for the label, and a key that is both allowed and denied.
Permissions sample_permissions() {
  Permissions p;
  p.allowed["plugin:window|inner_size"] = {Grant{true, {"main"}}};
  p.allowed["plugin:fs|read_file"] = {Grant{true, {"main"}}, Grant{true, {"main"}}};
  p.allowed["plugin:app|version"] = {Grant{false, {"tool-*"}}};
  p.allowed["plugin:fs|remove"] = {Grant{true, {"main"}}};
  p.denied.insert("plugin:fs|remove");
  return p;
}

struct AccessCase {
  const char* key;
  Caller caller;
  bool allowed;
};

// A key passes only if it is not denied and one of its grants fits both the window label and the
// kind of page that calls.
TEST(AccessCheck, AllowsOnlyGrantedKeysForMatchingWindowAndContext) {
  const auto permissions = sample_permissions();
  // For example, the version command has one grant, for remote pages in "tool-*" windows. Caller
  // "tool-1" with false fits both parts, while "main" with true fits neither.
  const AccessCase cases[] = {
      {"plugin:window|inner_size", {"main", true}, true},
      {"plugin:window|inner_size", {"other", true}, false},       // another window label
      {"plugin:window|inner_size", {"main", false}, false},       // not the application's own page
      {"plugin:window|inner_size", {"mainx", true}, false},      // the pattern matches whole labels
      {"plugin:fs|read_file", {"main", true}, true},             // two identical grants
      {"plugin:fs|remove", {"main", true}, false},               // denied beats allowed
      {"plugin:fs|write_file", {"main", true}, false},           // not in the table
      {"plugin:app|version", {"tool-1", false}, true},           // a remote grant with a glob
      {"plugin:app|version", {"main", true}, false},
      {"plugin:window|INNER_SIZE", {"main", true}, false},       // exact, case-sensitive
      {"plugin:window", {"main", true}, false},                  // malformed keys
      {"plugin:|inner_size", {"main", true}, false},
      {"window|inner_size", {"main", true}, false},
  };
  for (const auto& c : cases) {
    auto result = check_plugin_access(permissions, c.key, c.caller);
    EXPECT_EQ(result.ok(), c.allowed) << c.key << " from " << c.caller.window_label;
    // Each refusal has the same text, whether the key is denied, not granted, malformed or called
    // from the wrong window, so the caller doesn't learn the reason.
    if (!result) {
      EXPECT_EQ(result.error(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

// A pattern has to cover the text to its end. "*" stands for any run of characters, also an empty
// one, and "?" for exactly one: "m?in" fails on "min" because "?" takes the "i" and the pattern's
// own "i" then meets "n".
TEST(AccessCheck, GlobMatchesWholeTexts) {
  struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},     {"main", "main2", false}, {"*", "", true},
      {"*", "anything", true},    {"m*n", "main", true},    {"m*n", "mains", false},
      {"m?in", "main", true},     {"m?in", "min", false},   {"*-*", "a-b-c", true},
      {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYc Z", false}, {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(AccessCheck, OwnOriginIsTheOriginFollowedByAPathQueryOrFragment) {
  const char* origin = "plovex://localhost";
  EXPECT_TRUE(is_own_origin("plovex://localhost", origin));
  EXPECT_TRUE(is_own_origin("plovex://localhost/studio?x=1", origin));
  EXPECT_TRUE(is_own_origin("plovex://localhost#top", origin));
  EXPECT_FALSE(is_own_origin("plovex://localhost.evil.example/", origin));
  EXPECT_FALSE(is_own_origin("plovex://localhost:8000/", origin));
  EXPECT_FALSE(is_own_origin("http://localhost/", origin));
  EXPECT_FALSE(is_own_origin("", origin));
  // Every text begins with an empty string, so an empty origin has to be refused explicitly or any
  // page would count as the application's own.
  EXPECT_FALSE(is_own_origin("plovex://localhost/", ""));
}

TEST(ChannelMessage, ReadsCommandArgumentsAndTheSecret) {
  auto m = parse_channel_message(R"({"token":"s3cret","cmd":"greet","args":{"name":"Ada"}})", "s3cret");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->command, "greet");
  EXPECT_EQ(m->args, nlohmann::json({{"name", "Ada"}}));
  EXPECT_TRUE(m->from_bridge);

  auto no_args = parse_channel_message(R"({"token":"s3cret","cmd":"x","args":null})", "s3cret");
  ASSERT_TRUE(no_args.ok());
  // Null arguments become an empty object, so a command can look up its keys without a special
  // case.
  EXPECT_EQ(no_args->args, nlohmann::json::object());

  // A missing or wrong token does not make the message unreadable; it only clears from_bridge. The
  // rows cover no token, one character too few, one too many, a number and an empty text.
  struct {
    const char* text;
    bool from_bridge;
  } secrets[] = {
      {R"({"cmd":"x"})", false},
      {R"({"token":"s3cre","cmd":"x"})", false},
      {R"({"token":"s3cret!","cmd":"x"})", false},
      {R"({"token":7,"cmd":"x"})", false},
      {R"({"token":"","cmd":"x"})", false},
  };
  for (const auto& s : secrets) {
    auto r = parse_channel_message(s.text, "s3cret");
    ASSERT_TRUE(r.ok()) << s.text;
    EXPECT_EQ(r->from_bridge, s.from_bridge) << s.text;
  }
  // An empty secret on our side never matches, not even an empty one.
  EXPECT_FALSE(parse_channel_message(R"({"token":"","cmd":"x"})", "")->from_bridge);
}

TEST(ChannelMessage, RejectsOtherShapes) {
  // The rows include a missing or non-string command, arguments that are neither an object nor
  // null, and text cut off before its closing brace. All get the same error.
  for (const char* text : {"", "null", "[]", "\"cmd\"", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"x","args":[1]})",
                           R"({"cmd":"x","args":"a"})", R"({"cmd":"x")"}) {
    auto r = parse_channel_message(text, "t");
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), "invalid command message");
  }
}

// Arrays (or objects) nested `depth` deep around one number, as JSON text.
std::string nested(std::size_t depth, bool objects = false) {
  // Built in a loop, so great depths need no recursion here. nested(2) gives [[1]] and nested(2,
  // true) gives {"a":{"a":1}}.
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += objects ? R"({"a":)" : "[";
  text += "1";
  text.append(depth, objects ? '}' : ']');
  return text;
}

// Too much nesting is not an error of the message. Parsing puts a marker in place of the argument,
// and the refusal comes when a command reads it, so the error can name the argument and the
// command.
TEST(ChannelMessage, ArgumentsNestedDeeperThanTheRecordReaderReadsAreRefusedWhenRead) {
  struct Command {
    const char* name;     // as the page sends it
    const char* reads;    // as it names itself in its argument errors
    const char* key;      // the argument that nests
    const char* others;   // its other arguments
  };
  // Each text of other arguments ends with a comma because it is placed directly before the nested
  // one; "open" has no others and leaves it empty.
  const Command commands[] = {
      {"plugin:event|emit", "emit", "payload", R"("event":"x",)"},
      {"plugin:event|emit_to", "emit_to", "payload", R"("target":"main","event":"x",)"},
      {"plugin:event|listen", "listen", "event", R"("handler":1,)"},
      {"plugin:shell|open", "open", "path", ""},
  };
  EventBus bus;
  // Without this listener an emit would succeed but deliver nothing, and the payload could not be
  // checked at the other end.
  ASSERT_TRUE(bus.listen("main", {{"event", "x"}, {"handler", 1U}}).ok());
  // 127 is the last depth that is read and 128 the first that is refused. The large values show
  // that far deeper text gets the same orderly answer.
  for (const std::size_t depth : {1U, 127U, 128U, 129U, 5'000U, 50'000U}) {
    for (const bool objects : {false, true}) {
      for (const auto& c : commands) {
        const auto value = nested(depth, objects);
        // The arguments before the command's name, as the page's key order may have them.
        const auto text = fmt::format(R"({{"token":"t","args":{{{}"{}":{}}},"cmd":"{}"}})", c.others, c.key, value, c.name);
        SCOPED_TRACE(fmt::format("{} with {} nested {} deep", c.name, objects ? "objects" : "arrays", depth));
        auto message = parse_channel_message(text, "t");
        ASSERT_TRUE(message.ok()) << message.error();
        EXPECT_EQ(message->command, c.name);
        EXPECT_TRUE(message->from_bridge);
        const bool too_deep = depth > 127;
        EXPECT_EQ(is_too_deep_argument(message->args.at(c.key)), too_deep);
        if (!too_deep) {
          // Up to the limit the argument must arrive exactly as an ordinary parse would give it.
          EXPECT_EQ(message->args.at(c.key), nlohmann::json::parse(value));
        }
        // Read by the command, as every command reads its arguments.
        const std::string refused = fmt::format("invalid args `{}` for command `{}`: recursion limit exceeded", c.key, c.reads);
        auto read = CommandArgs(c.reads, message->args).required<nlohmann::json>(c.key);
        ASSERT_EQ(read.ok(), !too_deep);
        if (too_deep) {
          EXPECT_EQ(read.error(), refused);
        }
        // Fails at each depth, but for different reasons: a shallow value is no string, a deep one
        // exceeds the limit. The text is compared only for the deep one, which must not pass as a
        // missing optional argument.
        auto optional = CommandArgs(c.reads, message->args).optional<std::string>(c.key);
        ASSERT_FALSE(optional.ok());
        if (too_deep) {
          EXPECT_EQ(optional.error(), refused);
        }
        // Matches both emit and emit_to. The bus is handed the parsed arguments directly, to show
        // that it refuses the marker and does not deliver it as a payload.
        if (std::string_view(c.name).starts_with("plugin:event|emit")) {
          auto delivered = bus.emit(message->args, c.reads);
          ASSERT_EQ(delivered.ok(), !too_deep);
          if (too_deep) {
            EXPECT_EQ(delivered.error(), refused);
          } else {
            ASSERT_EQ(delivered->size(), 1U);
            EXPECT_EQ(delivered->front().message.at("payload"), message->args.at(c.key));
          }
        }
      }
    }
  }
  // An argument no command reads is dropped with the rest of what nests too deep, and so is
  // anything outside the arguments.
  auto outside = parse_channel_message(R"({"token":"t","cmd":"x","extra":)" + nested(5'000) + R"(,"args":{"a":1}})", "t");
  // The extra field is skipped without harming the message, and the arguments after it are still
  // read.
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ(outside->args, nlohmann::json({{"a", 1}}));
  auto deep_token = parse_channel_message(R"({"token":)" + nested(5'000) + R"(,"cmd":"x"})", "t");
  ASSERT_TRUE(deep_token.ok());
  // A token that nests too deep is treated like any other wrong token: the message is read but not
  // attributed to the bridge.
  EXPECT_FALSE(deep_token->from_bridge);
  // Arguments that are not an object are no message, however deep.
  auto deep_args = parse_channel_message(R"({"token":"t","cmd":"x","args":)" + nested(5'000) + "}", "t");
  ASSERT_FALSE(deep_args.ok());
  EXPECT_EQ(deep_args.error(), "invalid command message");
}

TEST(ChannelMessage, SecretsAreFreshAndLong) {
  auto a = new_channel_token();
  auto b = new_channel_token();
  // Checks 64 characters, all lower-case hex digits, and that two calls in a row give different
  // secrets.
  EXPECT_EQ(a.size(), 64U);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ChannelMessage, RepliesReplaceInvalidUtf8) {
  // By default nlohmann's dump throws on invalid UTF-8, which would cost the page its reply. Here
  // the byte FF becomes U+FFFD, the bytes EF BF BD. The literals are split because "b" is a hex
  // digit and would otherwise be read as part of the escape.
  EXPECT_EQ(reply_json(nlohmann::json("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(reply_json(nullptr), "null");
  // A reply written as JSON text keeps its key order.
  EXPECT_EQ(reply_json(json_text_reply(nlohmann::ordered_json{{"b", 1}, {"a", {{"d", nullptr}, {"c", "x"}}}})),
            R"({"b":1,"a":{"d":null,"c":"x"}})");
}

}  // namespace
}  // namespace plovex::shell
