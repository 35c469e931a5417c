// publish_track and the account commands through the dispatcher, against the fake platform.

#include <optional>
#include <thread>
#include <vector>

#include "plovex/host/task_runtime.hpp"

#include "fake_platform.hpp"
#include "publishing_test_support.hpp"
#include "test_support.hpp"

namespace plovex::publishing {
namespace {

using namespace testing;
using plovex::testing::base64_decode;
using plovex::testing::FakePlatform;
using plovex::testing::recorded_header;

// Drives the publishing commands by name against a fake HTTP platform and checks both the answer a
// caller gets and the requests the platform recorded. The fixture ties an app to a temporary data
// directory, and a test first writes the server registry to disk and loads it, then scripts the
// platform's replies, then runs commands. Tables of cases cover arguments, encoding, failures,
// choice of server and uploads, with the platform reset between cases that inspect its log. The
// last two tests leave requests hanging to check that slow platform calls do not hold up other
// commands.
class PlatformCommands : public ::testing::Test {
 protected:
  // Registers servers on the fake platform: (id, bridge key, keycloak id, isDefault).
  void register_servers(const std::vector<std::tuple<std::string, std::string, std::string, bool>>& servers) {
    json records = json::array();
    for (const auto& [id, key, keycloak, is_default] : servers) {
      // A trailing "/" stays in the record; the client drops it.
      records.push_back(json{{"id", id}, {"name", id}, {"url", platform.base_url() + "//"}, {"bridgeKey", key},
                             {"keycloakId", keycloak}, {"isDefault", is_default}, {"healthy", true}});
    }
    // The registry goes through the file on disk, so the write has to come before the load; the
    // load is what makes the servers known to the app.
    write_text(app.servers_file(), records.dump());
    load_servers_from_disk(app);
  }

  // Returns the full path as a string, ready to be passed as a path argument of a command.
  std::string file(const std::string& name, const std::string& content) const {
    write_text(dir.path() / name, content);
    return (dir.path() / name).string();
  }

  FakePlatform platform;
  TempDir dir;
  // Built from dir's path, so dir has to be declared first. Members are destroyed in reverse
  // order, which ends the app before the directory and the platform it uses.
  App app{dir.path() / "data"};
};

TEST_F(PlatformCommands, AccountCommandsSendOneRequestAndAnswerTheRecord) {
  struct Case {
    std::string command;
    json args;
    json rule;           // the fake platform's answer
    std::string target;  // the request's target, as sent
    json expected;       // the answer
  };
  const json stats = {{"total", 5}, {"published", 3}, {"processing", 1}, {"draft", 1},
                      {"downloadable", 2}, {"withFingerprint", 4}, {"withProvenance", 0}};
  // The revenue is the largest unsigned 64-bit integer, beyond the signed range. The same object
  // serves as scripted data and as expected answer, so the summary has to come through unchanged.
  const json summary = {{"tracks", stats}, {"albums", 2}, {"artistProfiles", 1},
                        {"sales", {{"totalSales", 7}, {"totalRevenueCents", 18446744073709551615ULL}, {"totalPayoutCents", 3}}}};
  const json sales = {{"period", {{"totalSales", 1}, {"totalRevenueCents", 2}, {"totalPayoutCents", 3}, {"totalPlatformFeeCents", 4}}},
                      {"allTime", {{"totalSales", 5}, {"totalRevenueCents", 6}, {"totalPayoutCents", 7}}},
                      {"topTracks", json::array({{{"salesCount", 1}, {"revenueCents", 2}, {"payoutCents", 3}, {"title", "Hit"}}})}};
  json sales_answer = sales;
  // The scripted top track lacks these three keys, and the answer is expected to carry them as
  // null rather than leave them out.
  sales_answer["topTracks"][0].update({{"trackId", nullptr}, {"slug", nullptr}, {"artworkUrl", nullptr}});
  const json earnings = {{"totalEarnedCents", 1}, {"thisMonthCents", 2}, {"lastMonthCents", 3}, {"balanceCents", 4},
                         {"pendingPayoutCents", 5}, {"pendingPayoutCount", 6}, {"paidOutCents", 7}, {"paidOutCount", 8},
                         {"publishingFeesPaidCents", 9},
                         {"monthlyBreakdown", json::array({{{"month", "2026-11"}, {"salesCount", 1}, {"earningsCents", 2}, {"revenueCents", 3}}})}};
  // Holds three of the fifteen keys of an answered profile; the loop below adds the other twelve
  // as null. The content of socialLinks is passed on as it is.
  const json profile = {{"id", "ap1"}, {"artistName", "Ada"}, {"socialLinks", {{"x", "@ada"}}}};
  json profile_answer = profile;
  for (const char* key : {"userId", "slug", "bio", "avatarUrl", "headerImageUrl", "website", "verified", "followerCount",
                          "trackCount", "studioUserId", "createdAt", "updatedAt"}) {
    profile_answer[key] = nullptr;
  }
  const json page = {{"data", json::array()}, {"meta", {{"total", 0}, {"page", 2}, {"limit", 20}}}};
  json page_answer = page;
  // A meta object without a page count is answered with pages set to null, while a reply with no
  // meta at all, as in empty_page, gets null for the whole object.
  page_answer["meta"]["pages"] = nullptr;
  const json empty_page = {{"data", json::array()}, {"meta", nullptr}};

  const std::string catalogue = "/api/studio-bridge/catalogue";
  // Builds a rule that matches on the path without its query. The query is checked separately,
  // through the recorded target.
  const auto get = [](const std::string& path, const json& body) {
    return json{{"method", "GET"}, {"path", path}, {"json", body}};
  };
  // Null and empty arguments differ. A null limit is left out of the query, but an empty search is
  // sent as "q=", and page 0 is sent too. A null period becomes "period=all", whereas an empty one
  // stays "period=". The parameters follow a fixed order, with keycloak_id last. The two deletions
  // answer null, even when the successful reply's body is not JSON, so that body must not be
  // parsed.
  const Case cases[] = {
      {"get_catalogue", json::object(), get(catalogue, {{"data", json::array()}}), catalogue + "?keycloak_id=kc-main", empty_page},
      {"get_catalogue", json{{"page", 2}, {"limit", nullptr}}, get(catalogue, page), catalogue + "?page=2&keycloak_id=kc-main", page_answer},
      {"get_catalogue", json{{"page", 0}, {"limit", 50}, {"status", "published"}, {"search", "rock & roll"}},
       get(catalogue, {{"data", json::array()}}),
       catalogue + "?page=0&limit=50&status=published&q=rock+%26+roll&keycloak_id=kc-main", empty_page},
      {"get_catalogue", json{{"search", "café ~*"}}, get(catalogue, {{"data", json::array()}}),
       catalogue + "?q=caf%C3%A9+%7E*&keycloak_id=kc-main", empty_page},
      {"get_catalogue", json{{"search", ""}, {"status", "a&b=c"}}, get(catalogue, {{"data", json::array()}}),
       catalogue + "?status=a%26b%3Dc&q=&keycloak_id=kc-main", empty_page},
      {"get_catalog_summary", json::object(), get("/api/studio-bridge/creator/catalog", {{"data", summary}}),
       "/api/studio-bridge/creator/catalog?view=summary&keycloak_id=kc-main", summary},
      {"get_sales_summary", json{{"period", nullptr}}, get("/api/studio-bridge/creator/sales", {{"data", sales}}),
       "/api/studio-bridge/creator/sales?view=summary&period=all&keycloak_id=kc-main", sales_answer},
      {"get_sales_summary", json{{"period", ""}}, get("/api/studio-bridge/creator/sales", {{"data", sales}}),
       "/api/studio-bridge/creator/sales?view=summary&period=&keycloak_id=kc-main", sales_answer},
      {"get_sales_summary", json{{"period", "30d"}}, get("/api/studio-bridge/creator/sales", {{"data", sales}}),
       "/api/studio-bridge/creator/sales?view=summary&period=30d&keycloak_id=kc-main", sales_answer},
      {"get_earnings_summary", json::object(), get("/api/studio-bridge/creator/earnings", {{"data", earnings}}),
       "/api/studio-bridge/creator/earnings?view=summary&keycloak_id=kc-main", earnings},
      {"list_artist_profiles", json::object(), get("/api/studio-bridge/artist-profiles", {{"data", json::array({profile})}}),
       "/api/studio-bridge/artist-profiles?keycloak_id=kc-main", json::array({profile_answer})},
      {"list_artist_profiles", json::object(), get("/api/studio-bridge/artist-profiles", {{"data", json::array()}}),
       "/api/studio-bridge/artist-profiles?keycloak_id=kc-main", json::array()},
      {"unpublish_track", json{{"trackId", "a/b"}},
       json{{"method", "DELETE"}, {"path", "/api/studio-bridge/tracks/a%2Fb"}, {"status", 204}},
       "/api/studio-bridge/tracks/a%2Fb?keycloak_id=kc-main", nullptr},
      {"unpublish_track", json{{"trackId", ".."}},
       json{{"method", "DELETE"}, {"path", "/api/studio-bridge/tracks/%2E%2E"}, {"body", "not json"}},
       "/api/studio-bridge/tracks/%2E%2E?keycloak_id=kc-main", nullptr},
  };
  // The single server supplies both identities seen below: its bridge key goes into the
  // Authorization header and its keycloak id into the query.
  register_servers({{"main", "key-main", "kc-main", true}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // Has to precede the script call: it drops what the previous case left behind, so that the log
    // size of one below counts this case alone.
    platform.reset();
    platform.script(c.rule);
    const Answer a = call(app, c.command, c.args);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, c.expected);
    const json log = platform.log();
    ASSERT_EQ(log.size(), 1u);
    // Compares the raw target, which pins the encoding. In a query a space becomes "+", "&"
    // becomes "%26", "é" becomes its two UTF-8 bytes "%C3%A9", "~" becomes "%7E" and "*" stays. In
    // a path, "a/b" becomes "a%2Fb" so that it remains one segment, and ".." becomes "%2E%2E" so
    // that it is not taken as a step to the parent path.
    EXPECT_EQ(log[0].at("target"), c.target);
    EXPECT_EQ(recorded_header(log[0], "Authorization"), "Bearer key-main");
  }
  // Answers list every key of a record, in ascending order, at every depth.
  platform.reset();
  // The scripted track has three keys, with title ahead of id, so both the filling in of absent
  // keys and their order show in the answer.
  platform.script(get(catalogue, {{"data", json::array({{{"title", "T"}, {"id", "t1"}, {"sales", {{"revenueCents", 2}, {"salesCount", 1}}}}})}}));
  const json tracks = ok(app, "get_catalogue");
  ASSERT_EQ(tracks.at("data").size(), 1u);
  const json& track = tracks["data"][0];
  // Three keys came from the platform; the other 23 are added as null.
  EXPECT_EQ(track.size(), 26u);
  EXPECT_EQ(track.dump().substr(0, 40), R"({"albumId":null,"albumTitle":null,"artis)");
  EXPECT_EQ(track.at("sales").dump(), R"({"revenueCents":2,"salesCount":1})");
}

// Covers three stages at which a command can fail: reading its arguments, finding the server, and
// handling the platform's reply. The first two must end before a request is sent.
TEST_F(PlatformCommands, FailuresAreAnsweredAsTexts) {
  struct Case {
    std::string command;
    json args;
    json rule;  // null: no request may be sent
    std::string error;
  };
  // Numbers are not converted: 2.0 and "2" are both refused where an unsigned integer is expected.
  // An empty serverId is looked up like another id instead of falling back to the default, and ids
  // are case-sensitive, so "MAIN" does not find "main". A reply with no body, with text after the
  // JSON, or without its data key gives the same decoding error. For the 404, the answer combines
  // the status with the reply's error text and leaves out its code.
  const Case cases[] = {
      {"get_catalogue", json{{"page", -1}}, nullptr,
       "invalid args `page` for command `get_catalogue`: invalid value: integer `-1`, expected u64"},
      {"get_catalogue", json{{"page", 2.0}}, nullptr,
       "invalid args `page` for command `get_catalogue`: invalid type: floating point `2.0`, expected u64"},
      {"get_catalogue", json{{"limit", "2"}}, nullptr,
       "invalid args `limit` for command `get_catalogue`: invalid type: string \"2\", expected u64"},
      {"get_sales_summary", json{{"period", 7}}, nullptr,
       "invalid args `period` for command `get_sales_summary`: invalid type: integer `7`, expected a string"},
      {"unpublish_track", json{{"serverId", "main"}}, nullptr,
       "invalid args `trackId` for command `unpublish_track`: command unpublish_track missing required key trackId"},
      {"get_earnings_summary", json{{"serverId", ""}}, nullptr, "Server not found: "},
      {"list_artist_profiles", json{{"serverId", "MAIN"}}, nullptr, "Server not found: MAIN"},
      {"get_catalog_summary", json::object(), json{{"path", "/api/studio-bridge/creator/catalog"}},
       "HTTP error: error decoding response body"},
      {"get_catalog_summary", json::object(),
       json{{"path", "/api/studio-bridge/creator/catalog"}, {"body", R"({"data":{}} trailing)"}},
       "HTTP error: error decoding response body"},
      {"get_earnings_summary", json::object(), json{{"path", "/api/studio-bridge/creator/earnings"}, {"json", json::object()}},
       "HTTP error: error decoding response body"},
      {"unpublish_track", json{{"trackId", "t1"}},
       json{{"path", "/api/studio-bridge/tracks/t1"}, {"status", 404}, {"json", {{"error", "Track gone"}, {"code", "NF"}}}},
       "API error 404: Track gone"},
  };
  register_servers({{"main", "k", "kc", true}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    platform.reset();
    // A null rule leaves the platform unscripted, and the log check below then expects no request.
    if (!c.rule.is_null()) platform.script(c.rule);
    const Answer a = call(app, c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(platform.log().size(), c.rule.is_null() ? 0u : 1u);
  }
}

TEST_F(PlatformCommands, AnEmptyRegistryAnswersEveryPlatformCommandWithoutSending) {
  const std::string audio = file("a.flac", "AUDIO");
  // The upload names a file that does not exist, yet the expected error is about the server. This
  // fixes the order: the server is looked up before the audio file is opened.
  const std::pair<const char*, json> commands[] = {
      {"get_catalogue", json::object()},
      {"get_catalog_summary", json::object()},
      {"get_sales_summary", json::object()},
      {"get_earnings_summary", json::object()},
      {"list_artist_profiles", json::object()},
      {"unpublish_track", json{{"trackId", "t"}}},
      {"publish_track", json{{"metadata", {{"keycloakId", "k"}, {"title", "T"}}}, {"audioPath", "/no/such/file"}}},
  };
  // No registry file has been written at this point, so loading has to cope with its absence and
  // leave the registry empty.
  load_servers_from_disk(app);
  for (const auto& [name, args] : commands) {
    EXPECT_EQ(call(app, name, args).error, "No publishing servers configured") << name;
    json with_id = args;
    // Asking for a certain id changes the error even though the registry is empty: the answer
    // names the id instead of saying that no servers are configured.
    with_id["serverId"] = "server-1";
    EXPECT_EQ(call(app, name, with_id).error, "Server not found: server-1") << name;
  }
  EXPECT_TRUE(platform.log().empty());
}

TEST_F(PlatformCommands, TheServerIsChosenByIdElseTheDefaultElseTheFirst) {
  struct Case {
    std::vector<std::tuple<std::string, std::string, std::string, bool>> servers;
    json args;
    std::string key;
  };
  // With two defaults, b and c, the earlier one wins. An explicit id overrides the default. A null
  // id counts as absent, and with no default the first server is taken. When two records share the
  // id "d", the first is used although the second is the default.
  const Case cases[] = {
      {{{"a", "ka", "kc-a", false}, {"b", "kb", "kc-b", true}, {"c", "kc", "kc-c", true}}, json::object(), "kb"},
      {{{"a", "ka", "kc-a", false}, {"b", "kb", "kc-b", true}}, json{{"serverId", "a"}}, "ka"},
      {{{"a", "ka", "kc-a", false}, {"b", "kb", "kc-b", false}}, json{{"serverId", nullptr}}, "ka"},
      {{{"d", "first", "kc-1", false}, {"d", "second", "kc-2", true}}, json{{"serverId", "d"}}, "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump() + " -> " + c.key);
    // Each case gets its own directory and app, so servers from an earlier case cannot affect the
    // choice.
    TempDir fresh;
    App fresh_app(fresh.path());
    json records = json::array();
    for (const auto& [id, key, keycloak, is_default] : c.servers) {
      records.push_back(json{{"id", id}, {"name", id}, {"url", platform.base_url()}, {"bridgeKey", key},
                             {"keycloakId", keycloak}, {"isDefault", is_default}, {"healthy", true}});
    }
    write_text(fresh_app.servers_file(), records.dump());
    load_servers_from_disk(fresh_app);
    platform.reset();
    // The rule names neither method nor path, so it answers the request whichever server was
    // chosen.
    platform.script(json{{"json", {{"data", json::array()}}}});
    ASSERT_TRUE(call(fresh_app, "list_artist_profiles", c.args).ok);
    const json log = platform.log();
    ASSERT_EQ(log.size(), 1u);
    // The servers of a case share one URL, so the bridge key in the header is what tells them
    // apart.
    EXPECT_EQ(recorded_header(log[0], "Authorization"), "Bearer " + c.key);
  }
}

TEST_F(PlatformCommands, PublishTrackUploadsTheGivenFiles) {
  register_servers({{"main", "key-main", "kc-server", true}});
  const std::string audio = file("song.flac", "AUDIO");
  const std::string stream = file("song.m4a", "STREAM");
  const std::string art = file("cover.png", "ART");
  // The keycloak id differs on purpose from the registered server's "kc-server", so the check on
  // the form field can tell which of the two was sent.
  const json metadata = {{"keycloakId", "kc-metadata"}, {"title", "Song"}, {"bpm", 120}};
  struct Case {
    json args;
    std::vector<std::string> file_parts;
  };
  // A null streamPath is treated as an omitted one. The file parts are expected in the order
  // audio, stream, artwork.
  const Case cases[] = {
      {json{{"metadata", metadata}, {"audioPath", audio}}, {"audio_file"}},
      {json{{"metadata", metadata}, {"audioPath", audio}, {"streamPath", nullptr}, {"artworkPath", art}}, {"audio_file", "artwork"}},
      {json{{"metadata", metadata}, {"audioPath", audio}, {"streamPath", stream}, {"artworkPath", art}, {"serverId", "main"}},
       {"audio_file", "stream_file", "artwork"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    platform.reset();
    platform.script(json{{"method", "POST"}, {"path", "/api/studio-bridge/publish"},
                         {"json", {{"title", "Song"}, {"id", "p1"}, {"status", "processing"}}}});
    const Answer a = call(app, "publish_track", c.args);
    ASSERT_TRUE(a.ok) << a.error;
    // Compares the reply's text rather than parsed JSON, because the key order matters here: id
    // comes first although the platform sent title first, and the absent keys appear as null.
    EXPECT_EQ(a.text, R"({"id":"p1","title":"Song","slug":null,"status":"processing","artistName":null,"artworkUrl":null})");
    const json log = platform.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(recorded_header(log[0], "Authorization"), "Bearer key-main");
    std::vector<std::string> files;
    // Reading an absent key through operator[] yields an empty string, so a field that was never
    // sent fails the comparisons below.
    std::map<std::string, std::string> fields;
    for (const auto& part : log[0].at("multipart")) {
      // A filename marks a part as a file; the others are plain form fields, whose content the log
      // holds in base64.
      if (!part.at("filename").is_null()) files.push_back(part.at("name"));
      else fields[part.at("name")] = base64_decode(part.at("data_b64"));
    }
    EXPECT_EQ(files, c.file_parts);
    EXPECT_EQ(fields["keycloak_id"], "kc-metadata");  // the metadata's identity, not the server's
    // The metadata holds the number 120, which travels as text in the form.
    EXPECT_EQ(fields["bpm"], "120");
  }
}

TEST_F(PlatformCommands, PublishTrackRefusals) {
  register_servers({{"main", "k", "kc", true}});
  const std::string audio = file("song.flac", "AUDIO");
  const json metadata = {{"keycloakId", "k"}, {"title", "T"}};
  struct Case {
    json args;
    std::string error;  // the answer, or its beginning when it ends in "…"
  };
  // The order of checks shows in the errors. Metadata without a title is reported even though
  // audioPath is missing as well, and an unknown server is reported before a missing audio file.
  // An empty streamPath is not the same as none: it is taken as a path and fails to open.
  const Case cases[] = {
      {json{{"audioPath", audio}},
       "invalid args `metadata` for command `publish_track`: command publish_track missing required key metadata"},
      {json{{"metadata", {{"keycloakId", "k"}}}},
       "invalid args `metadata` for command `publish_track`: missing field `title`"},
      {json{{"metadata", "text"}, {"audioPath", audio}},
       "invalid args `metadata` for command `publish_track`: invalid type: string \"text\", expected struct PublishRequest"},
      {json{{"metadata", metadata}, {"audioPath", nullptr}},
       "invalid args `audioPath` for command `publish_track`: invalid type: null, expected a string"},
      {json{{"metadata", metadata}, {"audioPath", audio}, {"serverId", 5}},
       "invalid args `serverId` for command `publish_track`: invalid type: integer `5`, expected a string"},
      {json{{"metadata", metadata}, {"audioPath", "/no/such/file"}, {"serverId", ""}}, "Server not found: "},
      {json{{"metadata", metadata}, {"audioPath", audio}, {"streamPath", ""}}, "I/O error: …"},
      {json{{"metadata", metadata}, {"audioPath", (dir.path() / "missing.flac").string()}}, "I/O error: …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const Answer a = call(app, "publish_track", c.args);
    EXPECT_FALSE(a.ok);
    if (c.error.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so cutting three leaves "I/O error: " as the
      // required beginning. The rest of the message is printed on failure but not compared.
      EXPECT_TRUE(a.error.starts_with(c.error.substr(0, c.error.size() - 3))) << a.error;
    } else {
      EXPECT_EQ(a.error, c.error);
    }
  }
  // Nothing resets the platform in this test, so one check at the end covers the whole table.
  EXPECT_TRUE(platform.log().empty());
}

TEST_F(PlatformCommands, AHungRequestDelaysNoOtherCommand) {
  register_servers({{"main", "k", "kc", true}});
  // Only the catalogue path hangs; the artist profiles path on the same platform still replies,
  // which lets a second platform call finish meanwhile.
  platform.script(json{{"path", "/api/studio-bridge/catalogue"}, {"action", "hang"}});
  platform.script(json{{"path", "/api/studio-bridge/artist-profiles"}, {"json", {{"data", json::array()}}}});
  // Dispatching returns a handle without waiting for the answer, so the test can go on while the
  // request hangs.
  auto hung = host::testing::dispatch(app, "get_catalogue");
  // Wait until the hung request has reached the platform.
  ASSERT_EQ(platform.log_of(1).size(), 1u);
  EXPECT_EQ(ok(app, "list_artist_profiles"), json::array());
  EXPECT_EQ(ok(app, "list_publish_servers").size(), 1u);
  // Removing its server does not disturb the request under way.
  EXPECT_TRUE(call(app, "remove_publish_server", json{{"serverId", "main"}}).ok);
  // An empty result means the command is still running after 100 ms. Without this check, a request
  // cut short by the removal of its server could pass unnoticed.
  EXPECT_FALSE(hung.wait(std::chrono::milliseconds(100)).has_value());
  // Letting the request go gives it no usable reply, so the command ends with an HTTP error
  // instead of a catalogue.
  platform.release_hangs();
  auto answer = hung.wait(std::chrono::seconds(20));
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_TRUE(answer->error().starts_with("HTTP error: ")) << answer->error();
}

TEST_F(PlatformCommands, ASilentServerIsAnsweredWithAnHttpErrorAndLeavesWorkersToLocalCommands) {
  register_servers({{"main", "k", "kc", true}});
  // Stands in for the local engine, so that get_backend_status has something to reach that is
  // independent of the silent platform.
  host::testing::FakeEngine engine;
  ASSERT_TRUE(call(app, "set_backend_url", json{{"url", engine.url()}}).ok);
  // As many silent platform calls as there are workers.
  platform.script(json{{"path", "/api/studio-bridge/creator/catalog"}, {"action", "hang"},
                       {"times", static_cast<int>(host::kMaxWorkers)}});
  // Taken before the first dispatch, so the time measured later includes the full exchange limit
  // of the calls.
  const auto started = std::chrono::steady_clock::now();
  std::vector<host::testing::Call> hung;
  for (std::size_t i = 0; i < host::kMaxWorkers; ++i) hung.push_back(host::testing::dispatch(app, "get_catalog_summary"));
  // More calls are dispatched than may run at once against the platform. The log stops at
  // kMaxRemoteWorkers; the remaining calls wait in their lane and leave workers free for local
  // commands.
  ASSERT_TRUE(host::testing::eventually([&] { return platform.log().size() == host::kMaxRemoteWorkers; }));

  // The commands that answer from the registry or the local engine still find a worker, and
  // the engine's status comes within its own time limit; the inline commands answer at once.
  auto status = host::testing::dispatch(app, "get_backend_status").wait(std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value()) << "get_backend_status waited behind the platform calls";
  ASSERT_TRUE(status->ok()) << status->error();
  EXPECT_EQ(json::parse(shell::reply_json(status->value())).at("status"), "connected");
  for (const auto& [name, args] : {std::pair{"list_publish_servers", json::object()},
                                   std::pair{"add_publish_server", add_args("B", "http://127.0.0.1:9")},
                                   std::pair{"ping_backend", json::object()}}) {
    auto answered = host::testing::dispatch(app, name, args).wait(std::chrono::seconds(5));
    ASSERT_TRUE(answered.has_value()) << name << " waited behind the platform calls";
    EXPECT_TRUE(answered->ok()) << name << ": " << answered->error();
  }
  // A zero wait succeeds only if the answer is already there when dispatch returns, which is how
  // an inline command differs from one handed to a worker.
  EXPECT_TRUE(host::testing::dispatch(app, "greet", json{{"name", "Ada"}}).wait(std::chrono::milliseconds(0)).has_value());
  // Checked again after the local commands, to show that the waiting platform calls did not slip
  // onto the free workers in the meantime.
  EXPECT_EQ(platform.log().size(), host::kMaxRemoteWorkers) << "more platform calls ran than their bound";
  EXPECT_LE(host::command_workers().workers(), host::kMaxWorkers);

  // The calls under way end at the exchange's time limit; the ones that waited for their lane
  // then reach the platform (and are let go).
  const std::string expected = "HTTP error: error sending request for url (" + platform.base_url() +
                               "/api/studio-bridge/creator/catalog?view=summary&keycloak_id=kc)";
  // The calls dispatched first are the ones under way, so the first kMaxRemoteWorkers handles are
  // those that run into the time limit.
  for (std::size_t i = 0; i < host::kMaxRemoteWorkers; ++i) {
    auto answer = hung[i].wait(std::chrono::seconds(60));
    ASSERT_TRUE(answer.has_value()) << "a request to a silent server has no time limit";
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), expected);
  }
  // Guards against the calls failing early for another reason: at least one whole exchange limit
  // must have passed.
  EXPECT_GE(std::chrono::steady_clock::now() - started, online::RequestLimits{}.exchange);
  for (std::size_t i = host::kMaxRemoteWorkers; i < hung.size(); ++i) {
    std::optional<shell::CommandResult> answer;
    for (int tries = 0; tries < 600 && !answer; ++tries) {
      // The moment at which a waiting call reaches the platform is not known, so the release is
      // repeated before each 100 ms wait. With 600 tries, a call gets about a minute.
      platform.release_hangs();
      answer = hung[i].wait(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(answer.has_value()) << "a platform call that waited for its lane never ran";
  }
  // Each dispatched call has reached the platform exactly once by now: none was dropped while
  // waiting and none was sent again after its timeout.
  EXPECT_EQ(platform.log().size(), host::kMaxWorkers);
}

}  // namespace
}  // namespace plovex::publishing
