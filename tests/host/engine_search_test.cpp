// Which interpreter the host would start: one beside the executable only when nobody but the
// user (or root) could have put it there or changed it. No engine is started here.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plovex/host/engine.hpp"
#include "process_support.hpp"

namespace plovex::host {
namespace {

using namespace testing;

// A link is judged by what it leads to. On Linux a link's own mode reads 0777, so link-to-mine
// could not come out true if that mode counted. An entry that leads nowhere must give false rather
// than throw.
TEST(TrustedEntry, RefusesWhatOthersMayWriteAndLinksToIt) {
  TempDir tmp;
  const fs::path mine = tmp / "mine";
  const fs::path open_file = tmp / "open-file";
  const fs::path open_dir = tmp / "open-dir";
  const fs::path sticky_dir = tmp / "sticky-dir";
  write_executable(mine, "#!/bin/sh\n");
  write_executable(open_file, "#!/bin/sh\n");
  // 0757 leaves the group without write, so the write bit for others is the one reason for
  // refusal. The mode is set after creation because fs::permissions is not narrowed by the umask.
  fs::permissions(open_file, fs::perms(0757));
  fs::create_directory(open_dir);
  fs::permissions(open_dir, fs::perms(0777));
  fs::create_directory(sticky_dir);
  // The sticky bit stops others from removing or renaming entries they do not own, but they can
  // still add new ones, so 01777 is refused like 0777.
  fs::permissions(sticky_dir, fs::perms(01777));
  fs::create_symlink(mine, tmp / "link-to-mine");
  fs::create_symlink(open_file, tmp / "link-to-open-file");
  fs::create_symlink(open_dir, tmp / "link-to-open-dir");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  // Two hops: looking one step ahead would find just another link and miss the 0757 file at the
  // end.
  fs::create_symlink(tmp / "link-to-open-file", tmp / "link-to-link-to-open-file");
  struct {
    const char* name;
    bool trusted;
  } cases[] = {
      {"mine", true},
      {"open-file", false},
      {"open-dir", false},
      {"sticky-dir", false},
      {"link-to-mine", true},
      {"link-to-open-file", false},
      {"link-to-open-dir", false},
      {"link-to-link-to-open-file", false},
      {"dangling", false},
      {"missing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_entry(tmp / c.name), c.trusted) << c.name;
}

TEST(FindInterpreter, SkipsAnEnvironmentBesideTheExecutableThatOthersMayChange) {
  TempDir tmp;
  const fs::path root = tmp / "root";
  // No "python3" on the search path to fall back on.
  const fs::path empty_bin = tmp / "empty-bin";
  fs::create_directories(empty_bin);
  ScopedEnv path("PATH", empty_bin.string());
  // The empty first member leaves out the data directory candidate. The executable's path is
  // climbed three levels, from root/lib/bin/plovex to root, and the environment is looked for
  // there.
  const EngineSearch search{fs::path(), root / "lib" / "bin" / "plovex"};
  const fs::path venv = root / ".venv";
  const fs::path interpreter = venv / "bin" / "python3";
  const fs::path elsewhere = tmp / "elsewhere" / "python3";
  struct Case {
    const char* name;
    std::function<void()> spoil;  // run after a sound environment is in place
    bool chosen;
  };
  const Case cases[] = {
      {"a sound environment", [] {}, true},
      {"environment folder others may write", [&] { fs::permissions(venv, fs::perms(0777)); }, false},
      {"bin folder others may write", [&] { fs::permissions(venv / "bin", fs::perms(0777)); }, false},
      {"interpreter others may write", [&] { fs::permissions(interpreter, fs::perms(0777)); }, false},
      {"interpreter a link to a file others may write",
       [&] {
         write_executable(elsewhere, "#!/bin/sh\n");
         fs::permissions(elsewhere, fs::perms(0757));
         // create_symlink fails when the name is taken, so the regular file has to go first.
         fs::remove(interpreter);
         fs::create_symlink(elsewhere, interpreter);
       },
       false},
      {"interpreter a link to a sound file",
       [&] {
         write_executable(elsewhere, "#!/bin/sh\n");
         fs::remove(interpreter);
         fs::create_symlink(elsewhere, interpreter);
       },
       true},
      {"bin a link to a folder others may write",
       [&] {
         const fs::path open = tmp / "open-bin";
         fs::create_directories(open);
         write_executable(open / "python3", "#!/bin/sh\n");
         // The python3 inside keeps mode 0750 from write_executable, so the folder behind the link
         // is what must cause the refusal.
         fs::permissions(open, fs::perms(0777));
         fs::remove_all(venv / "bin");
         fs::create_directory_symlink(open, venv / "bin");
       },
       false},
  };
  for (const auto& c : cases) {
    // remove_all deletes a link without following it, so what an earlier case placed outside root
    // needs the next two calls.
    fs::remove_all(root);
    fs::remove_all(tmp / "elsewhere");
    fs::remove_all(tmp / "open-bin");
    write_executable(interpreter, "#!/bin/sh\n");
    c.spoil();
    auto found = find_interpreter(search);
    if (c.chosen) {
      ASSERT_TRUE(found.has_value()) << c.name;
      // The path is reported as the candidate was spelled, even when it is a link into elsewhere.
      EXPECT_EQ(found->program, interpreter.string()) << c.name;
      EXPECT_EQ(found->folder, root) << c.name;
    } else {
      EXPECT_FALSE(found.has_value()) << c.name << ": " << (found ? found->program : "");
    }
  }
}

}  // namespace
}  // namespace plovex::host
