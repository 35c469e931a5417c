// The file table built into the executable: every file of the interface build comes back
// byte for byte, and nothing but an exact key is found.

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "plovex/interface/assets.hpp"
#include "plovex/shell/asset_resolver.hpp"

namespace {

namespace fs = std::filesystem;
using plovex::interface::InterfaceAssets;

// Compares the table compiled into the executable with the build directory it was made from, read
// from disk while the tests run. The directory becomes a map from key to bytes, and the table is
// asked for the same keys by entry, by decoded content and by script digest. One test puts the
// asset resolver on top of the table, and the last two feed damaged streams to the brotli decoder.
// The directory named by PLOVEX_INTERFACE_BUILD_DIR must therefore hold the same build as the
// executable.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> interface_build() {
  std::map<std::string, std::string> files;
  const fs::path root = PLOVEX_INTERFACE_BUILD_DIR;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // The key is the path below the root with "/" in front, and generic_string() keeps "/" as
    // separator: <root>/_app/version.json becomes "/_app/version.json". Directories get no key.
    if (e.is_regular_file()) files["/" + fs::relative(e.path(), root).generic_string()] = read_file(e.path());
  }
  return files;
}

TEST(InterfaceTable, HoldsEveryFileOfTheBuildByteForByte) {
  const auto& assets = InterfaceAssets::embedded();
  const auto files = interface_build();
  // An empty build would let the loop below pass without checking anything.
  ASSERT_FALSE(files.empty());
  ASSERT_TRUE(files.count("/index.html"));
  // Equal counts, together with every build key being found below, prove that the table holds no
  // extra and no repeated entries.
  EXPECT_EQ(assets.entries().size(), files.size());
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    const auto got = assets.get(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, bytes);
    const auto* entry = assets.find(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, bytes.size());
    // Small files may grow when compressed and PNG data is compressed already, so only larger
    // files of other kinds must shrink.
    if (bytes.size() > 1024 && !key.ends_with(".png")) {
      EXPECT_LT(entry->compressed_size, bytes.size());  // stored compressed
    }
  }
}

TEST(InterfaceTable, FindsOnlyExactKeys) {
  const auto& assets = InterfaceAssets::embedded();
  std::set<std::string> keys;
  for (const auto& e : assets.entries()) keys.insert(std::string(e.key));
  for (const auto& key : keys) {
    std::string upper = key;
    // toupper is undefined for negative values, which a plain char above 0x7F may have; hence the
    // cast to unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string near_misses[] = {
        upper,
        key + "/",
        key.substr(1),                 // no leading "/"
        "/" + key,                     // doubled "/"
        "/x/.." + key,                 // ".." is not resolved
        "/." + key,
        key.substr(0, key.size() - 1),
        key + '\0',
    };
    for (const auto& miss : near_misses) {
      if (keys.count(miss)) continue;  // a near miss that happens to be another file
      SCOPED_TRACE(miss);
      EXPECT_EQ(assets.find(miss), nullptr);
      EXPECT_FALSE(assets.get(miss).has_value());
    }
  }
  // The table does not map "/" to the index page; that step belongs to the resolver.
  EXPECT_EQ(assets.find(""), nullptr);
  EXPECT_EQ(assets.find("/"), nullptr);
}

// Builds a Content-Security-Policy hash source, single quotes included. The 32 digest bytes become
// 44 base64 characters plus a NUL, which fits the 64-byte buffer; the returned length leaves the
// NUL out.
std::string csp_sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

TEST(InterfaceTable, CarriesTheDigestOfEveryScriptAndOnlyOfScripts) {
  const auto& assets = InterfaceAssets::embedded();
  for (const auto& [key, bytes] : interface_build()) {
    SCOPED_TRACE(key);
    const bool script = key.ends_with(".js");
    // Keys that do not end in ".js" must answer an empty string.
    EXPECT_EQ(assets.script_digest(key), script ? csp_sha256(bytes) : "");
  }
}

TEST(InterfaceTable, ServesTheRealBuildThroughTheResolver) {
  const auto& assets = InterfaceAssets::embedded();
  const plovex::shell::AssetResolver resolver("plovex://localhost",
                                              [&](std::string_view key) { return assets.get(key); });
  const auto index = assets.get("/index.html");
  ASSERT_TRUE(index.has_value());
  const auto root = resolver.resolve("plovex://localhost/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, *index);
  EXPECT_EQ(root.mime_type, "text/html");
  // "%5F" decodes to "_" and the query is dropped, so this finds "/_app/version.json". The version
  // text below is that of the build and changes with it.
  const auto version = resolver.resolve("plovex://localhost/%5Fapp/version.json?t=1");
  EXPECT_EQ(version.mime_type, "application/json");
  EXPECT_EQ(version.body, R"({"version":"1783495027922"})");
  const auto favicon = resolver.resolve("plovex://localhost/favicon.png");
  EXPECT_EQ(favicon.status, 200);
  // The file exists but is empty. The resolver must serve it as found and not fall back to the
  // index page.
  EXPECT_EQ(favicon.body, "");
  EXPECT_EQ(favicon.mime_type, "text/html");
  EXPECT_EQ(resolver.resolve("plovex://localhost/icon-32.png/").mime_type, "image/png");
}

TEST(BrotliDecode, RefusesBrokenStreams) {
  const auto& assets = InterfaceAssets::embedded();
  const auto* entry = assets.find("/index.html");
  ASSERT_NE(entry, nullptr);
  // Keeps the size minus one below from wrapping around and leaves a real stream to cut.
  ASSERT_GT(entry->compressed_size, 4u);
  // Truncated, and with a trailing byte after a complete stream.
  EXPECT_FALSE(plovex::interface::brotli_decode(entry->data, entry->compressed_size - 1).has_value());
  // The entry's bytes are copied because the extra byte cannot be added to the table's own data.
  std::string extended(reinterpret_cast<const char*>(entry->data), entry->compressed_size);
  extended += 'x';
  EXPECT_FALSE(plovex::interface::brotli_decode(reinterpret_cast<const unsigned char*>(extended.data()),
                                                extended.size())
                   .has_value());
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(plovex::interface::brotli_decode(garbage, sizeof garbage).has_value());
}

// The decoder's memory is reused by each thread from one file to the next: files of every size
// in turn, broken streams between them, and several threads at once all decode exactly.
TEST(BrotliDecode, DecodesAlikeWhenItsMemoryIsReused) {
  const auto& assets = InterfaceAssets::embedded();
  const auto files = interface_build();
  ASSERT_FALSE(files.empty());
  const unsigned char garbage[] = {0x1b, 0xff, 0xff, 0xff, 0xff, 0xff};
  // Counts wrong results instead of asserting, so the same lambda serves this thread and the
  // workers; -1 means a key was not in the table. The threads only read what it captures.
  auto decode_all = [&](int passes) {
    int wrong = 0;
    for (int pass = 0; pass < passes; ++pass) {
      for (const auto& [key, bytes] : files) {
        const auto* entry = assets.find(key);
        if (entry == nullptr) return -1;
        // Truncated halfway: fails after the decoder has taken memory.
        if (plovex::interface::brotli_decode(entry->data, entry->compressed_size / 2).has_value() &&
            entry->compressed_size > 8) {
          // Streams of at most 8 bytes, such as an empty file may have, are not counted even if
          // their half decodes.
          ++wrong;
        }
        if (plovex::interface::brotli_decode(garbage, sizeof garbage).has_value()) ++wrong;
        // A failed decode is an empty optional and so differs from any bytes. This comes right
        // after two broken streams, so state they left behind would show here.
        if (assets.get(key) != bytes) ++wrong;
      }
    }
    return wrong;
  };
  EXPECT_EQ(decode_all(3), 0);

  // Starting at -1 makes a thread that never stored its count fail the check.
  std::vector<int> wrong(4, -1);
  {
    // The jthreads join at the end of this block, so all four counts are written before they are
    // read. Each thread writes its own element, and the vector is not resized meanwhile.
    std::vector<std::jthread> threads;
    for (auto& w : wrong) threads.emplace_back([&w, &decode_all] { w = decode_all(2); });
  }
  for (const int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
