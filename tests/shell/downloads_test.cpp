// Where downloads are saved: plain file names only, never over an existing file, and only
// once whole.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "plovex/shell/downloads.hpp"
#include "temp_dir.hpp"

namespace plovex::shell {
namespace {

namespace fs = std::filesystem;

TEST(Downloads, KeepOnlyAPlainFileName) {
  struct {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"song.wav", "song.wav"},          {"../../.bashrc", "bashrc"},      {"/etc/passwd", "passwd"},
      {"..hidden.txt", "hidden.txt"},    {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"a\u2066b\u2069\u200F.txt", "ab.txt"},
      {"a\\b\\c.txt", "c.txt"},          {"..", "download"},               {"", "download"},
      {"dir/", "download"},              {" name. ", "name"},              {"tab\there\n.txt", "tabhere.txt"},
      {"Ünïcødé – track.flac", "Ünïcødé – track.flac"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.name) << c.suggested;
}

TEST(Downloads, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
  struct Case {
    std::string suggested;
    std::string expected;
  };
  const std::string e_acute = "\xC3\xA9";  // two bytes
  std::string many;
  for (int i = 0; i < 200; ++i) many += e_acute;  // 400 bytes
  const Case cases[] = {
      {std::string(300, 'a') + ".flac", std::string(250, 'a') + ".flac"},
      {many + ".wav", many.substr(0, 250) + ".wav"},       // 250 bytes end on a boundary
      {"x" + many + ".wav", "x" + many.substr(0, 250) + ".wav"},  // 251 would not: cut to 250
      {std::string(255, 'b'), std::string(255, 'b')},
      {"song." + std::string(300, 'z'), "song." + std::string(250, 'z')},  // no real extension
  };
  for (const auto& c : cases) {
    const std::string name = safe_file_name(c.suggested);
    EXPECT_EQ(name, c.expected) << c.suggested.size();
    EXPECT_LE(name.size(), 255U);
  }
  const test_support::TempDir tmp("plovex-dl");
  const fs::path& dir = tmp.path();
  const std::string longest = std::string(251, 'c') + ".wav";
  std::ofstream(dir / longest) << "1";
  const auto next = unused_destination(dir, longest).filename().string();
  EXPECT_EQ(next, std::string(247, 'c') + " (1).wav");
}

TEST(Downloads, NeverReplaceAnExistingFile) {
  const test_support::TempDir tmp("plovex-dl");
  const fs::path& dir = tmp.path();
  EXPECT_EQ(unused_destination(dir, "mix.wav"), dir / "mix.wav");
  std::ofstream(dir / "mix.wav") << "1";
  EXPECT_EQ(unused_destination(dir, "mix.wav"), dir / "mix (1).wav");
  std::ofstream(dir / "mix (1).wav") << "2";
  EXPECT_EQ(unused_destination(dir, "../mix.wav"), dir / "mix (2).wav");
  std::ofstream(dir / "hidden") << "3";
  EXPECT_EQ(unused_destination(dir, ".hidden"), dir / "hidden (1)");
  // A dangling link is taken too: writing through it would land somewhere else.
  fs::create_symlink(dir / "nowhere", dir / "link.txt");
  EXPECT_EQ(unused_destination(dir, "link.txt"), dir / "link (1).txt");
}

// Every entry below `dir` (hidden ones too) as "path=content", folders as "path/".
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(entry.path(), dir).string();
    if (entry.is_directory()) {
      out.insert(rel + "/");
    } else {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      out.insert(rel + "=" + text.str());
    }
  }
  return out;
}

TEST(Downloads, AFileTakesItsNameOnlyWhenWholeAndAnUnfinishedOneLeavesNothing) {
  struct Case {
    const char* what;
    std::set<std::string> before;            // the download directory's files beforehand
    std::function<void(const fs::path& dir)> meanwhile;  // while the download is written
    bool finishes;
    std::set<std::string> after;
  };
  const auto write = [](const fs::path& file, const char* text) { std::ofstream(file) << text; };
  const Case cases[] = {
      {"finished", {}, {}, true, {"mix.wav=take 2"}},
      {"finished beside the user's earlier file", {"mix.wav"}, {}, true, {"mix.wav=earlier", "mix (1).wav=take 2"}},
      {"finished after the user took its name meanwhile", {}, [&](const fs::path& dir) { write(dir / "mix.wav", "the user's"); },
       true, {"mix.wav=the user's", "mix (1).wav=take 2"}},
      {"cancelled", {}, {}, false, {}},
      {"cancelled beside the user's earlier file", {"mix.wav"}, {}, false, {"mix.wav=earlier"}},
      {"cut, with the web view's own files beside it", {"mix.wav"},
       [&](const fs::path& dir) {
         for (const auto& e : fs::directory_iterator(dir)) {
           if (e.is_directory()) write(e.path() / "mix.wav.wkdownload", "part of take 2");
         }
       },
       false, {"mix.wav=earlier"}},
  };
  for (const auto& c : cases) {
    const test_support::TempDir tmp("plovex-dl");
    const fs::path& dir = tmp.path();
    for (const auto& name : c.before) write(dir / name, "earlier");
    auto partial = start_partial_download(dir, "../mix.wav");
    ASSERT_TRUE(partial.ok()) << c.what << ": " << partial.error();
    write(partial.value(), "take 2");
    // Written, it is not under its name yet, nor anywhere the user would take it for whole.
    EXPECT_EQ(partial->filename(), "mix.wav") << c.what;
    EXPECT_EQ(partial->parent_path().parent_path(), dir) << c.what;
    EXPECT_TRUE(partial->parent_path().filename().string().starts_with(".")) << c.what << ": not hidden";
    EXPECT_EQ(fs::status(partial->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all) << c.what;
    if (c.before.empty()) {
      EXPECT_FALSE(fs::exists(dir / "mix.wav")) << c.what;
    }
    if (c.meanwhile) c.meanwhile(dir);
    if (c.finishes) {
      auto saved = finish_partial_download(partial.value());
      ASSERT_TRUE(saved.ok()) << c.what << ": " << saved.error();
      EXPECT_EQ(saved->parent_path(), dir) << c.what;
    } else {
      discard_partial_download(partial.value());
    }
    std::set<std::string> expected;
    for (const auto& e : c.after) expected.insert(e);
    EXPECT_EQ(listing(dir), expected) << c.what;
  }
}

TEST(Downloads, OnlyAFolderOfAPartialDownloadIsEverRemoved) {
  const test_support::TempDir tmp("plovex-dl");
  const fs::path& dir = tmp.path();
  fs::create_directories(dir / "music");
  std::ofstream(dir / "music" / "mine.wav") << "1";
  discard_partial_download(dir / "music" / "mine.wav");
  EXPECT_TRUE(fs::exists(dir / "music" / "mine.wav"));
  auto saved = finish_partial_download(dir / "music" / "mine.wav");
  EXPECT_FALSE(saved.ok());
  EXPECT_TRUE(fs::exists(dir / "music" / "mine.wav"));
  // A download directory that cannot be written in gives the system's reason.
  auto none = start_partial_download(dir / "missing", "a.wav");
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find("No such file or directory"), std::string::npos) << none.error();
}

}  // namespace
}  // namespace plovex::shell
