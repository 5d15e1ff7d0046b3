// The registry of temporaries, the thread that takes the signals, and the
// sweep of dead runs' leftovers.
#include "cleanup/cleanup.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

namespace korvand::cleanup {

namespace fs = std::filesystem;

namespace {

struct Entry {
  enum class Kind { File, Folder, EmptyFolder, PutBack };
  Kind kind;
  fs::path path;
  fs::path to;    // PutBack: the name the folder goes back to
  int lock = -1;  // a descriptor of ours holding the entry's lock, closed when it is forgotten
};

struct Registry {
  std::recursive_mutex mutex;
  std::vector<Entry> entries;
};

// Never destroyed: the signal thread may still use it while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

fs::path normal(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

void add(Entry e) {
  e.path = normal(e.path);
  const std::lock_guard<std::recursive_mutex> g(registry().mutex);
  registry().entries.push_back(std::move(e));
}

bool entered(const fs::path& p) {
  const std::lock_guard<std::recursive_mutex> g(registry().mutex);
  for (const Entry& e : registry().entries)
    if (e.path == p) return true;
  return false;
}

int flock_retry(int fd, int op) {
  int r;
  while ((r = ::flock(fd, op)) != 0 && errno == EINTR) {
  }
  return r;
}

// Two locks of different kinds, which never stand in each other's way (a
// folder being built is also one that temporaries are made in):
// - a temporary's own lock, which says that its maker is alive: a shared
//   lock of its open file description (fcntl), held while the descriptor is
//   open; another run tests for it without taking it;
// - a folder's lock while a temporary is made in it or its leftovers are
//   swept (flock, exclusive).
bool hold_alive(int fd) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  int r;
  while ((r = ::fcntl(fd, F_OFD_SETLK, &fl)) != 0 && errno == EINTR) {
  }
  return r == 0;
}

// Whether some open file description holds a lock on the file of fd.
bool held_alive(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: taken as alive
  return fl.l_type != F_UNLCK;
}

// A descriptor of the temporary folder `p` holding its own lock, or -1.
int alive_folder(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && !hold_alive(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A descriptor of the folder `p` holding its making lock, or -1.
int lock_folder(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock_retry(fd, LOCK_EX) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void remove_folder(const fs::path& p) {
  // The process may still be writing into it: a few passes.
  for (int pass = 0; pass < 5; ++pass) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (!ec) return;
  }
}

void undo(const Entry& e) {
  switch (e.kind) {
    case Entry::Kind::File: ::unlink(e.path.c_str()); break;
    case Entry::Kind::Folder: remove_folder(e.path); break;
    case Entry::Kind::EmptyFolder: ::rmdir(e.path.c_str()); break;
    case Entry::Kind::PutBack: ::rename(e.path.c_str(), e.to.c_str()); break;
  }
}

// The signals taken, and the one taken, once one has come: a process that
// reaches its normal end after a signal has come (or while one waits, sent
// to a process that was stopped) ends by the signal, not as if none had come.
sigset_t taken_signals;
std::atomic<int> taken{0};

bool signal_came() {
  if (taken.load() != 0) return true;
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (int s : {SIGHUP, SIGINT, SIGTERM})
    if (sigismember(&taken_signals, s) == 1 && sigismember(&pending, s) == 1) return true;
  return false;
}

[[noreturn]] void clean_up_and_exit(int sig) {
  // Taken for good: whatever the other threads do from here on, nothing is
  // entered, forgotten or put in place any more.
  registry().mutex.lock();
  auto& v = registry().entries;
  for (auto it = v.rbegin(); it != v.rend(); ++it) undo(*it);
  ::_exit(128 + sig);
}

// ------------------------------------------------------------------ sweep

bool alnum_tail(std::string_view s, std::size_t n, bool lower_only) {
  if (s.size() < n) return false;
  for (char c : s.substr(s.size() - n)) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (!lower_only && c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

enum class Leftover { None, File, MapFolder, Partial, Aside };

// What a name in a folder is, when it is one of our temporaries; `target` is
// the name a study folder's temporary is for.
//   .NAME.korvand-XXXXXX or .korvand-XXXXXX   an output's file
//   .korvand-map-XXXXXX                       the maps being built
//   .NAME.partial-xxxxxxxx                    a study being built
//   .NAME.korvand-old-xxxxxxxx                a study folder moved aside
Leftover classify(std::string_view n, std::string& target) {
  if (n.size() < 2 || n[0] != '.') return Leftover::None;
  auto ends = [&](std::string_view mark, std::size_t tail, bool lower) {
    return n.size() > mark.size() + tail && alnum_tail(n, tail, lower) &&
           n.substr(n.size() - tail - mark.size(), mark.size()) == mark;
  };
  auto name_before = [&](std::size_t marks) {
    target = std::string(n.substr(1, n.size() - 1 - marks));
    return !target.empty();
  };
  if (n.size() == 19 && n.substr(0, 13) == ".korvand-map-" && alnum_tail(n, 6, false)) return Leftover::MapFolder;
  if (n.size() == 15 && n.substr(0, 9) == ".korvand-" && alnum_tail(n, 6, false)) return Leftover::File;
  if (ends(".korvand-", 6, false) && name_before(15)) return Leftover::File;
  if (ends(".partial-", 8, true) && name_before(17)) return Leftover::Partial;
  if (ends(".korvand-old-", 8, true) && name_before(21)) return Leftover::Aside;
  return Leftover::None;
}

bool empty_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_empty(p, ec) && !ec;
}

// Called with the folder's lock held.
int sweep_locked(const fs::path& folder) {
  int done = 0;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  for (const std::string& n : names) {
    std::string target;
    const Leftover kind = classify(n, target);
    if (kind == Leftover::None) continue;
    const fs::path p = normal(folder / n);
    if (entered(p)) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    const bool is_file = kind == Leftover::File;
    if (is_file ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) continue;
    // Its lock is free only when the process that made it is gone; and while
    // the folder's lock is held here, no temporary is made that is not yet locked.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (is_file ? 0 : O_DIRECTORY));
    if (fd < 0) continue;
    struct stat held {};
    if (held_alive(fd) || ::fstat(fd, &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino) {
      ::close(fd);
      continue;
    }
    switch (kind) {
      case Leftover::File:
        if (::unlink(p.c_str()) == 0) ++done;
        break;
      case Leftover::MapFolder: {
        // Killed between moving the earlier maps aside and putting the new
        // ones in their place: the earlier ones go back.
        const fs::path maps = folder / "maps";
        struct stat ms {};
        if (::lstat(maps.c_str(), &ms) != 0 && errno == ENOENT) ::rename((p / "old-maps").c_str(), maps.c_str());
        remove_folder(p);
        ++done;
        break;
      }
      case Leftover::Partial:
        remove_folder(p);
        ++done;
        break;
      case Leftover::Aside: {
        // Back to its name when nothing took the name (an empty folder is as
        // good as nothing); removed when the new folder is in place. An empty
        // one was only the name reserved.
        const fs::path to = folder / target;
        struct stat ts {};
        const bool free_name =
            (::lstat(to.c_str(), &ts) != 0 && errno == ENOENT) || (S_ISDIR(ts.st_mode) && empty_folder(to));
        if (!empty_folder(p) && free_name) {
          if (::rename(p.c_str(), to.c_str()) == 0) ++done;
        } else {
          remove_folder(p);
          ++done;
        }
        break;
      }
      case Leftover::None: break;
    }
    ::close(fd);
  }
  return done;
}

}  // namespace

void on_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGHUP, SIGINT, SIGTERM}) {
    struct sigaction now {};
    if (::sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set, s);
  }
  // Blocked here, and so in every thread started later: only the thread
  // below takes them, outside any signal handler.
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  taken_signals = set;
  std::thread([set] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    taken.store(sig);
    clean_up_and_exit(sig);
  }).detach();
  // A process that ends normally holds the lock from its exit on, so that a
  // signal that comes later neither cleans up after the run nor changes its
  // status; a main thread that reaches its exit while a signal is being dealt
  // with, or after one came that the cleanup's thread has not yet taken the
  // lock for, leaves the lock to it and waits for it to end the process.
  std::atexit([] {
    registry().mutex.lock();
    if (!signal_came()) return;
    registry().mutex.unlock();
    for (;;) ::pause();
  });
}

Lock::Lock() { registry().mutex.lock(); }
Lock::~Lock() { unlock(); }
void Lock::unlock() {
  if (held_) registry().mutex.unlock();
  held_ = false;
}

Making::Making(const fs::path& folder) {
  fd_ = lock_folder(folder.empty() ? fs::path(".") : folder);
  if (fd_ >= 0) sweep_locked(folder.empty() ? fs::path(".") : folder);
  // From here until the temporary is entered a signal waits: it would find
  // the temporary made but not entered.
  registry().mutex.lock();
}

Making::~Making() {
  // The maker may still report the errno of its own failure.
  const int err = errno;
  registry().mutex.unlock();
  if (fd_ >= 0) ::close(fd_);
  errno = err;
}

void Making::file(const std::string& path, int fd) {
  (void)hold_alive(fd);
  add(Entry{Entry::Kind::File, path, {}, -1});
}

void Making::folder(const fs::path& path) { add(Entry{Entry::Kind::Folder, path, {}, alive_folder(path)}); }

void made_folder(const fs::path& path) { add(Entry{Entry::Kind::EmptyFolder, path, {}, -1}); }

void forget(const fs::path& path) {
  const fs::path p = normal(path);
  const std::lock_guard<std::recursive_mutex> g(registry().mutex);
  auto& v = registry().entries;
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    if (it->path == p) {
      if (it->lock >= 0) ::close(it->lock);
      v.erase(std::next(it).base());
      return;
    }
  }
}

fs::path make_building(const fs::path& parent, Building kind, const std::string& name, std::error_code& ec) {
  static constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string stem = kind == Building::maps      ? std::string(".korvand-map-")
                           : kind == Building::partial ? "." + name + ".partial-"
                                                       : "." + name + ".korvand-old-";
  const int tail = kind == Building::maps ? 6 : 8;
  std::random_device rd;
  Making making(parent);  // locked, and removed on a signal or by the next run once this one is gone
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (int k = 0; k < tail; ++k) suffix += DIGITS[rd() % 36];
    const fs::path p = parent / (stem + suffix);
    if (::mkdir(p.c_str(), 0777) == 0) {
      making.folder(p);
      ec.clear();
      return p;
    }
    if (errno != EEXIST) {
      ec.assign(errno, std::generic_category());
      return {};
    }
  }
  ec = std::make_error_code(std::errc::file_exists);
  return {};
}

void move_aside(const fs::path& dir, const fs::path& aside, std::error_code& ec) {
  // Under the lock of the folder, so that no sweep sees it moved but not yet locked.
  const Making making(aside.parent_path());
  const Lock hold;
  fs::rename(dir, aside, ec);
  forget(aside);  // the name's placeholder, which the folder has replaced
  if (ec) {
    ::rmdir(aside.c_str());
    return;
  }
  add(Entry{Entry::Kind::PutBack, aside, normal(dir), alive_folder(aside)});
}

void rename_into_place(const fs::path& from, const fs::path& to, std::error_code& ec) {
  const Lock hold;
  fs::rename(from, to, ec);
  if (ec) return;
  forget(from);
  const fs::path t = normal(to);
  for (Entry& e : registry().entries)
    if (e.kind == Entry::Kind::PutBack && e.to == t) e.kind = Entry::Kind::Folder;
}

int sweep(const fs::path& folder) {
  const int fd = lock_folder(folder);
  if (fd < 0) return 0;
  const int done = sweep_locked(folder);
  ::close(fd);
  return done;
}

}  // namespace korvand::cleanup
