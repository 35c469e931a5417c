// The page's file scope: patterns over XDG directories, normalisation, links; and the XDG
// user directories the scope is built from.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plovex/shell/fs_scope.hpp"
#include "plovex/shell/xdg.hpp"
#include "temp_dir.hpp"

namespace plovex::shell {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

// Makes a one-byte file together with its parent folders. The stream is a temporary, so the file
// is closed and on disk when this returns.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary directory may itself be reached through a link. Resolving it first leaves the
    // links made below as the only ones under root.
    root = fs::canonical(tmp.path());
    fs::create_directories(root / "data/app.id");
    fs::create_directories(root / "Downloads/sub");
    fs::create_directories(root / "real-music");
    fs::create_directory_symlink(root / "real-music", root / "Music");
    touch(root / "secret.txt");
    touch(root / "Downloads-evil/x.txt");
    fs::create_symlink(root / "secret.txt", root / "Downloads/leak.txt");
    // Points from inside an allowed folder back to root, so "Downloads/up/secret.txt" names the
    // same file as "secret.txt" and must be refused like it.
    fs::create_directory_symlink(root, root / "Downloads/up");
    touch(root / "real-music/song.wav");
    fs::create_symlink(root / "real-music/song.wav", root / "Downloads/song-link.wav");
  }

  FsScope page_scope() const {
    ScopeVariables vars{{"APPDATA", root / "data/app.id"}, {"DOWNLOAD", root / "Downloads"},
                        {"AUDIO", root / "Music"}, {"UNSET", fs::path{}}};
    return FsScope({"$APPDATA", "$APPDATA/**", "$DOWNLOAD", "$DOWNLOAD/**", "$AUDIO", "$AUDIO/**", "$UNSET/**",
                    "$UNKNOWN/**"},
                   {"$DOWNLOAD/private/**"}, vars);
  }

  TempDir tmp;
  fs::path root;
};

TEST_F(FsScopeTest, AllowsTheThreeDirectoriesAndWhatLiesBelowThem) {
  const auto scope = page_scope();
  struct {
    std::string path;
    bool allowed;
  } cases[] = {
      {"data/app.id", true},
      {"data/app.id/publish_servers.json", true},
      {"data/app.id/not/yet/created.txt", true},  // a path that does not exist yet
      {"Downloads", true},
      {"Downloads/", true},
      {"Downloads/sub/./../sub//x.txt", true},
      {"Music/song.wav", true},          // below a directory that is itself a link
      {"real-music/song.wav", true},     // the same file by its real path
      {"Downloads/song-link.wav", true}, // a link from one scope into another
      {"data", false},
      {"secret.txt", false},
      {"Downloads-evil/x.txt", false},        // a prefix of the text is not a parent
      {"Downloads/../secret.txt", false},     // ".." cannot leave a scope
      {"Downloads/sub/../../secret.txt", false},
      {"Downloads/leak.txt", false},          // a link that leads outside
      {"Downloads/up/secret.txt", false},     // through a linked directory
      {"Downloads/private/x.txt", false},     // denied below an allowed directory
      {"", false},
  };
  for (const auto& c : cases) {
    // The empty entry means the parent of root. Joined as it is, it would only name root itself.
    EXPECT_EQ(scope.allows(c.path.empty() ? root.parent_path() : root / c.path), c.allowed) << c.path;
  }
}

TEST_F(FsScopeTest, RefusesRelativePathsAndUnresolvedDirectories) {
  const auto scope = page_scope();
  // A relative path is refused outright, although root has a Downloads folder that is in scope:
  // the scope does not guess what the path is relative to.
  EXPECT_FALSE(scope.allows("Downloads/x.txt"));
  EXPECT_FALSE(scope.allows("/"));
  EXPECT_FALSE(scope.allows("/etc/passwd"));
  // Without any directory the scope allows nothing at all.
  FsScope empty({"$APPDATA/**", "$DOWNLOAD/**"}, {}, {{"APPDATA", ""}});
  EXPECT_FALSE(empty.allows("/"));
  EXPECT_FALSE(empty.allows("/tmp/x"));
}

TEST(NormalizePath, ResolvesDotsByText) {
  // For an absolute path a surplus ".." stops at the root: "/a/b/../../.." has three for two names
  // and gives "/". A relative path keeps it: in "a/../../b" the first cancels "a" and the second
  // stays, giving "../b".
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/./b/../c/", "/a/c"}, {"/a//b", "/a/b"}, {"/../..", "/"}, {"/a/b/../../..", "/"},
      {"a/../../b", "../b"},    {"./a", "a"},      {"", ""},        {"/", "/"},
  };
  // Paths are compared element by element, and a trailing slash counts as an empty last element,
  // so "/a/c/" in place of "/a/c" would fail.
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.in), fs::path(c.out)) << c.in;
}

TEST(UserDirs, ReadsTheLinesOfUserDirsDirs) {
  const fs::path home = "/home/ada";
  const char* text =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Fetched files\"\n"
      "  XDG_MUSIC_DIR=\"/srv/music\"  \n"
      "XDG_VIDEOS_DIR=\"$HOME\"\n"
      "XDG_PICTURES_DIR=relative/not/quoted\n"
      "XDG_TEMPLATES_DIR=\"$HOMEWORK/t\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs 2\"\n";
  EXPECT_EQ(parse_user_dirs(text, "DOWNLOAD", home), fs::path("/home/ada/Fetched files"));
  EXPECT_EQ(parse_user_dirs(text, "MUSIC", home), fs::path("/srv/music"));
  EXPECT_EQ(parse_user_dirs(text, "VIDEOS", home), home);
  // Two lines set this directory, and the later one wins.
  EXPECT_EQ(parse_user_dirs(text, "DOCUMENTS", home), fs::path("/home/ada/Docs 2"));
  EXPECT_EQ(parse_user_dirs(text, "PICTURES", home), fs::path());
  // "$HOME" is only replaced as a whole name: "$HOMEWORK/t" must not become the home path followed
  // by "WORK/t".
  EXPECT_EQ(parse_user_dirs(text, "TEMPLATES", home), fs::path());
  EXPECT_EQ(parse_user_dirs(text, "PUBLICSHARE", home), fs::path());
  // The line exists but starts with "$HOME", and without a home it has no absolute value, so the
  // answer is empty.
  EXPECT_EQ(parse_user_dirs(text, "DOWNLOAD", fs::path()), fs::path());
}

TEST(UserDirs, FollowTheEnvironmentAndFallBackBelowHome) {
  TempDir tmp;
  const auto home = tmp.path();
  // The environment belongs to the whole process, so these values outlast the test unless they are
  // unset or set again.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // The config folder does not exist yet, so these two answers come from the default names below
  // home. A name without a default gives an empty path.
  EXPECT_EQ(xdg_user_dir("DOWNLOAD"), home / "Downloads");
  EXPECT_EQ(xdg_user_dir("MUSIC"), home / "Music");
  EXPECT_EQ(xdg_user_dir("NOPE"), fs::path());
  EXPECT_EQ(xdg_data_home(), home / ".local/share");

  fs::create_directories(home / "cfg");
  std::ofstream(home / "cfg/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Audio\"\n";
  EXPECT_EQ(xdg_user_dir("MUSIC"), home / "Audio");
  auto vars = xdg_scope_variables("ai.example.app");
  EXPECT_EQ(vars["APPDATA"], home / ".local/share/ai.example.app");
  // The file now exists but has only a music line, so the fallback works entry by entry: downloads
  // keep their default while music follows the file.
  EXPECT_EQ(vars["DOWNLOAD"], home / "Downloads");
  EXPECT_EQ(vars["AUDIO"], home / "Audio");

  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(xdg_user_dir("DOWNLOAD"), fs::path());
  // XDG_DATA_HOME still holds its relative value, which is ignored, and HOME is gone, so nothing
  // absolute is left to build the path from.
  EXPECT_EQ(xdg_scope_variables("ai.example.app")["APPDATA"], fs::path());
}

// A user directory set so that it would grant the home folder (or more) is not a scope.
TEST_F(FsScopeTest, AFolderThatWouldWidenTheGrantCountsAsNotSet) {
  const fs::path home = root / "home" / "ada";
  fs::create_directories(home / ".ssh");
  fs::create_directories(home / "Music");
  // A second spelling of the parent of home. By text it is unrelated to home, so only resolving
  // the link shows that it would include it.
  fs::create_directory_symlink(root / "home", root / "home-link");
  fs::create_directories(root / "config");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  struct Case {
    std::string line;
    fs::path expected;  // empty: not a scope
  };
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", {}},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", {}},
      {"XDG_DOWNLOAD_DIR=\"/\"", {}},
      {"XDG_DOWNLOAD_DIR=\"" + (root / "home").string() + "\"", {}},
      {"XDG_DOWNLOAD_DIR=\"" + (root / "home-link").string() + "/\"", {}},
      {"XDG_DOWNLOAD_DIR=\"" + home.string() + "/./\"", {}},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", home / "Downloads"},
  };
  for (const auto& c : cases) {
    // Opening the stream truncates the file, so each case starts afresh, and the temporary closes
    // it before the variables are read. The music line stays the same, to show that one refused
    // folder does not affect the others.
    std::ofstream(root / "config" / "user-dirs.dirs") << c.line << "\nXDG_MUSIC_DIR=\"$HOME/Music\"\n";
    const auto vars = xdg_scope_variables("app.id");
    EXPECT_EQ(vars.at("DOWNLOAD"), c.expected) << c.line;
    EXPECT_EQ(vars.at("AUDIO"), home / "Music") << c.line;
    FsScope scope({"$DOWNLOAD", "$DOWNLOAD/**", "$AUDIO/**"}, {}, vars);
    EXPECT_EQ(scope.allows(home / ".ssh" / "id_ed25519"), false) << c.line;
    EXPECT_EQ(scope.allows(home / "Music" / "a.wav"), true) << c.line;
  }
  // The root folder widens the grant even when no home is known, while an empty folder grants
  // nothing and so does not.
  EXPECT_TRUE(widens_to_home("/", ""));
  EXPECT_FALSE(widens_to_home("", home));
  EXPECT_FALSE(widens_to_home(home / "Downloads", home));
  // "adam" begins with the text "ada" but is a sibling folder; the comparison goes by whole path
  // elements.
  EXPECT_FALSE(widens_to_home(root / "home" / "adam", home));
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace plovex::shell
