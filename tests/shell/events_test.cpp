// The event plugin's registry: listening, emitting to all or one window, forgetting pages.

#include <gtest/gtest.h>

#include "plovex/shell/events.hpp"

namespace plovex::shell {
namespace {

using nlohmann::json;

// Emits through the bus and reduces each delivery to its window and handler number, kept in the
// order the bus returned them, so a case can compare the whole list at once. A refused emit is
// recorded as a test failure and gives an empty list, so a case that expects an empty list still
// fails when the emit itself was refused.
std::vector<std::pair<std::string, std::uint64_t>> targets(EventBus& bus, const json& args,
                                                           std::string_view command = "emit") {
  auto deliveries = bus.emit(args, command);
  EXPECT_TRUE(deliveries.ok()) << (deliveries.ok() ? "" : deliveries.error());
  std::vector<std::pair<std::string, std::uint64_t>> out;
  if (deliveries.ok()) {
    for (const auto& d : deliveries.value()) out.emplace_back(d.window, d.handler);
  }
  return out;
}

TEST(EventBus, DeliversToTheListenersOfTheEvent) {
  EventBus bus;
  // Handler number 1 is used by both "main" and "tool": the number alone does not tell listeners
  // apart, so each comparison below pairs it with the window.
  auto a = bus.listen("main", {{"event", "track:saved"}, {"handler", 1U}});
  auto b = bus.listen("main", {{"event", "track:saved"}, {"handler", 2U}});
  auto c = bus.listen("tool", {{"event", "track:saved"}, {"handler", 1U}});
  auto other = bus.listen("main", {{"event", "other"}, {"handler", 3U}});
  ASSERT_TRUE(a.ok() && b.ok() && c.ok() && other.ok());
  EXPECT_NE(a.value(), b.value());

  auto all = bus.emit({{"event", "track:saved"}, {"payload", {{"id", 7}}}}, "emit");
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.value().size(), 3U);
  // The message carries the id that listen returned, not the handler number, and the first
  // delivery belongs to the first listener registered.
  EXPECT_EQ(all.value()[0].message, json({{"event", "track:saved"}, {"id", a.value()}, {"payload", {{"id", 7}}}}));
  // emit_to narrows the same event to one window: of the three listeners only the one in "tool" is
  // left.
  EXPECT_EQ(targets(bus, {{"event", "track:saved"}, {"target", "tool"}}, "emit_to"),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"tool", 1}}));

  ASSERT_TRUE(bus.unlisten({{"event", "track:saved"}, {"eventId", b.value()}}).ok());
  // An id given with another event name removes nothing.
  ASSERT_TRUE(bus.unlisten({{"event", "other"}, {"eventId", a.value()}}).ok());
  // Only b is gone. The mismatched unlisten before this answered ok, yet a is still delivered to
  // as handler 1 of "main".
  EXPECT_EQ(targets(bus, {{"event", "track:saved"}}),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"main", 1}, {"tool", 1}}));

  // Drops the window's listeners under all event names: handler 1 of "track:saved" and handler 3
  // of "other". The two checks below cover one event each.
  bus.forget_window("main");
  EXPECT_EQ(targets(bus, {{"event", "track:saved"}}), (std::vector<std::pair<std::string, std::uint64_t>>{{"tool", 1}}));
  EXPECT_TRUE(targets(bus, {{"event", "other"}}).empty());
  EXPECT_EQ(bus.emit({{"event", "nobody"}}, "emit").value().size(), 0U);
}

TEST(EventBus, RefusesBadNamesAndArguments) {
  EventBus bus;
  struct {
    json args;
    std::string error;
  } cases[] = {
      {{{"event", "has space"}, {"handler", 1U}}, "invalid event name \"has space\": only letters, digits, -, /, : and _"},
      {{{"event", ""}, {"handler", 1U}}, "invalid event name \"\": only letters, digits, -, /, : and _"},
      {{{"handler", 1U}}, "invalid args `event` for command `listen`: command listen missing required key event"},
      {{{"event", "ok"}}, "invalid args `handler` for command `listen`: command listen missing required key handler"},
      {{{"event", "ok"}, {"handler", "1"}}, "invalid args `handler` for command `listen`: invalid type: string \"1\", expected u64"},
  };
  for (const auto& c : cases) {
    auto r = bus.listen("main", c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // Nobody listens to "x", yet the missing target is still an error: the arguments are checked
  // whether or not there is anyone to deliver to.
  auto no_target = bus.emit({{"event", "x"}}, "emit_to");
  ASSERT_FALSE(no_target.ok());
  EXPECT_EQ(no_target.error(), "invalid args `target` for command `emit_to`: command emit_to missing required key target");
  for (const char* good : {"a", "track:saved", "a/b-c_d", "X9"}) EXPECT_TRUE(is_valid_event_name(good)) << good;
  // The letter outside ASCII is refused although it is a letter, and "a\n" shows that a line break
  // at the very end counts too.
  for (const char* bad : {"", "a b", "a.b", "ä", "a\n"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

TEST(EventBus, DeliversAnyPayloadAndNullForNone) {
  // The payload is read like every argument, but any JSON value is one: absent and null are
  // both delivered as null, everything else as it came.
  EventBus bus;
  // With a single listener each emit gives exactly one delivery, which is why the loop can look at
  // element 0 alone.
  ASSERT_TRUE(bus.listen("main", {{"event", "e"}, {"handler", 1U}}).ok());
  struct {
    json args;
    json payload;
  } cases[] = {
      {{{"event", "e"}}, nullptr},
      {{{"event", "e"}, {"payload", nullptr}}, nullptr},
      {{{"event", "e"}, {"payload", 0}}, 0},
      {{{"event", "e"}, {"payload", ""}}, ""},
      {{{"event", "e"}, {"payload", json::array({1, "two"})}}, json::array({1, "two"})},
      {{{"event", "e"}, {"payload", {{"nested", {{"deep", true}}}}}}, {{"nested", {{"deep", true}}}}},
  };
  for (const auto& c : cases) {
    auto delivered = bus.emit(c.args, "emit");
    ASSERT_TRUE(delivered.ok()) << c.args.dump();
    ASSERT_EQ(delivered.value().size(), 1U);
    // at() throws when the key is absent, so a payload that was not given has to appear in the
    // message as null and may not be left out.
    EXPECT_EQ(delivered.value()[0].message.at("payload"), c.payload) << c.args.dump();
  }
}

}  // namespace
}  // namespace plovex::shell
