// The unit table: connecting units to files, by name or by the names the run
// is given, and closing them, so that an output takes the place of its file
// whole and no file the run reads is ever replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/cleanup.hpp"
#include "recio/io_impl.hpp"

namespace korvand {

using namespace io_impl;

namespace io_impl {

// Writes all n bytes to fd; 0, or the errno of the failure.
int put_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

// "unit 5 (job.dat)", "unit 7", "the console", "the results file (r.json)".
std::string unit_place(i32 number, const std::string& file, const std::string& place) {
  if (number == CONSOLE) return "the console";
  std::string s = !place.empty() ? place : "unit " + std::to_string(number);
  if (!file.empty()) s += " (" + file + ")";
  return s;
}

const char* kind_name(Item::Kind k) {
  switch (k) {
    case Item::Kind::Int: return "an integer";
    case Item::Kind::Real: return "a real";
    case Item::Kind::Word: return "a four-character word";
    case Item::Kind::Text: return "a text";
  }
  return "an item";
}

const char* stmt_name(Stmt s) {
  switch (s) {
    case Stmt::READ: return "READ";
    case Stmt::WRITE: return "WRITE";
    case Stmt::OPEN: return "OPEN";
    case Stmt::FORMAT: return "FORMAT";
    case Stmt::REWIND: return "REWIND";
  }
  return "I/O";
}

}  // namespace io_impl

namespace {

// A name made absolute and normal, with the links of its existing part
// resolved, so that two spellings of one path compare equal.
std::string normal_path(const std::string& name) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(name, ec);
  if (ec) p = std::filesystem::absolute(name, ec).lexically_normal();
  return p.string();
}

// Names of the host's devices and process files: written in place, never
// through a temporary file (/dev/null, /dev/tty, /dev/stdout, /proc/self/fd/1).
bool device_name(const std::string& name) {
  std::error_code ec;
  const std::string a = std::filesystem::absolute(name, ec).lexically_normal().string();
  return a.rfind("/dev/", 0) == 0 || a.rfind("/proc/", 0) == 0;
}

// The file an output named `name` goes to: `name`, or when it is a symbolic
// link the file at the end of its links. An output through a link replaces
// that file and the link stays; a link that names no file yet (a dangling
// one) has that file made, as a shell's redirection through it would, and a
// relative link's text is read from the link's own folder. Empty for a loop
// of links.
std::string link_target(const std::string& name) {
  std::filesystem::path p(name);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p.string();
    std::string text(4096, '\0');
    const ssize_t n = ::readlink(p.c_str(), text.data(), text.size());
    if (n < 0) return p.string();
    text.resize(static_cast<std::size_t>(n));
    const std::filesystem::path t(text);
    p = t.is_absolute() ? t : p.parent_path() / t;
  }
  return {};
}

std::string_view trim(std::string_view s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

void Io::Impl::fail(Stmt st, const Unit* u, i32 number, std::int64_t record, const std::string& what) {
  std::string m = std::string(stmt_name(st)) + " error on " + where(u, number);
  if (record > 0) m += ", record " + std::to_string(record);
  m += ": " + what;
  throw RecioError(m, st, number, u ? u->name : "", record, 0, 0, "");
}

void Io::Impl::open_fail(i32 number, const std::string& name, const std::string& what) {
  throw RecioError("OPEN error on " + unit_place(number, name, place_of(number)) + ": " + what, Stmt::OPEN, number,
                   name, 0, 0, 0, "");
}

// The name of a unit connected without one: the next unused command-line
// argument, else the console is asked.
std::string Io::Impl::name_for(i32 number, std::string_view given) {
  const std::string_view t = trim(given);
  if (!t.empty()) return std::string(t);
  for (Binding& b : bindings)
    if (b.unit == number && !b.used) {
      b.used = true;
      return b.name;
    }
  for (;;) {
    while (next_arg < args.size()) {
      const std::string_view a = trim(args[next_arg++]);
      if (!a.empty()) return std::string(a);
    }
    // The question has no line end: the answer is typed after it. The unit
    // number is written in as many digits as it has ("UNIT 5? ").
    console.write("File name missing or blank - please enter file name\r\n");
    console.write("UNIT " + std::to_string(number) + "? ");
    if (!console.read_line(line)) {
      // End of console input is a blank answer; with no argument left there is
      // no name to be had. The question's line is ended before the message.
      console.write("\r\n");
      open_fail(number, "", "no file name: the console input ended and no command-line argument is left");
    }
    ++console_in;
    // The answer is the name whole, however long: a name is never cut (a
    // cut one could name another, existing file, or split a character).
    const std::string_view n = trim(line);
    if (!n.empty()) return std::string(n);
  }
}

// A name that the file system would take otherwise than it was given.
void Io::Impl::check_name(i32 number, const std::string& name) {
  if (name.find('\0') != std::string::npos) {
    std::string shown;
    for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    open_fail(number, shown, "the file name holds a NUL character");
  }
}

// The unit on the file named (same device and inode, or for an output not
// yet in place the same path), or null.
Unit* Io::Impl::on_file(const struct stat* st, const std::string& path) {
  for (auto& u : units) {
    if (st && u->known && u->dev == st->st_dev && u->ino == st->st_ino) return u.get();
    if (u->mode == Unit::Mode::Write && u->path == path) return u.get();
  }
  return nullptr;
}

bool Io::Impl::was_read(const struct stat& st) const {
  return std::find(read_files.begin(), read_files.end(), std::make_pair(st.st_dev, st.st_ino)) != read_files.end();
}

// Closes a unit. An output is flushed and its temporary file takes the
// place of the file named, in one step (rename), unless that file is one the
// run has read; a discarded output's temporary file is removed. Throws the
// first error; the unit is closed and no temporary file is left either way.
void Io::Impl::finish(Unit& u) {
  std::unique_ptr<RecioError> error;
  if (u.mode == Unit::Mode::Write) {
    try {
      flush(u);
    } catch (const RecioError& e) {
      error = std::make_unique<RecioError>(e);
    }
  }
  // The descriptor holds the temporary file's lock, which tells another run
  // that it is not a dead run's leftover: closed only once the file has taken
  // its place or is gone.
  if (!u.temp.empty()) {
    const std::string temp = std::move(u.temp);
    u.temp.clear();
    struct stat st {};
    if (u.discard) {
      ::unlink(temp.c_str());
      cleanup::forget(temp);
    } else if (::stat(u.path.c_str(), &st) == 0 && was_read(st)) {
      // Checked again here: the file may have been named for reading after
      // the output was connected.
      ::unlink(temp.c_str());
      cleanup::forget(temp);
      if (!error)
        error = std::make_unique<RecioError>(
            "WRITE error on " + where(&u, u.number) +
                ": the file is read by this run and is not replaced; the output is discarded",
            Stmt::WRITE, u.number, u.name, 0, 0, 0, "");
    } else {
      // Renamed and forgotten in one step for a signal, which finds either
      // the temporary file or the output in place.
      cleanup::Lock hold;
      if (::rename(temp.c_str(), u.path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        cleanup::forget(temp);
        hold.unlock();
        if (!error)
          error = std::make_unique<RecioError>("WRITE error on " + where(&u, u.number) +
                                                   ": the output cannot take the file's place: " + std::strerror(err),
                                               Stmt::WRITE, u.number, u.name, 0, 0, 0, "");
      } else {
        cleanup::forget(temp);
      }
    }
  }
  if (u.fd >= 0) ::close(u.fd);
  u.fd = -1;
  if (error) throw *error;
}

void Io::Impl::close_unit(i32 number) {
  for (auto it = units.begin(); it != units.end(); ++it) {
    if ((*it)->number == number) {
      std::unique_ptr<Unit> u = std::move(*it);
      units.erase(it);
      last = nullptr;
      finish(*u);
      return;
    }
  }
}

// Device files of the host (/dev/null, /dev/tty, ...) are opened like any
// file: no name is taken for the console, whose output is the console unit's.
Unit& Io::Impl::open_read(i32 number, std::string_view given) {
  const std::string name = name_for(number, given);
  check_name(number, name);
  close_unit(number);
  // A file that is read must exist: a missing one is an error and no empty file is made for it.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) open_fail(number, name, std::string("cannot open for reading: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    open_fail(number, name, "cannot open for reading: not a file");
  }
  const std::string path = normal_path(name);
  if (Unit* w = on_file(&st, path); w && w->mode == Unit::Mode::Write) {
    ::close(fd);
    if (w->temp.empty())
      open_fail(number, name, "the file is being written on unit " + std::to_string(w->number) + " and cannot be read");
    // The output named like this file would replace it when the run ends:
    // the file is kept as it is, and that output is given up.
    w->discard = true;
    open_fail(number, name,
              "the file is also named for the output of unit " + std::to_string(w->number) + " (" + w->name +
                  "); it is neither read nor replaced, and that output is discarded");
  }
  if (!was_read(st)) read_files.emplace_back(st.st_dev, st.st_ino);
  auto u = std::make_unique<Unit>();
  u->number = number;
  u->place = place_of(number);
  u->name = name;
  u->mode = Unit::Mode::Read;
  u->fd = fd;
  u->known = true;
  u->dev = st.st_dev;
  u->ino = st.st_ino;
  u->path = path;
  u->buf.resize(IN_START);
  units.push_back(std::move(u));
  return *units.back();
}

// How a name still to be used for a later unit names the same file as
// `name` (the same path once made absolute and normal, or the same existing
// file): an unused command-line argument or an unused binding. Empty when
// none does.
std::string Io::Impl::named_later(const std::string& name) const {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(name, ec);
  if (ec) return {};
  auto same = [&](std::string_view a) {
    std::error_code ea;
    const std::filesystem::path q = std::filesystem::weakly_canonical(std::string(a), ea);
    return !ea && q == p;
  };
  for (const Binding& b : bindings)
    if (!b.used && same(b.name)) return "bound to unit " + std::to_string(b.unit) + " (\"" + b.name + "\")";
  for (std::size_t k = next_arg; k < args.size(); ++k) {
    const std::string_view a = trim(args[k]);
    if (!a.empty() && same(a)) return "named for a later unit by the command-line argument \"" + args[k] + "\"";
  }
  return {};
}

Unit& Io::Impl::open_write(i32 number, std::string_view given) {
  const std::string name = name_for(number, given);
  check_name(number, name);
  close_unit(number);
  // A file that another unit has open, or that the run has read, is never
  // replaced: above all, the report must not overwrite the job's input.
  struct stat st {};
  const bool exists = ::stat(name.c_str(), &st) == 0;
  const std::string target = device_name(name) ? name : link_target(name);
  if (target.empty())
    open_fail(number, name, "cannot create or replace: the symbolic links of the name go round in a loop");
  const std::string path = normal_path(target);
  if (exists && S_ISDIR(st.st_mode)) open_fail(number, name, "cannot create or replace: it is a directory");
  if (Unit* o = on_file(exists ? &st : nullptr, path))
    open_fail(
        number, name,
        "the file is already open on unit " + std::to_string(o->number) + " (" + o->name + ") and is not overwritten");
  if (exists && was_read(st)) open_fail(number, name, "the file has been read by this run and is not overwritten");
  // Nor is a file that a command-line argument still to be used names: that
  // argument is for a later unit, which would find the file emptied (the
  // report named like the configuration file of unit 7, say).
  if (const std::string later = named_later(name); !later.empty())
    open_fail(number, name, "the file is also " + later + " and is not overwritten");
  // An output goes to a temporary file of its own beside the file named,
  // which takes that file's place whole when the unit is closed: until then
  // the file named is untouched (whatever is named for reading later can
  // still be read and protected), a failed run still leaves its report, and
  // two runs writing one report at once each replace it whole, the last one
  // to end winning. Devices and files that are not plain files are written
  // in place.
  auto u = std::make_unique<Unit>();
  const bool in_place = device_name(name) || (exists && !S_ISREG(st.st_mode));
  int fd = -1;
  if (in_place) {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) open_fail(number, name, std::string("cannot create or replace: ") + std::strerror(errno));
  } else {
    fd = make_temp(path, u->temp);
    if (fd < 0 && target != name)
      open_fail(number, name,
                "cannot create or replace " + target + ", which the symbolic link names: " + std::strerror(errno));
    if (fd < 0) open_fail(number, name, std::string("cannot create or replace: ") + std::strerror(errno));
    // The new file gets the old one's permissions, or those a new file gets.
    mode_t mode = 0;
    if (exists) {
      mode = st.st_mode & 07777;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    (void)::fchmod(fd, mode);
  }
  struct stat fst {};
  if (::fstat(fd, &fst) != 0) {
    if (!u->temp.empty()) {
      ::unlink(u->temp.c_str());
      cleanup::forget(u->temp);
    }
    ::close(fd);
    open_fail(number, name, "cannot create or replace: the file cannot be examined");
  }
  u->number = number;
  u->place = place_of(number);
  u->name = name;
  u->mode = Unit::Mode::Write;
  u->fd = fd;
  u->path = path;
  // In place, the file is the one open; else the one to be replaced, if any.
  u->known = in_place || exists;
  u->dev = in_place ? fst.st_dev : st.st_dev;
  u->ino = in_place ? fst.st_ino : st.st_ino;
  u->out = std::make_unique_for_overwrite<char[]>(OUT_CAPACITY);
  units.push_back(std::move(u));
  return *units.back();
}

// The temporary file of an output: hidden, in the directory of the file it
// is for, so that renaming it replaces that file in one step. -1 on failure.
int Io::Impl::make_temp(const std::string& path, std::string& temp) {
  const std::filesystem::path p(path);
  const std::string base = p.filename().string();
  if (base.empty()) {
    errno = EISDIR;
    return -1;
  }
  // A long name leaves room for the marks of the temporary file.
  // (Appended piece by piece: g++ 12 reports a false -Wrestrict in the
  // operator+ of a chain of temporaries here.)
  std::string leaf = ".";
  if (base.size() <= TEMP_NAME_KEPT) leaf.append(base).append(".");
  leaf.append("korvand-XXXXXX");
  std::string t = (p.parent_path() / leaf).string();
  // Made and locked under the lock of its folder, after the leftovers of dead
  // runs there are removed.
  cleanup::Making making(p.parent_path());
  const int fd = ::mkostemp(t.data(), O_CLOEXEC);
  if (fd >= 0) {
    making.file(t, fd);
    temp = std::move(t);
  }
  return fd;
}

void Io::Impl::flush(Unit& u) {
  const int err = put_all(u.fd, u.out.get(), u.end);
  u.end = 0;
  if (err) fail(Stmt::WRITE, &u, u.number, 0, std::string("cannot write the file: ") + std::strerror(err));
}

// Every unit closed and every output given up: a temporary file is removed
// and the file it was for stays as it was (an output written in place, to a
// device, cannot be taken back).
void Io::Impl::discard_all() noexcept {
  for (auto& u : units) {
    if (!u->temp.empty()) {
      ::unlink(u->temp.c_str());
      cleanup::forget(u->temp);
    }
    u->temp.clear();
    if (u->fd >= 0) ::close(u->fd);
    u->fd = -1;
  }
  units.clear();
  last = nullptr;
  for (ScratchFile& sf : scratch) {
    if (sf.f) std::fclose(sf.f);
    sf = ScratchFile{};
  }
}

void Io::Impl::close_all_but(std::span<const i32> keep) {
  std::unique_ptr<RecioError> error;
  for (auto it = units.begin(); it != units.end();) {
    if (std::find(keep.begin(), keep.end(), (*it)->number) != keep.end()) {
      ++it;
      continue;
    }
    try {
      finish(**it);
    } catch (const RecioError& e) {
      if (!error) error = std::make_unique<RecioError>(e);
    }
    it = units.erase(it);
  }
  last = nullptr;
  if (error) throw *error;
}

void Io::Impl::close_all() {
  std::unique_ptr<RecioError> error;
  for (auto& u : units) {
    try {
      finish(*u);
    } catch (const RecioError& e) {
      if (!error) error = std::make_unique<RecioError>(e);
    }
  }
  units.clear();
  last = nullptr;
  for (ScratchFile& sf : scratch) {
    if (sf.f) std::fclose(sf.f);
    sf = ScratchFile{};
  }
  if (error) throw *error;
}

}  // namespace korvand
