// The one atomic file replacement and the descriptor owner, tested directly (their users, the
// file plugin and the publishing registry, test them only through their own rules).

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plovex/common/fd.hpp"
#include "plovex/common/files.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using plovex::UniqueFd;
using plovex::test_support::TempDir;

// Tests the atomic file write on real temporary folders and the descriptor owner on real pipes. A
// write test prepares what stands at the name, calls the write once, then compares its answer (0
// or an errno), the content, the mode and the folder's list of names. Two of them change the
// umask, the file size limit or a signal's handling for the whole process and put it back
// afterwards. The flush test passes its own flush function to see the order of steps. Each owner
// case returns the descriptors that must stay open, and one loop checks and closes them.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const fs::path& path) {
  // lstat reports a link itself and not its target. The mask drops the file type and keeps the
  // permission, set-id and sticky bits.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Lists this folder only, without descending, so a leftover temporary file beside the target shows
// up as an extra name.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Asks for the descriptor's flags, which fails once it is closed. A closed number may be given out
// again by the next open, so this tells something only while nothing else opens descriptors.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// What stands in place of the file before it is written.
enum class Before { Nothing, File, Link, Directory, Fifo };

TEST(AtomicWrite, ReplacesTheFileWholeKeepingItsModeAndRefusesAnythingElse) {
  struct {
    const char* what;
    Before before;
    mode_t old_mode;             // of a file in place
    std::optional<mode_t> mode;  // asked for
    int answer;                  // 0 or the errno
    mode_t mode_after;           // of a written file
  } cases[] = {
      {"a new file: 0666 less the umask", Before::Nothing, 0, std::nullopt, 0, 0640},
      {"a new file with a mode", Before::Nothing, 0, 0600, 0, 0600},
      {"a replaced file keeps its mode", Before::File, 0640, std::nullopt, 0, 0640},
      {"a replaced file keeps a mode the umask would clear", Before::File, 0606, std::nullopt, 0, 0606},
      {"a given mode replaces the old one", Before::File, 0644, 0600, 0, 0600},
      {"a link in place is refused, not followed", Before::Link, 0, std::nullopt, ELOOP, 0},
      {"a link in place is refused with a mode too", Before::Link, 0, 0600, ELOOP, 0},
      {"a folder in place is refused", Before::Directory, 0, std::nullopt, EISDIR, 0},
      {"a FIFO in place is refused", Before::Fifo, 0, std::nullopt, EINVAL, 0},
  };
  // With this umask a new file gets 0666 & ~027 = 0640. A mode of 0606 would be cut to 0600, so
  // the case that keeps 0606 proves the mode is set explicitly and not left to file creation.
  const mode_t umask_before = ::umask(027);
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path target = dir / "servers.json";
    const fs::path outside = dir / "elsewhere.txt";
    switch (c.before) {
      case Before::Nothing:
        break;
      case Before::File:
        // The unnamed stream closes at the end of the statement, so "old" is in the file before
        // the write under test begins.
        std::ofstream(target) << "old";
        // Needed because the umask has already cut the mode the file was created with.
        ASSERT_EQ(::chmod(target.c_str(), c.old_mode), 0);
        break;
      case Before::Link:
        std::ofstream(outside) << "elsewhere";
        fs::create_symlink(outside, target);
        break;
      case Before::Directory:
        fs::create_directory(target);
        break;
      case Before::Fifo:
        // Opening a FIFO can wait for the other end, so an implementation that opened it without
        // care would hang here and not answer EINVAL.
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
        break;
    }
    // Taken before the call, so it already holds the link's target or whatever else the case put
    // there.
    std::set<std::string> names = names_in(dir.path());

    EXPECT_EQ(plovex::write_file_atomically(target, "new content", c.mode), c.answer) << c.what;
    if (c.answer == 0) {
      EXPECT_EQ(read_text(target), "new content") << c.what;
      EXPECT_EQ(mode_of(target), c.mode_after) << c.what;
      // A set, so a replaced file's name still counts once, while a new file's name is added.
      names.insert("servers.json");
    } else if (c.before == Before::Link) {
      // Still a link, and its target unchanged: the write neither replaced the link nor went
      // through it.
      EXPECT_TRUE(fs::is_symlink(target)) << c.what;
      EXPECT_EQ(read_text(outside), "elsewhere") << c.what;
    }
    // Nothing else is left beside it, the temporary file least of all.
    EXPECT_EQ(names_in(dir.path()), names) << c.what;
  }
  ::umask(umask_before);
}

TEST(AtomicWrite, RefusesNamesThatAreNotOneEntryOfTheFolder) {
  TempDir dir;
  const UniqueFd dir_fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir_fd.valid());
  // The folder "a" exists, so "a/b" could be created there; the refusal must come from the name
  // itself. An absolute path matters too, because openat ignores the folder descriptor for one.
  fs::create_directory(dir / "a");
  for (const char* name : {"", ".", "..", "a/b", "/etc/passwd"}) {
    EXPECT_EQ(plovex::write_file_atomically(dir_fd.get(), name, "x"), EINVAL) << name;
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a"});
  EXPECT_TRUE(fs::is_empty(dir / "a"));
}

TEST(AtomicWrite, AWriteThatFailsMidwayLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "servers.json";
  std::ofstream(target) << "old";
  // A real failure of write(2): files may not grow past 4 bytes (EFBIG; SIGXFSZ ignored).
  struct sigaction ignore {}, before_signal {};
  // By default SIGXFSZ ends the process; ignored, it lets write(2) fail with EFBIG.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before_signal), 0);
  struct rlimit before_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before_limit), 0);
  // Only the soft limit drops. The hard limit stays, since an unprivileged process could not raise
  // it again.
  const struct rlimit small {4, before_limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Of the 64 bytes 4 fit under the limit, so the failure comes with a partly written temporary
  // file that has to be removed.
  const int answer = plovex::write_file_atomically(target, std::string(64, 'x'));
  // Restored before the checks, so that their output is not cut by the limit, and before the
  // signal, so that no write over the limit can end the process in between.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before_limit), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &before_signal, nullptr), 0);

  EXPECT_EQ(answer, EFBIG);
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"servers.json"});
}

TEST(AtomicWrite, FlushesTheWrittenFileThenTheFolderOnceRenamed) {
  TempDir dir;
  const fs::path target = dir / "servers.json";
  std::ofstream(target) << "old";
  const UniqueFd dir_fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir_fd.valid());
  struct stat dir_info {};
  // The inode number identifies the folder among the flushed descriptors later on.
  ASSERT_EQ(::fstat(dir_fd.get(), &dir_info), 0);

  // Every flush is the real fsync(2); the seam only notes what was flushed and what the
  // file's name held at that moment.
  struct Flushed {
    bool folder;
    ino_t inode;
    std::string content;       // of the flushed file
    std::string name_content;  // what the name held
    int answer;
  };
  std::vector<Flushed> flushed;
  const std::function<int(int)> flush = [&](int fd) {
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    const bool folder = S_ISDIR(info.st_mode);
    // The test does not know the temporary file's name, so it reads the content through
    // /proc/self/fd, which opens the file anew from its start. Braced initialisers run left to
    // right, so both reads happen before the fsync.
    Flushed seen{folder, info.st_ino, folder ? "" : read_text("/proc/self/fd/" + std::to_string(fd)),
                 read_text(target), ::fsync(fd)};
    flushed.push_back(seen);
    return seen.answer;
  };
  ASSERT_EQ(plovex::detail::write_file_atomically(dir_fd.get(), "servers.json", "new", std::nullopt, flush), 0);

  struct stat written {};
  ASSERT_EQ(::stat(target.c_str(), &written), 0);
  // Exactly one flush each for file and folder; the lines below index both.
  ASSERT_EQ(flushed.size(), 2U);
  // First the new file, whole, while the name still holds the old one ...
  EXPECT_FALSE(flushed[0].folder);
  // A rename keeps the inode, so the flushed temporary file is the very file now found under the
  // name.
  EXPECT_EQ(flushed[0].inode, written.st_ino);
  EXPECT_EQ(flushed[0].content, "new");
  // Were the rename first, a crash before the flush could leave the name with incomplete content.
  EXPECT_EQ(flushed[0].name_content, "old");
  EXPECT_EQ(flushed[0].answer, 0);
  // ... then the folder, once the rename has put the new file in place.
  EXPECT_TRUE(flushed[1].folder);
  EXPECT_EQ(flushed[1].inode, dir_info.st_ino);
  // Flushing the folder makes the rename itself durable, which it can do only after the rename.
  EXPECT_EQ(flushed[1].name_content, "new");
  EXPECT_EQ(flushed[1].answer, 0);
}

TEST(UniqueFd, OwnsItsDescriptorThroughMovesResetsAndReleases) {
  struct {
    const char* what;
    // Acts on two fresh descriptors; answers those that must still be open once every owner
    // made in it has gone.
    std::function<std::set<int>(int a, int b)> act;
  } cases[] = {
      {"an owner closes its descriptor when it goes", [](int a, int b) {
         { const UniqueFd x(a); }
         return std::set<int>{b};
       }},
      {"a move hands the descriptor over; the moved-from owner closes nothing", [](int a, int b) {
         UniqueFd x(a);
         {
           const UniqueFd y(std::move(x));
           EXPECT_EQ(y.get(), a);
           EXPECT_FALSE(x.valid());  // NOLINT(bugprone-use-after-move): what a move leaves
           { const UniqueFd z(std::move(x)); }
           // y still owns the descriptor although an owner made from the emptied x has come and
           // gone.
           EXPECT_TRUE(is_open(a));
         }
         return std::set<int>{b};
       }},
      {"a move assignment closes what the owner held before", [](int a, int b) {
         UniqueFd x(a);
         UniqueFd y(b);
         y = std::move(x);
         // Closed by the assignment itself, not later when y goes.
         EXPECT_FALSE(is_open(b));
         EXPECT_EQ(y.get(), a);
         return std::set<int>{};
       }},
      {"reset to another descriptor closes the first", [](int a, int b) {
         UniqueFd x(a);
         // The temporary gives b away, so its own end closes nothing and b stays open as long as
         // x.
         x = UniqueFd(b);
         EXPECT_FALSE(is_open(a));
         EXPECT_EQ(x.get(), b);
         return std::set<int>{};
       }},
      {"reset to nothing closes it", [](int a, int b) {
         UniqueFd x(a);
         x = UniqueFd();
         EXPECT_FALSE(is_open(a));
         EXPECT_FALSE(x.valid());
         return std::set<int>{b};
       }},
      {"close_now closes once and answers close(2)", [](int a, int b) {
         UniqueFd x(a);
         EXPECT_EQ(x.close_now(), 0);
         EXPECT_FALSE(is_open(a));
         EXPECT_FALSE(x.valid());
         // An empty owner answers 0 without calling close again; a second close could hit a
         // descriptor that has since got the same number.
         EXPECT_EQ(x.close_now(), 0);
         return std::set<int>{b};
       }},
      {"release gives the descriptor up unclosed", [](int a, int b) {
         {
           UniqueFd x(a);
           // From here on the caller has to close the descriptor, which the loop below does.
           EXPECT_EQ(x.release(), a);
           EXPECT_FALSE(x.valid());
         }
         return std::set<int>{a, b};
       }},
      {"a released descriptor belongs to its new owner", [](int a, int b) {
         UniqueFd x(a);
         { const UniqueFd y(x.release()); }
         return std::set<int>{b};
       }},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The owners made in the case are gone when this returns, so the check sees their destructors'
    // effect.
    const std::set<int> open = c.act(fds[0], fds[1]);
    for (int fd : fds) {
      // Compares both ways: a descriptor closed too early fails as much as one left open.
      EXPECT_EQ(is_open(fd), open.contains(fd)) << c.what << ": descriptor " << fd;
      if (is_open(fd)) ::close(fd);
    }
  }
}

}  // namespace
