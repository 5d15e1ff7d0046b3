// The three programs interrupted as real processes: SIGINT, SIGTERM and SIGHUP
// end them with 128 + the signal and nothing of theirs left behind; a run
// killed outright leaves temporaries that the next run on the same folder
// removes, but never those of a run still alive.
//
// Each run is caught at a point where its temporaries exist: korvand waiting
// on the console for a unit's file name, korvand-study opening its log (a FIFO
// that nobody reads), korvand-map stopped (SIGSTOP) the moment its temporary
// folder appears. Every wait is bounded in time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cleanup/cleanup.hpp"
#include "support/scripted.hpp"

namespace {

namespace fs = std::filesystem;
using korvand::testing::read_file;
using korvand::testing::TempDir;

const std::string SOURCE = KORVAND_SOURCE_DIR;
const std::string KORVAND = KORVAND_BINARY;
const std::string STUDY = KORVAND_STUDY_BINARY;
const std::string MAP = KORVAND_MAP_BINARY;

struct Child {
  pid_t pid = -1;
  int in = -1;  // the write end of its standard input, held open by the test
};

// Starts argv with standard output and error to out_file (appended), its
// standard input a pipe the test holds; with `ignore_hup` SIGHUP is ignored
// as nohup leaves it.
Child spawn(const std::vector<std::string>& argv, const std::string& out_file, bool ignore_hup = false) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) std::abort();
  Child c;
  c.pid = ::fork();
  if (c.pid < 0) std::abort();
  if (c.pid == 0) {
    if (ignore_hup) ::signal(SIGHUP, SIG_IGN);
    ::dup2(in[0], 0);
    const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  c.in = in[1];
  return c;
}

// Polls `done` every 5 ms for at most `seconds`.
bool wait_for(const std::function<bool()>& done, double seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The raw wait status of the child; killed and reported when it does not end in time.
int status_of(Child& c, double seconds = 60) {
  int st = 0;
  const bool ended = wait_for([&] { return ::waitpid(c.pid, &st, WNOHANG) == c.pid; }, seconds);
  if (!ended) {
    ADD_FAILURE() << "process " << c.pid << " did not end";
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, &st, 0);
  }
  if (c.in >= 0) ::close(c.in);
  c.in = -1;
  c.pid = -1;
  return st;
}

bool exited_with(int st, int code) { return WIFEXITED(st) && WEXITSTATUS(st) == code; }

std::string describe(int st) {
  if (WIFEXITED(st)) return "exit " + std::to_string(WEXITSTATUS(st));
  if (WIFSIGNALED(st)) return "killed by signal " + std::to_string(WTERMSIG(st));
  return "status " + std::to_string(st);
}

// The names in `dir` that begin with `prefix`.
std::vector<std::string> names_with(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> v;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.rfind(prefix, 0) == 0) v.push_back(n);
  }
  return v;
}

// Every file and folder under `dir`, by its relative name, with the content of the files.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> s;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    s[rel] = e.is_directory() ? std::string("(folder)") : read_file(e.path().string());
  }
  return s;
}

// The names whose presence or content differs between two snapshots.
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::set<std::string> names;
  for (const auto& [k, v] : a) names.insert(k);
  for (const auto& [k, v] : b) names.insert(k);
  std::string d;
  for (const auto& n : names)
    if (!a.count(n) || !b.count(n) || a.at(n) != b.at(n))
      d += n + (a.count(n) ? "" : " (missing)") + (b.count(n) ? "" : " (added)") + "\n";
  return d;
}

bool holds(const std::string& file, const std::string& part) { return read_file(file).find(part) != std::string::npos; }

const int SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

// ------------------------------------------------------------------ korvand

// korvand on the deck of examples/units, with no name for unit 7: it stops at
// the console's question, its report, results and table open as temporaries.
Child korvand_waiting(const TempDir& d, const std::string& report, bool ignore_hup = false) {
  const std::string out = d.file(report + ".console");
  Child c = spawn({KORVAND, "-i", SOURCE + "/examples/units/job.dat", "-o", d.file(report), "--results",
                   d.file(report + ".json"), "--table", d.file(report + ".csv")},
                  out, ignore_hup);
  EXPECT_TRUE(wait_for([&] { return holds(out, "UNIT 7? "); })) << read_file(out);
  return c;
}

TEST(Signals, KorvandRemovesItsTemporariesAndExitsWith128PlusTheSignal) {
  for (const int sig : SIGNALS) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    TempDir d;
    d.write("job.lst", "the report of an earlier run\r\n");
    Child c = korvand_waiting(d, "job.lst");
    // The report, the results and the table are being written.
    EXPECT_EQ(names_with(d.path(), ".job.lst").size(), 3u);
    ::kill(c.pid, sig);
    const int st = status_of(c);
    EXPECT_TRUE(exited_with(st, 128 + sig)) << describe(st);
    EXPECT_TRUE(names_with(d.path(), ".").empty());
    EXPECT_EQ(d.read("job.lst"), "the report of an earlier run\r\n");
    EXPECT_FALSE(d.exists("job.lst.json"));
    EXPECT_FALSE(d.exists("job.lst.csv"));
  }
}

// Started with SIGHUP ignored (nohup), the run outlives a hangup.
TEST(Signals, ASignalIgnoredAtTheStartStaysIgnored) {
  TempDir d;
  Child c = korvand_waiting(d, "job.lst", true);
  ::kill(c.pid, SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int st = 0;
  EXPECT_EQ(::waitpid(c.pid, &st, WNOHANG), 0) << "ended by SIGHUP: " << describe(st);
  EXPECT_EQ(names_with(d.path(), ".job.lst").size(), 3u);
  ::kill(c.pid, SIGTERM);
  st = status_of(c);
  EXPECT_TRUE(exited_with(st, 128 + SIGTERM)) << describe(st);
  EXPECT_TRUE(names_with(d.path(), ".").empty());
}

TEST(Signals, AKilledKorvandsTemporariesGoWithTheNextRunButALiveRunsStay) {
  TempDir d;
  Child live = korvand_waiting(d, "live.lst");
  Child dead = korvand_waiting(d, "job.lst");
  ::kill(dead.pid, SIGKILL);
  const int killed = status_of(dead);
  ASSERT_TRUE(WIFSIGNALED(killed)) << describe(killed);
  ASSERT_EQ(names_with(d.path(), ".job.lst").size(), 3u);
  // The next run on the same report, to its end.
  Child next =
      spawn({KORVAND, "-i", SOURCE + "/examples/typical.job", "-o", d.file("job.lst")}, d.file("next.console"));
  ::close(next.in);
  next.in = -1;
  const int st = status_of(next);
  EXPECT_TRUE(exited_with(st, 0)) << describe(st) << read_file(d.file("next.console"));
  EXPECT_TRUE(names_with(d.path(), ".job.lst").empty());
  EXPECT_EQ(names_with(d.path(), ".live.lst").size(), 3u);
  ::kill(live.pid, SIGTERM);
  const int lst = status_of(live);
  EXPECT_TRUE(exited_with(lst, 128 + SIGTERM)) << describe(lst);
  EXPECT_TRUE(names_with(d.path(), ".").empty());
}

// ------------------------------------------------------------ korvand-study

// A study of examples/study into d/st whose log is a FIFO nobody reads: the
// study stops when it opens the log, after the engine's run, its folder
// being built beside st (the folder of any other study waiting there is
// not taken for its own).
Child study_waiting(const TempDir& d, const std::string& fifo) {
  // The folders of studies already waiting.
  const auto before = names_with(d.path(), ".st.partial-");
  const std::set<std::string> others(before.begin(), before.end());
  if (::mkfifo(d.file(fifo).c_str(), 0666) != 0) std::abort();
  Child c = spawn(
      {STUDY, "--stimuli", SOURCE + "/examples/study/products.csv", "--data", SOURCE + "/examples/study/liking.csv",
       "--direction", "high", "--out", d.file("st"), "--force", "--log", d.file(fifo)},
      d.file(fifo + ".console"));
  const bool there = wait_for([&] {
    for (const auto& n : names_with(d.path(), ".st.partial-"))
      if (!others.count(n) && fs::exists(d.path() / n / "results.json")) return true;
    return false;
  });
  EXPECT_TRUE(there) << read_file(d.file(fifo + ".console"));
  return c;
}

TEST(Signals, AStudyRemovesItsFolderAndLeavesTheOldStudyAsItWas) {
  for (const int sig : SIGNALS) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    TempDir d;
    fs::create_directory(d.path() / "st");
    d.write("st/mine.txt", "kept");
    Child c = study_waiting(d, "log");
    ::kill(c.pid, sig);
    const int st = status_of(c);
    EXPECT_TRUE(exited_with(st, 128 + sig)) << describe(st) << read_file(d.file("log.console"));
    EXPECT_TRUE(names_with(d.path(), ".").empty());
    EXPECT_EQ(snapshot(d.path() / "st"), (std::map<std::string, std::string>{{"mine.txt", "kept"}}));
  }
}

TEST(Signals, AKilledStudysFolderGoesWithTheNextStudyButALiveOnesStays) {
  TempDir d;
  Child live = study_waiting(d, "live.log");
  const std::vector<std::string> live_folder = names_with(d.path(), ".st.partial-");
  ASSERT_EQ(live_folder.size(), 1u);
  Child dead = study_waiting(d, "dead.log");
  ::kill(dead.pid, SIGKILL);
  const int killed = status_of(dead);
  ASSERT_TRUE(WIFSIGNALED(killed)) << describe(killed);
  ASSERT_EQ(names_with(d.path(), ".st.partial-").size(), 2u);

  Child next = spawn({STUDY, "--stimuli", SOURCE + "/examples/study/products.csv", "--data",
                      SOURCE + "/examples/study/liking.csv", "--direction", "high", "--out", d.file("st"), "--force"},
                     d.file("next.console"));
  const int st = status_of(next);
  EXPECT_TRUE(exited_with(st, 0)) << describe(st) << read_file(d.file("next.console"));
  EXPECT_EQ(names_with(d.path(), "."), live_folder);
  EXPECT_TRUE(fs::exists(d.path() / "st" / "index.html"));
  const auto study = snapshot(d.path() / "st");

  ::kill(live.pid, SIGINT);
  const int lst = status_of(live);
  EXPECT_TRUE(exited_with(lst, 128 + SIGINT)) << describe(lst);
  EXPECT_TRUE(names_with(d.path(), ".").empty());
  EXPECT_EQ(snapshot(d.path() / "st"), study);
}

// -------------------------------------------------------------- korvand-map

// The results files of two example jobs, made once.
class MapSignals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    for (const std::string job : {"typical", "property"}) {
      Child c = spawn({KORVAND, "-i", SOURCE + "/examples/" + job + ".job", "-o", dir_->file(job + ".lst"), "--results",
                       dir_->file(job + ".json")},
                      dir_->file(job + ".console"));
      ::close(c.in);
      c.in = -1;
      ASSERT_TRUE(exited_with(status_of(c), 0)) << read_file(dir_->file(job + ".console"));
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static int map_to(const fs::path& out, const std::string& results) {
    Child c = spawn({MAP, dir_->file(results), "--out", out.string()}, dir_->file("map.console"));
    return status_of(c);
  }
  // korvand-map stopped (SIGSTOP) while its temporary folder is in `out`:
  // stopped the moment that folder is made. A run that got past it first (on
  // a busy machine) is ended, `out` is drawn again from `earlier`, and the
  // run is tried again, at most 20 times.
  static Child map_stopped(const fs::path& out, const std::string& results, const std::string& earlier) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      if (in < 0 || ::inotify_add_watch(in, out.c_str(), IN_CREATE) < 0) std::abort();
      Child c = spawn({MAP, dir_->file(results), "--out", out.string()}, dir_->file("map.console"));
      bool seen = false;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!seen && std::chrono::steady_clock::now() < end) {
        pollfd p{in, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        alignas(inotify_event) char buf[4096];
        const ssize_t n = ::read(in, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          if (!seen && e->len > 0 && std::string(e->name).rfind(".korvand-map-", 0) == 0) {
            ::kill(c.pid, SIGSTOP);
            seen = true;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
      ::close(in);
      int st = 0;
      const bool stopped = seen && ::waitpid(c.pid, &st, WUNTRACED) == c.pid && WIFSTOPPED(st);
      if (stopped && names_with(out, ".korvand-map-").size() == 1) return c;
      if (stopped) {
        ::kill(c.pid, SIGKILL);
        ::kill(c.pid, SIGCONT);
        (void)status_of(c);
      } else if (seen) {
        ::close(c.in);  // it had ended, and waitpid took its status
      } else {
        (void)status_of(c);
      }
      if (!exited_with(map_to(out, earlier), 0)) break;
    }
    ADD_FAILURE() << "korvand-map was never caught with its temporary folder";
    return Child{};
  }
  static TempDir* dir_;
};
TempDir* MapSignals::dir_ = nullptr;

// Whatever the moment of the signal, the folder holds the earlier page and
// maps or the new ones, never a mix, and nothing else.
TEST_F(MapSignals, ASignalLeavesTheEarlierPageOrTheNewOneAndNothingElse) {
  TempDir d;
  ASSERT_TRUE(exited_with(map_to(d.path() / "new", "typical.json"), 0));
  const auto fresh = snapshot(d.path() / "new");
  for (const int sig : SIGNALS) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    const fs::path out = d.path() / ("out" + std::to_string(sig));
    ASSERT_TRUE(exited_with(map_to(out, "property.json"), 0));
    const auto earlier = snapshot(out);
    ASSERT_NE(earlier, fresh);
    Child c = map_stopped(out, "typical.json", "property.json");
    ASSERT_GT(c.pid, 0);
    ::kill(c.pid, sig);
    ::kill(c.pid, SIGCONT);
    const int st = status_of(c);
    EXPECT_TRUE(exited_with(st, 128 + sig)) << describe(st);
    const auto after = snapshot(out);
    EXPECT_TRUE(after == earlier || after == fresh) << differences(after, earlier);
  }
}

TEST_F(MapSignals, AKilledRunsFolderGoesWithTheNextRun) {
  TempDir d;
  const fs::path out = d.path() / "out";
  ASSERT_TRUE(exited_with(map_to(out, "property.json"), 0));
  Child c = map_stopped(out, "typical.json", "property.json");
  ASSERT_GT(c.pid, 0);
  ::kill(c.pid, SIGKILL);
  ::kill(c.pid, SIGCONT);
  const int killed = status_of(c);
  ASSERT_TRUE(WIFSIGNALED(killed)) << describe(killed);
  ASSERT_EQ(names_with(out, ".korvand-map-").size(), 1u);
  ASSERT_TRUE(exited_with(map_to(out, "typical.json"), 0));
  EXPECT_TRUE(names_with(out, ".korvand-map-").empty());
  ASSERT_TRUE(exited_with(map_to(d.path() / "fresh", "typical.json"), 0));
  EXPECT_EQ(snapshot(out), snapshot(d.path() / "fresh"));
}

}  // namespace
