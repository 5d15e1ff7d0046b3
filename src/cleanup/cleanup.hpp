// What a run must not leave behind: its hidden temporaries (the files of the
// outputs not yet in place, the folders built beside their final place) and a
// folder moved aside while a new one takes its place.
//
// Each owner enters its temporary here when it makes it and forgets it when it
// has been put in place or removed. On SIGINT, SIGTERM or SIGHUP a thread of
// its own (the signals are blocked everywhere else) removes what is entered,
// puts back what was moved aside, and ends the process with 128 + the signal's
// number. A rename that puts something in place is done under the registry's
// lock, so that the signal finds it either before or after, never between.
//
// A run killed outright leaves its temporaries; every temporary is locked
// by the live process that made it, so the next run that makes one in
// the same folder removes those whose lock is free: their maker is gone.
// Temporaries are made and leftovers swept under a lock on the folder, so that
// a fresh temporary is never seen unlocked.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace korvand::cleanup {

// Takes SIGINT, SIGTERM and SIGHUP from here on (a signal that the process was
// started with ignored, as under nohup, stays ignored). Called first in main,
// before any thread is started.
void on_signals();

// The registry's lock: while it is held, no signal cleans up. Recursive.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void unlock();

 private:
  bool held_ = true;
};

// Making a temporary in `folder`: the folder is locked, and the leftovers of
// dead runs in it are swept first. The temporary made is entered before the
// lock is let go, and until then the registry's lock is held too.
class Making {
 public:
  explicit Making(const std::filesystem::path& folder);
  ~Making();
  Making(const Making&) = delete;
  Making& operator=(const Making&) = delete;
  // A temporary file, open as fd: locked through fd (the lock lasts while fd is
  // open), and removed on a signal.
  void file(const std::string& path, int fd);
  // A temporary folder: locked, and removed whole on a signal.
  void folder(const std::filesystem::path& path);

 private:
  int fd_ = -1;
};

// The folders a run builds beside their final place, named as the sweep knows
// them: the maps being built (.korvand-map-xxxxxx, in the folder they go
// into), a study being built (.NAME.partial-xxxxxxxx, beside the folder NAME)
// and a study folder moved aside (.NAME.korvand-old-xxxxxxxx).
enum class Building { maps, partial, aside };

// Makes one such folder in `parent`, empty, with the permissions that the
// umask gives any new folder, and enters it (locked, removed on a signal,
// swept by a later run once this one is gone). `name` is the NAME of a
// partial or an aside folder. On failure the path is empty and `ec` says why:
// std::errc::file_exists when every name tried was taken.
std::filesystem::path make_building(const std::filesystem::path& parent, Building kind, const std::string& name,
                                    std::error_code& ec);

// A folder the run has made for its outputs: removed on a signal when it is empty.
void made_folder(const std::filesystem::path& path);

// The entry of `path` is dropped (and its lock let go): the temporary has
// been put in place or removed by its owner.
void forget(const std::filesystem::path& path);

// Renames `dir` to `aside` (an empty folder of ours that reserved the name)
// and locks it there, to be put back on a signal; until then another run's
// sweep leaves it alone. On failure the placeholder is removed.
void move_aside(const std::filesystem::path& dir, const std::filesystem::path& aside, std::error_code& ec);

// Renames `from` to `to` under the registry's lock. On success `from`'s entry
// is forgotten, and a folder moved aside from `to` is removed on a signal
// instead of put back.
void rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Removes the leftovers of dead runs in `folder`: temporaries of ours whose
// lock is free and that this process has not entered. A folder moved aside
// goes back to its name when nothing has taken that name, and is removed when
// something has. The number removed or put back.
int sweep(const std::filesystem::path& folder);

}  // namespace korvand::cleanup
