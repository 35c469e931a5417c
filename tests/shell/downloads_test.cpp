// Where downloads are saved: plain file names only, never over an existing file, and only
// once whole.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <optional>
#include <string>
#include <utility>

#include "plovex/shell/downloads.hpp"
#include "temp_dir.hpp"

namespace plovex::shell {
namespace {

namespace fs = std::filesystem;

// What follows the last slash or backslash is kept, then loses leading dots, control characters,
// direction marks and outer spaces and dots: "../../.bashrc" gives ".bashrc", then "bashrc". If
// nothing is left, as for "dir/", the name is "download". U+202E has to go because it turns the
// text after it around on screen: "invoice", the mark and "fdp.exe" would look like
// "invoiceexe.pdf".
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
  // The limit is 255 bytes with the extension included. ".flac" takes 5, which leaves 250 for the
  // stem. ".wav" leaves 251: two-byte characters fill 250 of them, since half a character may not
  // stay, while a leading "x" makes it 1 + 250 and fills the room exactly. A tail of 300 letters
  // is not kept as an extension, so that name is simply cut at 255, 5 + 250.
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
  // 251 + 4 bytes are already at the limit, so the 4 bytes of " (1)" must come out of the stem:
  // 247 + 4 + 4 = 255.
  const std::string longest = std::string(251, 'c') + ".wav";
  std::ofstream(dir / longest) << "1";
  const auto next = unused_destination(dir, longest).filename().string();
  EXPECT_EQ(next, std::string(247, 'c') + " (1).wav");
}

// The steps build on each other: each file written here takes the name just answered or the one
// asked for next, which pushes the next answer one number further. unused_destination only answers
// a path, so the test creates the files itself.
TEST(Downloads, NeverReplaceAnExistingFile) {
  const test_support::TempDir tmp("plovex-dl");
  const fs::path& dir = tmp.path();
  EXPECT_EQ(unused_destination(dir, "mix.wav"), dir / "mix.wav");
  std::ofstream(dir / "mix.wav") << "1";
  EXPECT_EQ(unused_destination(dir, "mix.wav"), dir / "mix (1).wav");
  std::ofstream(dir / "mix (1).wav") << "2";
  // The folder part is dropped before the search, so this asks for mix.wav, finds it and the first
  // number taken, and gets the second.
  EXPECT_EQ(unused_destination(dir, "../mix.wav"), dir / "mix (2).wav");
  std::ofstream(dir / "hidden") << "3";
  // The dot goes before the search, so the file named `hidden` is the one in the way. Without an
  // extension the number goes to the end.
  EXPECT_EQ(unused_destination(dir, ".hidden"), dir / "hidden (1)");
  // A dangling link is taken too: writing through it would land somewhere else.
  fs::create_symlink(dir / "nowhere", dir / "link.txt");
  // A check that follows links would find nothing here, as the target does not exist; the link
  // itself has to be looked at.
  EXPECT_EQ(unused_destination(dir, "link.txt"), dir / "link (1).txt");
}

// Every entry below `dir` (hidden ones too) as "path=content", folders as "path/".
std::set<std::string> listing(const fs::path& dir) {
  // A set, because the order in which a directory is walked is not defined.
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(entry.path(), dir).string();
    if (entry.is_directory()) {
      out.insert(rel + "/");
    } else {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      // An empty file gives "name=" with nothing behind it, which is how the `.kept` marker shows
      // up in the expected lists below.
      out.insert(rel + "=" + text.str());
    }
  }
  return out;
}

// Each case runs in a fresh directory: start, write, let something happen meanwhile, then finish
// or discard. The complete listing is compared at the end, so a hidden folder left behind fails
// the test just like a wrong name.
TEST(Downloads, AFileTakesItsNameOnlyWhenWholeAndAnUnfinishedOneLeavesNothing) {
  struct Case {
    const char* what;
    std::set<std::string> before;            // the download directory's files beforehand
    // Called after the download's file is written and before it is finished or discarded; an empty
    // function means that nothing happens.
    std::function<void(const fs::path& dir)> meanwhile;  // while the download is written
    bool finishes;
    std::set<std::string> after;
  };
  const auto write = [](const fs::path& file, const char* text) { std::ofstream(file) << text; };
  // In the third case the name is free at the start and taken by the end, so the final name has to
  // be settled when the file is moved, not when the download begins. The last case shows that
  // discarding takes the whole hidden folder, with files the download did not name itself.
  const Case cases[] = {
      {"finished", {}, {}, true, {"mix.wav=take 2"}},
      {"finished beside the user's earlier file", {"mix.wav"}, {}, true, {"mix.wav=earlier", "mix (1).wav=take 2"}},
      {"finished after the user took its name meanwhile", {}, [&](const fs::path& dir) { write(dir / "mix.wav", "the user's"); },
       true, {"mix.wav=the user's", "mix (1).wav=take 2"}},
      {"cancelled", {}, {}, false, {}},
      {"cancelled beside the user's earlier file", {"mix.wav"}, {}, false, {"mix.wav=earlier"}},
      {"cut, with the web view's own files beside it", {"mix.wav"},
       [&](const fs::path& dir) {
         // The hidden folder is the only directory here, so the side file lands next to the
         // unfinished download.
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
    // The path in front of the name shows that the suggested name is cleaned on this way too.
    auto partial = start_partial_download(dir, "../mix.wav");
    ASSERT_TRUE(partial.ok()) << c.what << ": " << partial.error();
    const fs::path file = partial->file;
    write(file, "take 2");
    // Written, it is not under its name yet, nor anywhere the user would take it for whole.
    EXPECT_EQ(file.filename(), "mix.wav") << c.what;
    // One level down, inside the download directory itself: the file waits in a folder of its own
    // and can keep its plain name there.
    EXPECT_EQ(file.parent_path().parent_path(), dir) << c.what;
    EXPECT_TRUE(file.parent_path().filename().string().starts_with(".")) << c.what << ": not hidden";
    // The mask leaves out the set-id and sticky bits, which a directory may inherit; what remains
    // must be full rights for the owner and none for others.
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all) << c.what;
    // Checked only when no earlier file has this name, as otherwise it exists from the start.
    if (c.before.empty()) {
      EXPECT_FALSE(fs::exists(dir / "mix.wav")) << c.what;
    }
    if (c.meanwhile) c.meanwhile(dir);
    if (c.finishes) {
      auto saved = finish_partial_download(file);
      ASSERT_TRUE(saved.ok()) << c.what << ": " << saved.error();
      EXPECT_EQ(saved->parent_path(), dir) << c.what;
    } else {
      discard_partial_download(file);
    }
    std::set<std::string> expected;
    for (const auto& e : c.after) expected.insert(e);
    EXPECT_EQ(listing(dir), expected) << c.what;
  }
}

// Both functions are given just a path, so they have to recognise the folder of a partial download
// before they touch it. Here the file lies in an ordinary folder: discarding does nothing, and
// finishing fails and leaves it in place.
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
  // The missing download directory is not created on the way; that is an error with the system's
  // own text.
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find("No such file or directory"), std::string::npos) << none.error();
}

// What one system call of the move does in a case: the real call, a failure with this errno,
// or the real call after the user's own file took the name.
struct Step {
  // 0 lets the real call run; another value is set as errno and the real call is skipped.
  int err = 0;
  // The user's file is written just before the call acts or fails, as if it had won a race.
  bool taken_first = false;
};
constexpr Step kReal{};
constexpr Step fails(int err) { return Step{err, false}; }
constexpr Step kTakenFirst{0, true};
// A failure after the user's file took the name (the reservation then finds it).
constexpr Step fails_after_taken(int err) { return Step{err, true}; }

// The system calls are wrapped so that a file system lacking one of them can be played on an
// ordinary one. The order of `calls` shows the fallbacks: rename without replacing, then a second
// link, then a plain rename over a reserved name. A taken name starts the sequence again with the
// next number.
TEST(Downloads, AWholeFileTakesAFreeNameWhateverTheFileSystemLacksAndIsNeverThrownAway) {
  struct Case {
    const char* what;
    // A step applies to every call of its name in the case, so a missing feature is still missing
    // at the second attempt; only the taking of the name happens once.
    Step renameat2, link, rename;
    const char* calls;  // the calls made, in order
    std::set<std::string> after;  // "@" stands for the download's hidden folder
    const char* error;  // empty: saved
  };
  // EINVAL, ENOSYS and EPERM from the first call lead on to the link, and EINVAL, EPERM and
  // EOPNOTSUPP from the link lead on to the reservation; EACCES and EIO end the attempt. In the
  // EEXIST row the link fails after the user's file appeared, the reservation finds the name taken
  // without a rename, and the calls start over for "mix (1).wav". A failed move leaves the folder
  // with the whole file and an empty `.kept` marker.
  const Case cases[] = {
      {"renaming without replacing", kReal, kReal, kReal, "renameat2", {"mix.wav=take 2"}, ""},
      {"the name taken meanwhile", kTakenFirst, kReal, kReal, "renameat2 renameat2",
       {"mix.wav=the user's", "mix (1).wav=take 2"}, ""},
      {"no such flag (EINVAL): a second link", fails(EINVAL), kReal, kReal, "renameat2 link", {"mix.wav=take 2"}, ""},
      {"no such call (ENOSYS), the name taken meanwhile", fails(ENOSYS), kTakenFirst, kReal,
       "renameat2 link renameat2 link", {"mix.wav=the user's", "mix (1).wav=take 2"}, ""},
      {"no links either (EINVAL, EPERM, as exFAT): a reservation", fails(EINVAL), fails(EPERM), kReal,
       "renameat2 link rename", {"mix.wav=take 2"}, ""},
      {"no links either (ENOSYS, EPERM): a reservation", fails(ENOSYS), fails(EPERM), kReal, "renameat2 link rename",
       {"mix.wav=take 2"}, ""},
      {"renaming without replacing refused (EPERM), no links (EOPNOTSUPP): a reservation", fails(EPERM),
       fails(EOPNOTSUPP), kReal, "renameat2 link rename", {"mix.wav=take 2"}, ""},
      {"no links (EINVAL from the second link): a reservation", fails(ENOSYS), fails(EINVAL), kReal,
       "renameat2 link rename", {"mix.wav=take 2"}, ""},
      {"the reserved name taken meanwhile (EEXIST): the next one", fails(EINVAL), fails_after_taken(EPERM), kReal,
       "renameat2 link renameat2 link rename", {"mix.wav=the user's", "mix (1).wav=take 2"}, ""},
      {"the move over the reservation fails: it goes, the file stays", fails(EINVAL), fails(EPERM), fails(EIO),
       "renameat2 link rename", {"@/", "@/mix.wav=take 2", "@/.kept="}, "Input/output error"},
      {"renaming refused (EACCES): the file stays", fails(EACCES), kReal, kReal, "renameat2", {"@/", "@/mix.wav=take 2", "@/.kept="},
       "Permission denied"},
      {"linking fails otherwise (EIO): the file stays", fails(EINVAL), fails(EIO), kReal, "renameat2 link",
       {"@/", "@/mix.wav=take 2", "@/.kept="}, "Input/output error"},
  };
  for (const auto& c : cases) {
    const test_support::TempDir tmp("plovex-dl");
    const fs::path& dir = tmp.path();
    auto partial = start_partial_download(dir, "mix.wav");
    ASSERT_TRUE(partial.ok()) << c.what << ": " << partial.error();
    std::ofstream(partial->file) << "take 2";
    std::string calls;
    bool taken = false;
    const MoveCalls real = system_move_calls();
    // The wrapper outlives this call, so it keeps its own copies of the name, step and real call,
    // while `calls` and `taken` are shared by reference among the wrappers of a case.
    const auto step = [&](const char* name, const Step& s, const std::function<int(const char*, const char*)>& call) {
      return [&, name, s, call](const char* from, const char* to) {
        calls += calls.empty() ? name : std::string(" ") + name;
        // exchange() makes this happen once per case; otherwise the next free name would be taken
        // as well. The temporary stream closes at the end of the statement, so the file is
        // complete before the call sees it.
        if (s.taken_first && !std::exchange(taken, true)) std::ofstream(to) << "the user's";
        if (s.err != 0) {
          // Set right before returning, because writing the user's file above may have changed
          // errno.
          errno = s.err;
          return -1;
        }
        return call(from, to);
      };
    };
    // The order must match the members of MoveCalls: rename without replacing, link, plain rename.
    const MoveCalls seam{step("renameat2", c.renameat2, real.rename_noreplace), step("link", c.link, real.link),
                         step("rename", c.rename, real.rename)};
    const auto saved = finish_partial_download(partial->file, seam);
    EXPECT_EQ(calls, c.calls) << c.what;
    std::set<std::string> expected;
    const std::string folder = partial->file.parent_path().filename().string();
    // Taken by value, since the elements of a set are const and the folder's name, new in each
    // run, replaces the "@".
    for (auto entry : c.after) {
      if (entry.starts_with("@")) entry.replace(0, 1, folder);
      expected.insert(entry);
    }
    EXPECT_EQ(listing(dir), expected) << c.what;
    if (*c.error == '\0') {
      ASSERT_TRUE(saved.ok()) << c.what << ": " << saved.error();
      EXPECT_EQ(saved->parent_path(), dir) << c.what;
      // The path returned must be where the new content lies: answering "mix.wav" while the user's
      // file has that name would look for "mix.wav=take 2" and fail.
      EXPECT_TRUE(expected.contains(saved->filename().string() + "=take 2")) << c.what;
    } else {
      ASSERT_FALSE(saved.ok()) << c.what;
      EXPECT_NE(saved.error().find(c.error), std::string::npos) << c.what << ": " << saved.error();
      // A whole download that could not be moved is still there, so the message must tell the user
      // its full path.
      EXPECT_NE(saved.error().find("kept at " + partial->file.string()), std::string::npos) << c.what << ": " << saved.error();
    }
  }
}

// Runs a command line; its exit status.
int run_command(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A download saved into an exFAT volume, as on most USB sticks: the FUSE driver knows neither
// renaming without replacing nor hard links.
TEST(Downloads, AWholeFileIsSavedOnAVolumeWithoutHardLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting an exFAT image needs root";
  // The parentheses matter: run_command appends its redirection, which would otherwise apply to
  // the last of the three commands alone.
  if (run_command("(command -v mkfs.exfat && command -v mount.exfat-fuse && command -v losetup)") != 0) {
    GTEST_SKIP() << "mkfs.exfat, mount.exfat-fuse (exfatprogs, exfat-fuse) or losetup is missing";
  }
  const test_support::TempDir tmp("plovex-exfat");
  const fs::path image = tmp.path() / "stick.img";
  const fs::path mount = tmp.path() / "stick";
  fs::create_directories(mount);
  ASSERT_EQ(run_command("truncate -s 64M '" + image.string() + "' && mkfs.exfat '" + image.string() + "'"), 0);
  // The driver wants a block device: the image goes on a loop device of its own.
  const std::string loop_file = (tmp.path() / "loop").string();
  // The inner redirection needs the parentheses: without them the one appended by run_command
  // comes last and wins, and the file with the device name stays empty.
  if (run_command("(losetup -f --show '" + image.string() + "' > '" + loop_file + "')") != 0) {
    GTEST_SKIP() << "no loop device can be set up here";
  }
  std::string device;
  std::ifstream(loop_file) >> device;
  // Declared after `tmp` and so destroyed before it: the volume is unmounted and the device
  // detached before the directory holding image and mount point is removed. This also runs when an
  // ASSERT or a skip leaves the test early.
  struct Cleanup {
    std::string device, mount;
    bool mounted = false;
    ~Cleanup() {
      // Unmounting comes first, because a mounted volume keeps the loop device in use.
      if (mounted) run_command("umount '" + mount + "'");
      run_command("losetup -d '" + device + "'");
    }
  } cleanup{device, mount.string()};
  if (run_command("mount.exfat-fuse '" + device + "' '" + mount.string() + "'") != 0) {
    GTEST_SKIP() << "FUSE cannot mount here (no /dev/fuse or no right to mount)";
  }
  // Set only once the mount has worked, so that a skip above detaches the device without trying to
  // unmount.
  cleanup.mounted = true;
  std::ofstream(mount / "Morning Drive.wav") << "the user's";
  auto partial = start_partial_download(mount, "Morning Drive.wav");
  ASSERT_TRUE(partial.ok()) << partial.error();
  std::ofstream(partial->file) << "RIFF take 2";
  partial->lock.close_now();
  const auto saved = finish_partial_download(partial->file);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value(), mount / "Morning Drive (1).wav");
  // The listing covers the whole volume, so it also shows that neither the hidden folder nor a
  // reserved empty file is left.
  EXPECT_EQ(listing(mount), (std::set<std::string>{"Morning Drive.wav=the user's", "Morning Drive (1).wav=RIFF take 2"}));
}

// The sweep has to tell apart folders that look alike. The `.kept` marker spares one, the lock of
// a running download another, and ordinary files and folders are out of its reach by their names.
TEST(Downloads, FoldersAKillLeftGoAtTheNextStartUnlessHeldOrKeepingAWholeFile) {
  const test_support::TempDir tmp("plovex-dl");
  const fs::path& dir = tmp.path();
  const auto folder_of = [&](const char* name, const std::set<std::string>& files) {
    const fs::path folder = dir / (std::string(kPartialDownloadPrefix) + name);
    fs::create_directories(folder);
    for (const auto& file : files) {
      // Splits at the first equals sign: "mix.wav=take 2" gives the name and its text, "mix.wav="
      // an empty file.
      const auto eq = file.find('=');
      std::ofstream(folder / file.substr(0, eq)) << file.substr(eq + 1);
    }
  };
  folder_of("empty", {});
  folder_of("cut", {"mix.wav=", "mix.wav.wkdownload=part of take 2"});
  folder_of("kept", {"mix.wav=take 2", ".kept="});  // whole, and its move failed: the error told where it is
  folder_of("cut-when-whole", {"mix.wav=take 2"});  // the web view wrote it to its end after the cut
  std::ofstream(dir / "mine.wav") << "the user's";
  fs::create_directories(dir / "music");
  // A download still running in another instance holds its folder.
  auto running = start_partial_download(dir, "song.wav");
  ASSERT_TRUE(running.ok()) << running.error();
  // The listing below has only this side file in the held folder, so starting a download puts
  // neither an empty song.wav nor a visible lock file there.
  std::ofstream(running->file.string() + ".wkdownload") << "part of a song";
  const std::string held = running->file.parent_path().filename().string();
  // The three are `empty`, `cut` and `cut-when-whole`. The last goes although its content looks
  // complete: without the marker nothing says that the file was finished.
  EXPECT_EQ(remove_abandoned_partial_downloads(dir), 3U);
  EXPECT_EQ(listing(dir), (std::set<std::string>{".plovex-download-kept/", ".plovex-download-kept/mix.wav=take 2",
                                                 ".plovex-download-kept/.kept=",
                                                 held + "/", held + "/song.wav.wkdownload=part of a song",
                                                 "mine.wav=the user's", "music/"}));
  // Once its instance lets go (it ended by a kill), its folder goes too.
  running->lock.close_now();
  // One this time: the folder with the marker is passed over again.
  EXPECT_EQ(remove_abandoned_partial_downloads(dir), 1U);
  EXPECT_FALSE(fs::exists(dir / held));
}

// The amount of free space is injected, so a full volume can be tested without filling one, and
// the folder named here need not exist.
TEST(Downloads, AFolderThatCannotHoldTheFileIsToldAsFull) {
  const auto free_space = [](std::uint64_t bytes) {
    return [bytes](const fs::path&) { return std::optional<std::uint64_t>(bytes); };
  };
  const fs::path dir = "/media/stick/Downloads";
  // 64 MiB are needed and 1 MiB is free; the line after swaps the two and gets no reason.
  EXPECT_EQ(full_folder_reason(dir, 64U << 20, free_space(1U << 20)),
            "cannot save in /media/stick/Downloads: No space left on device");
  EXPECT_EQ(full_folder_reason(dir, 1U << 20, free_space(64U << 20)), std::nullopt);
  EXPECT_EQ(full_folder_reason(dir, 0, free_space(0)), std::nullopt) << "an unknown size tells nothing";
  // When the free space cannot be found out there is no reason to give, just as with an unknown
  // size.
  EXPECT_EQ(full_folder_reason(dir, 1, [](const fs::path&) { return std::optional<std::uint64_t>(); }), std::nullopt);
  // The real folder's own space, by default.
  const test_support::TempDir tmp("plovex-dl");
  EXPECT_EQ(full_folder_reason(tmp.path(), 1), std::nullopt);
  // No volume has 2^64 - 1 bytes free, so an answer here shows that the real space was asked for
  // and compared.
  EXPECT_NE(full_folder_reason(tmp.path(), UINT64_MAX), std::nullopt);
}

}  // namespace
}  // namespace plovex::shell
