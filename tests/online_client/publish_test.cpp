/*
 * Drives the publish call of the online client against a local fake server and compares the bytes
 * that arrive with a form built by hand. A test writes its files into a temporary directory,
 * scripts the server's answer, publishes, then reads the request back from the server's log. Each
 * test gets its own server process and directory from the fixture, so logs and rules do not carry
 * over from one test to the next. The helpers that build parts must follow the client's wire
 * format byte for byte, since whole bodies are compared. The last test measures memory instead of
 * content.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fake_platform.hpp"
#include "plovex/online/client.hpp"
#include "temp_dir.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plovex::online::ApiError;
using plovex::online::PlovexOnlineClient;
using plovex::online::PublishFiles;
using plovex::online::PublishRequest;
using plovex::testing::base64_decode;
using plovex::testing::FakePlatform;
using plovex::testing::recorded_header;

class PublishTest : public ::testing::Test {
 protected:
  // Gives every test a success answer to start from. Its extra member `unknown` holds an array, so
  // a test that reads this answer also shows that the client skips members it does not know.
  void SetUp() override {
    platform.script({{"method", "POST"}, {"path", "/api/studio-bridge/publish"}, {"times", -1},
                     {"json", {{"id", "p1"}, {"title", "Song"}, {"unknown", {1, 2}}}}});
  }

  // Returns the path as text for PublishFiles. Binary mode keeps bytes such as \r\n as given, and
  // the temporary stream is closed at the end of its statement, so the content is on disk before
  // the path is used. A name like "sub/art" needs its directory to exist already, because ofstream
  // creates none.
  std::string file(const std::string& name, const std::string& content) const {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Passing nullopt gives a client without a bridge key, for the configuration error case. The id
  // "server-user" set here differs from the "kc-1" of the request on purpose: the expected bodies
  // hold "kc-1", so they show that the form carries the id of the request.
  [[nodiscard]] PlovexOnlineClient client(std::optional<std::string> key = "key-1") const {
    PlovexOnlineClient c = PlovexOnlineClient(platform.base_url()).with_keycloak_id("server-user");
    if (key) return std::move(c).with_bridge_key(*key);
    return c;
  }

  // The one recorded publish request, or null when none was sent.
  [[nodiscard]] json sent() const {
    // The count check is an EXPECT because gtest's ASSERT macros only work in functions returning
    // void. Callers therefore assert that the publish succeeded before they index into the entry.
    const json log = platform.log();
    EXPECT_LE(log.size(), 1U);
    return log.empty() ? json() : log[0];
  }

  // gtest builds a new fixture object for each test, which starts a new server process with an
  // empty log.
  FakePlatform platform;
  plovex::test_support::TempDir tmp{"plovex-publish"};
  // Initialised from `tmp`, so it has to stay declared after it: members are initialised in
  // declaration order.
  fs::path dir = tmp.path();
};

// Sets only the two text fields that a publish needs. The other fields stay unset and give no part
// at all, so with the audio file the form has exactly three parts.
PublishRequest minimal() {
  PublishRequest request;
  request.keycloak_id = "kc-1";
  request.title = "Song";
  return request;
}

// The expected body can only be built once the boundary of the request is known, so it is taken
// from the recorded header. A header shorter than the prefix also makes substr throw, which ends
// the test.
std::string boundary_of(const json& entry) {
  const std::string type = recorded_header(entry, "Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_TRUE(type.starts_with(prefix)) << type;
  return type.substr(prefix.size());
}

// Builds the exact bytes of a file part, from its opening delimiter to the line break after the
// data. That last \r\n belongs to the delimiter that follows, not to the file, so nothing may be
// added between two parts.
std::string file_part(const std::string& boundary, const std::string& name, const std::string& file_name,
                      const std::string& type, const std::string& data) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file_name +
         "\"\r\nContent-Type: " + type + "\r\n\r\n" + data + "\r\n";
}

// Unlike a file part, a text part has no file name and no Content-Type line.
std::string text_part(const std::string& boundary, const std::string& name, const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

TEST_F(PublishTest, MinimalPublishSendsExactlyThreeParts) {
  // The length 10 is given because the content holds a NUL byte, at which a plain C string would
  // end. The closing "\r\n--" looks like the start of a delimiter, so a client that treats file
  // data as text or cuts it there fails here.
  const std::string audio = file("take.flac", std::string("fLaC\0\x01\r\n--", 10));
  const auto result = client().publish_track(minimal(), PublishFiles{.audio_path = audio});
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result.value().id, "p1");
  EXPECT_EQ(result.value().title, "Song");
  // The answer is written with all six keys in declaration order, and those the server left out
  // become null.
  EXPECT_EQ(plovex::online::to_json_text(result.value()),
            R"({"id":"p1","title":"Song","slug":null,"status":null,"artistName":null,"artworkUrl":null})");

  const json entry = sent();
  EXPECT_EQ(entry["method"], "POST");
  EXPECT_EQ(entry["target"], "/api/studio-bridge/publish");
  EXPECT_EQ(recorded_header(entry, "Authorization"), "Bearer key-1");
  EXPECT_EQ(recorded_header(entry, "User-Agent"), "plovex-platform/0.1");
  const std::string b = boundary_of(entry);
  // The log is JSON, which cannot hold raw bytes, so the body is stored as base64.
  const std::string body = base64_decode(entry["body_b64"]);
  EXPECT_EQ(body, file_part(b, "audio_file", "take.flac", "audio/flac", std::string("fLaC\0\x01\r\n--", 10)) +
                      text_part(b, "keycloak_id", "kc-1") + text_part(b, "title", "Song") + "--" + b + "--\r\n");
  // The announced length has to match the bytes received, so the client must count delimiters and
  // part headers as well as the file's size.
  EXPECT_EQ(recorded_header(entry, "Content-Length"), std::to_string(body.size()));
}

TEST_F(PublishTest, FullPublishSendsThirtyOnePartsInOrder) {
  PublishRequest m = minimal();
  m.genre = "Lo-fi";
  // An empty string is a set value: it gives a part with an empty body, where an unset field gives
  // no part.
  m.subgenre = "";
  m.mood = "calm";
  m.bpm = 120.0;
  m.musical_key = "A minor";
  // This sum is 0.30000000000000004 as a double. The form must carry all of its digits, while
  // 120.0 for bpm is written as "120" with no fraction.
  m.duration = 0.1 + 0.2;
  m.language = "en";
  m.explicit_content = false;
  m.description = "desc";
  m.backstory = "line one\nline two";
  m.backstory_visibility = "public";
  m.lyrics = "la la";
  m.synced_lyrics = "[00:01] la";
  m.tags = "a, b";
  m.energy = 0.75;
  m.credits = "{\"x\":1}";
  m.album = "LP";
  m.artist = "Me";
  m.artist_profile_id = "ap1";
  m.studio_track_id = "st1";
  m.parent_track_id = "pt1";
  m.fingerprint = "fp";
  m.generation_params = "{}";
  m.scheduled_at = "2026-12-24T00:00:00Z";
  // The extensions differ from the expected types on purpose: "a.wav" goes out as audio/flac and
  // "cover.jpg" as image/png, so the type depends on the part and not on the file name.
  const PublishFiles files{
      .audio_path = file("a.wav", "AUDIO"),
      .stream_path = file("s.m4a", "STREAM"),
      .stream_low_path = file("low.m4a", "LOW"),
      .artwork_path = file("cover.jpg", "ART"),
      .album_artwork_path = file("album.png", "ALBUM"),
  };
  const auto result = client().publish_track(m, files);
  ASSERT_TRUE(result.ok()) << result.error().display();

  const json entry = sent();
  const std::string b = boundary_of(entry);
  std::string expected = file_part(b, "audio_file", "a.wav", "audio/flac", "AUDIO") +
                         file_part(b, "stream_file", "s.m4a", "audio/mp4", "STREAM") +
                         file_part(b, "stream_file_low", "low.m4a", "audio/mp4", "LOW") +
                         file_part(b, "artwork", "cover.jpg", "image/png", "ART") +
                         file_part(b, "album_artwork", "album.png", "image/png", "ALBUM");
  // A vector of pairs, not a map, because the order counts: these 26 text parts follow the 5 file
  // parts in exactly this sequence, which gives the 31 of the last check.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"keycloak_id", "kc-1"}, {"title", "Song"}, {"genre", "Lo-fi"}, {"subgenre", ""}, {"mood", "calm"},
      {"bpm", "120"}, {"musical_key", "A minor"}, {"duration", "0.30000000000000004"}, {"language", "en"},
      {"explicit", "false"}, {"description", "desc"}, {"backstory", "line one\nline two"},
      {"backstory_visibility", "public"}, {"lyrics", "la la"}, {"synced_lyrics", "[00:01] la"}, {"tags", "a, b"},
      {"energy", "0.75"}, {"credits", "{\"x\":1}"}, {"album", "LP"}, {"artist", "Me"},
      {"artist_profile_id", "ap1"}, {"studio_track_id", "st1"}, {"parent_track_id", "pt1"},
      {"fingerprint", "fp"}, {"generation_params", "{}"}, {"scheduled_at", "2026-12-24T00:00:00Z"},
  };
  for (const auto& [name, value] : fields) expected += text_part(b, name, value);
  expected += "--" + b + "--\r\n";
  EXPECT_EQ(base64_decode(entry["body_b64"]), expected);
  EXPECT_EQ(entry["multipart"].size(), 31U);
}

TEST_F(PublishTest, FileNamesFallBackToTheDefaults) {
  // The byte 0xFF cannot occur in UTF-8, so this name cannot be sent as text. The part gets the
  // default name "audio.flac", while the content is still read through the real path.
  const std::string odd = file("bad-\xFF-name.flac", "X");
  fs::create_directory(dir / "sub");
  const auto result = client().publish_track(minimal(), PublishFiles{.audio_path = odd, .artwork_path = file("sub/art", "Y")});
  ASSERT_TRUE(result.ok()) << result.error().display();
  const json parts = sent()["multipart"];
  ASSERT_EQ(parts.size(), 4U);
  EXPECT_EQ(parts[0]["filename"], "audio.flac");
  EXPECT_EQ(base64_decode(parts[0]["data_b64"]), "X");
  EXPECT_EQ(parts[1]["name"], "artwork");
  EXPECT_EQ(parts[1]["filename"], "art") << "the directory part is never sent";
  EXPECT_EQ(parts[1]["content_type"], "image/png");
}

TEST_F(PublishTest, FilesThatCannotBeReadStopEverything) {
  const std::string audio = file("a.flac", "A");
  const std::string missing = (dir / "missing.png").string();
  const std::string fifo = (dir / "pipe").string();
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
  // client must refuse it without waiting, or the test hangs; /dev/zero in the table would
  // likewise never reach its end.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    PublishFiles files;
    std::optional<std::string> key;
    std::string error;
  };
  // An empty path for an optional file counts as a file that is missing, not as one left out. A
  // bad second file also stops the publish when the audio file is fine.
  const std::vector<Case> cases = {
      {{.audio_path = missing}, "k", "I/O error: No such file or directory (os error 2)"},
      {{.audio_path = ""}, "k", "I/O error: No such file or directory (os error 2)"},
      {{.audio_path = dir.string()}, "k", "I/O error: Is a directory (os error 21)"},
      {{.audio_path = fifo}, "k", "I/O error: not a regular file"},
      {{.audio_path = "/dev/zero"}, "k", "I/O error: not a regular file"},
      {{.audio_path = audio, .artwork_path = missing}, "k", "I/O error: No such file or directory (os error 2)"},
      {{.audio_path = audio, .stream_path = ""}, "k", "I/O error: No such file or directory (os error 2)"},
      // Files are read before the key is looked at.
      {{.audio_path = missing}, std::nullopt, "I/O error: No such file or directory (os error 2)"},
      {{.audio_path = audio}, std::nullopt, "Configuration error: bridge_key not set"},
  };
  for (const auto& c : cases) {
    const auto result = client(c.key).publish_track(minimal(), c.files);
    ASSERT_FALSE(result.ok()) << c.error;
    EXPECT_EQ(result.error().display(), c.error);
  }
  // Checked once after the loop, so it covers all cases: the files are opened and the key is
  // looked up before the client contacts the server.
  EXPECT_TRUE(platform.log().empty()) << "nothing may be sent";
}

TEST_F(PublishTest, AnswersOfThePlatform) {
  const std::string audio = file("a.flac", "A");
  struct Case {
    json rule;
    std::string outcome;
  };
  // The bare array ["p3","T3"] is read by position, with the rest null. An empty body fails even
  // with status 201, and a syntax error, a missing title and a slug of the wrong type all end in
  // the same decoding error.
  const std::vector<Case> cases = {
      {{{"json", {{"id", "p2"}, {"title", "T"}, {"slug", "t"}, {"status", "live"}}}},
       R"({"id":"p2","title":"T","slug":"t","status":"live","artistName":null,"artworkUrl":null})"},
      {{{"json", {"p3", "T3"}}}, R"({"id":"p3","title":"T3","slug":null,"status":null,"artistName":null,"artworkUrl":null})"},
      {{{"status", 201}, {"body", ""}}, "HTTP error: error decoding response body"},
      {{{"body", "<html>"}}, "HTTP error: error decoding response body"},
      {{{"json", {{"id", "p4"}}}}, "HTTP error: error decoding response body"},
      {{{"json", {{"id", "p4"}, {"title", "T"}, {"slug", 5}}}}, "HTTP error: error decoding response body"},
      {{{"status", 409}, {"json", {{"error", "exists"}, {"code", "DUP"}}}}, "API error 409: exists"},
  };
  for (const auto& c : cases) {
    // script() appends, so the rule from SetUp and that of the previous case are cleared first;
    // they match the same path.
    platform.reset();
    json rule = c.rule;
    rule["path"] = "/api/studio-bridge/publish";
    platform.script(rule);
    const auto result = client().publish_track(minimal(), PublishFiles{.audio_path = audio});
    const std::string outcome = result.ok() ? plovex::online::to_json_text(result.value()) : result.error().display();
    EXPECT_EQ(outcome, c.outcome) << rule.dump();
    // Only the 409 case yields an API error, so its status and code can be fixed here.
    if (!result.ok() && result.error().kind() == ApiError::Kind::Api) {
      EXPECT_EQ(result.error().status(), 409);
      EXPECT_EQ(result.error().code(), std::optional<std::string>("DUP"));
    }
  }
}

}  // namespace

namespace {

// Linux gives ru_maxrss in KiB. It is the highest value the process has reached and never falls,
// so only growth beyond earlier peaks shows up. RUSAGE_SELF leaves out the child process that
// receives the upload.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A large master is streamed from its file, not held in memory (once or twice) while it is sent.
TEST_F(PublishTest, FilesAreStreamedNotHeldInMemory) {
  // 96 MiB is twice the allowed growth of 48 MiB, so even one full copy of the file in memory
  // breaks the limit.
  constexpr off_t kSize = off_t{96} << 20;
  const std::string audio = (dir / "master.flac").string();
  {
    // Creates an empty file and closes it, since truncate needs an existing path to extend.
    std::ofstream out(audio, std::ios::binary);
  }
  ASSERT_EQ(truncate(audio.c_str(), kSize), 0);  // sparse: costs no disk
  const long before = peak_rss_kib();
  const auto result = client().publish_track(minimal(), {.audio_path = audio});
  ASSERT_TRUE(result.ok()) << result.error().display();
  // The server's log is not read in this test: its entries hold the body in base64, and 96 MiB
  // would come back into this process as 128 MiB.
  const long grown_mib = (peak_rss_kib() - before) / 1024;
  EXPECT_LT(grown_mib, 48) << "the upload grew the process by " << grown_mib << " MiB";
}

}  // namespace
