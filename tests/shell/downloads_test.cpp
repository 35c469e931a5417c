// Where downloads are saved: plain file names only, never over an existing file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace plovex::shell
