// Where downloads are saved: plain file names only, never over an existing file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plovex/shell/downloads.hpp"

namespace plovex::shell {
namespace {

namespace fs = std::filesystem;

TEST(Downloads, KeepOnlyAPlainFileName) {
  struct {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"song.wav", "song.wav"},          {"../../.bashrc", ".bashrc"},     {"/etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},          {"..", "download"},               {"", "download"},
      {"dir/", "download"},              {" name. ", "name"},              {"tab\there\n.txt", "tabhere.txt"},
      {"Ünïcødé – track.flac", "Ünïcødé – track.flac"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.name) << c.suggested;
}

TEST(Downloads, NeverReplaceAnExistingFile) {
  std::string templ = (fs::temp_directory_path() / "plovex-dl-XXXXXX").string();
  const fs::path dir = mkdtemp(templ.data());
  EXPECT_EQ(unused_destination(dir, "mix.wav"), dir / "mix.wav");
  std::ofstream(dir / "mix.wav") << "1";
  EXPECT_EQ(unused_destination(dir, "mix.wav"), dir / "mix (1).wav");
  std::ofstream(dir / "mix (1).wav") << "2";
  EXPECT_EQ(unused_destination(dir, "../mix.wav"), dir / "mix (2).wav");
  std::ofstream(dir / ".hidden") << "3";
  EXPECT_EQ(unused_destination(dir, ".hidden"), dir / ".hidden (1)");
  // A dangling link is taken too: writing through it would land somewhere else.
  fs::create_symlink(dir / "nowhere", dir / "link.txt");
  EXPECT_EQ(unused_destination(dir, "link.txt"), dir / "link (1).txt");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace plovex::shell
