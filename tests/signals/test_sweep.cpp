// The registry of temporaries in a process of its own, signalled while a
// folder is moved aside; and the sweep of a folder: the leftovers of dead runs
// go (a folder moved aside goes back to its name when that is free), a live
// process's temporaries and the user's own files with names alike stay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "cleanup/cleanup.hpp"
#include "support/scripted.hpp"

namespace {

namespace fs = std::filesystem;
using korvand::testing::TempDir;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Runs `steps` in a child process that takes the signals as the programs do,
// then sends it SIGTERM; the child's exit status.
int signalled_after(const std::function<void()>& steps) {
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    korvand::cleanup::on_signals();
    steps();
    ::kill(::getpid(), SIGTERM);
    for (int k = 0; k < 100; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::_exit(0);  // the signal was not taken
  }
  int st = 0;
  if (::waitpid(child, &st, 0) != child) std::abort();
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A study's steps: its folder built beside `st`, the old `st` moved aside,
// and (when `swapped`) the new one put in its place, then the signal.
TEST(Registry, AFolderMovedAsideIsPutBackOnASignalUnlessTheNewOneIsInPlace) {
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "after the swap" : "before the swap");
    TempDir d;
    const fs::path& f = d.path();
    put(f / "st" / "index.html", "the old study");
    const int status = signalled_after([&] {
      const fs::path partial = f / ".st.partial-abcd1234", aside = f / ".st.korvand-old-abcd1234";
      {
        korvand::cleanup::Making making(f);
        fs::create_directory(partial);
        making.folder(partial);
        fs::create_directory(aside);
        making.folder(aside);
      }
      put(partial / "index.html", "the new study");
      std::error_code ec;
      korvand::cleanup::move_aside(f / "st", aside, ec);
      if (ec) ::_exit(1);
      if (swapped) korvand::cleanup::rename_into_place(partial, f / "st", ec);
      if (ec) ::_exit(1);
    });
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(korvand::testing::read_file((f / "st" / "index.html").string()),
              swapped ? "the new study" : "the old study");
    EXPECT_EQ(std::distance(fs::directory_iterator(f), fs::directory_iterator()), 1);
  }
}

TEST(Sweep, DeadRunsLeftoversGoAndWhatIsAliveOrNotOursStays) {
  TempDir d;
  const fs::path& f = d.path();
  // Left by runs that were killed.
  put(f / ".r.json.korvand-Ab12Cd", "half a results file");
  put(f / ".korvand-Zz99zz", "a temporary of a long name");
  put(f / ".st.partial-abcd1234" / "job.dat", "a study being built");
  put(f / ".korvand-map-Q1w2E3" / "old-maps" / "a.svg", "the earlier maps");
  put(f / ".gone.korvand-old-abcd1234" / "index.html", "a study moved aside, its place still free");
  put(f / "st" / "index.html", "the new study");
  put(f / ".st.korvand-old-efgh5678" / "index.html", "the study it replaced");
  // The user's own, with names alike.
  put(f / ".study.old-20240101" / "notes.txt", "a backup");
  put(f / "study" / "index.html", "a study");
  put(f / ".notes.korvand-abc", "five marks only");
  put(f / ".x.partial-ABCD1234" / "a.txt", "capitals are not ours");
  fs::create_directories(f / ".y.korvand-Qw12Er");  // a folder where our file would be

  // A live run in the same folder: its temporaries made as the programs make them.
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    std::string file = (f / ".live.lst.korvand-XXXXXX").string();
    const fs::path folder = f / ".live.partial-wxyz6789";
    int fd = -1;
    {
      korvand::cleanup::Making making(f);
      fd = ::mkostemp(file.data(), O_CLOEXEC);
      if (fd >= 0) making.file(file, fd);
      if (::mkdir(folder.c_str(), 0777) == 0) making.folder(folder);
    }
    const char c = fd >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    char x;
    (void)!::read(hold[0], &x, 1);  // until the test closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  korvand::cleanup::sweep(f);

  for (const char* gone : {".r.json.korvand-Ab12Cd", ".korvand-Zz99zz", ".st.partial-abcd1234", ".korvand-map-Q1w2E3",
                           ".gone.korvand-old-abcd1234", ".st.korvand-old-efgh5678"})
    EXPECT_FALSE(fs::exists(f / gone)) << gone;
  EXPECT_EQ(korvand::testing::read_file((f / "maps" / "a.svg").string()), "the earlier maps");
  EXPECT_EQ(korvand::testing::read_file((f / "gone" / "index.html").string()),
            "a study moved aside, its place still free");
  EXPECT_EQ(korvand::testing::read_file((f / "st" / "index.html").string()), "the new study");
  for (const char* kept : {".study.old-20240101", ".notes.korvand-abc", ".x.partial-ABCD1234", ".y.korvand-Qw12Er",
                           ".live.partial-wxyz6789"})
    EXPECT_TRUE(fs::exists(f / kept)) << kept;
  int live_files = 0;
  for (const auto& e : fs::directory_iterator(f))
    if (e.path().filename().string().rfind(".live.lst.korvand-", 0) == 0) ++live_files;
  EXPECT_EQ(live_files, 1);

  // Once the live run is gone, its temporaries are leftovers too.
  ::close(hold[1]);
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  korvand::cleanup::sweep(f);
  EXPECT_FALSE(fs::exists(f / ".live.partial-wxyz6789"));
  for (const auto& e : fs::directory_iterator(f))
    EXPECT_NE(e.path().filename().string().rfind(".live.lst.korvand-", 0), 0u) << e.path();
}

}  // namespace

namespace {

// The folders a run builds are named as the sweep knows them: a run killed
// outright leaves them, and the next sweep of the folder removes every one.
TEST(Sweep, TheFoldersARunBuildsAreSweptOnceItsGone) {
  TempDir dir;
  const fs::path f = dir.path();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    using korvand::cleanup::Building;
    std::error_code ec;
    bool ok = true;
    for (const Building kind : {Building::maps, Building::partial, Building::aside}) {
      const fs::path p = korvand::cleanup::make_building(f, kind, "st", ec);
      ok = ok && !ec && fs::is_directory(p) && fs::is_empty(p) && p.parent_path() == f;
    }
    ::_exit(ok ? 0 : 1);  // no cleanup: as a run killed outright
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ASSERT_EQ(std::distance(fs::directory_iterator(f), fs::directory_iterator()), 3);
  EXPECT_EQ(korvand::cleanup::sweep(f), 3);
  EXPECT_TRUE(fs::is_empty(f));
}

}  // namespace
