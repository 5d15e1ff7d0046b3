// The unit table, the console, formatted records through the one interpreter of
// the format notation, unformatted scratch records, REWIND and the orderly stop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "recio/edit.hpp"
#include "recio/recio.hpp"

namespace korvand {

using Op = FormatNode::Op;

namespace {

// The longest output record, in characters: a record of exactly this length is
// written, a longer one is refused with a message that states the limit.
constexpr i32 MAX_RECORD = 65536;
// Input records may be of any length. The first MAX_LINE characters of each are
// kept and can be read; the rest of a longer record is skipped as it is read,
// so that a unit's buffer never holds more than MAX_LINE + IN_CHUNK bytes. A
// field beyond the kept part of a longer record is refused, never read as blanks.
constexpr i32 MAX_LINE = 1 << 20;
constexpr std::size_t IN_CHUNK = 1u << 16;    // room after the kept part, to read on through the rest
constexpr std::size_t IN_CAPACITY = static_cast<std::size_t>(MAX_LINE) + IN_CHUNK;
// A format that runs on through this many control items in a row without
// reaching a data descriptor is stopped ("9999(9999(9999(TL1)))"): it would
// only spin. Groups of nothing but X and TR count as one item, whatever their
// count; on output each record ended by "/" counts ("2147483647/").
constexpr long RUNAWAY = 1L << 18;
constexpr std::size_t OUT_BUFFER = 1u << 16;  // output is written in pieces of this size
// An output unit's buffer: up to OUT_BUFFER bytes of finished records, and
// after them room for the record being built and its CR LF.
constexpr std::size_t OUT_CAPACITY = OUT_BUFFER + MAX_RECORD + 2;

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
std::string unit_place(i32 number, const std::string& file) {
  if (number == CONSOLE) return "the console";
  std::string s = number == RESULTS_UNIT ? "the results file"
                  : number == TABLE_UNIT ? "the table"
                                         : "unit " + std::to_string(number);
  if (!file.empty()) s += " (" + file + ")";
  return s;
}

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

std::string_view trim(std::string_view s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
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

// Element k of an item.
template <class T>
T* element(const Item& it, i32 k) {
  return static_cast<T*>(it.p) + static_cast<std::ptrdiff_t>(k) * it.stride;
}

// The walk over the items of one statement.
struct Cursor {
  const Item* it;
  const Item* end;
  i32 k = 0;
  Cursor(std::span<const Item> items) : it(items.data()), end(items.data() + items.size()) { norm(); }
  void norm() {
    while (it != end && k >= it->n) {
      ++it;
      k = 0;
    }
  }
  bool done() const { return it == end; }
  // Past the next n elements of the current item (n at most those it has left).
  void skip(i32 n) {
    k += n;
    norm();
  }
};

// One pass through a format for one statement. The handler renders or scans the
// data descriptors and carries out the control descriptors; the walk does the
// groups, the repeat counts, the end of the items and format reversion.
template <class H>
void interpret(const Format& f, Cursor& items, H& h) {
  struct Frame {
    std::size_t open;
    i32 left;
  };
  Frame stack[MAX_GROUP_DEPTH];
  i32 sp = 0;
  const FormatNode* nodes = f.nodes.data();
  const std::size_t n = f.nodes.size();
  std::size_t pc = 0;
  long idle = 0;
  for (;;) {
    if (pc == n) {
      if (items.done() || !f.has_data) {
        if (!items.done()) h.fail_format("the format has no data descriptor for the items");
        return;
      }
      if (!f.revert_has_data) h.fail_format("format reversion finds no data descriptor for the remaining items");
      // Items remain at the final parenthesis: a new record, and on from the reversion point.
      h.revert();
      pc = static_cast<std::size_t>(f.revert);
      sp = 0;
      continue;
    }
    const FormatNode& nd = nodes[pc];
    if (nd.is_data()) {
      // The repetitions of a descriptor go in runs over the elements of one item:
      // one call for "71A1" over a row of words, not one per character.
      i32 r = nd.rep;
      while (r > 0) {
        // Output and input both end at the first data descriptor without an item.
        if (items.done()) return;
        const i32 run = std::min(r, items.it->n - items.k);
        h.data(nd, *items.it, items.k, run);
        items.skip(run);
        r -= run;
        // Input ends after the last item: a "/" after it skips nothing.
        if (H::ends_at_last_item && items.done()) return;
      }
      idle = 0;
      ++pc;
      continue;
    }
    // On output every record that "/" ends counts: a format that would write
    // record after record without data is stopped before it writes them.
    if constexpr (!H::ends_at_last_item)
      if (nd.op == Op::Slash) idle += nd.rep - 1;
    if (++idle > RUNAWAY) h.fail_format("the format runs on without reaching a data descriptor");
    switch (nd.op) {
      case Op::Open:
        if (nd.w >= 0) {
          // Nothing but X and TR: all passes at once.
          h.col = static_cast<i32>(std::min<std::int64_t>(h.col + static_cast<std::int64_t>(nd.rep) * nd.w, FAR));
          pc = static_cast<std::size_t>(nd.a) + 1;
          break;
        }
        stack[sp++] = {pc, nd.rep};
        ++pc;
        break;
      case Op::Close:
        if (--stack[sp - 1].left > 0) {
          pc = stack[sp - 1].open + 1;
        } else {
          --sp;
          ++pc;
        }
        break;
      case Op::Colon:
        if (items.done()) return;
        ++pc;
        break;
      // The frequent control descriptors are told apart here, in the one
      // dispatch of the walk; the rest go to the handler's own.
      case Op::Lit:
        h.literal(nd);
        ++pc;
        break;
      case Op::X:
      case Op::TR:
        h.col = std::min(h.col + nd.w, FAR);
        ++pc;
        break;
      case Op::TL:
        h.col = std::max(h.col - nd.w, 0);  // TLn stops at column 1
        ++pc;
        break;
      case Op::T:
        h.col = nd.w - 1;
        ++pc;
        break;
      default:
        h.control(nd);
        ++pc;
        break;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- the units

struct Unit {
  enum class Mode { Read, Write };
  i32 number = 0;
  std::string name;
  Mode mode = Mode::Read;
  int fd = -1;
  // The file named, for telling whether two names mean one file: the file
  // open for input and for a device; for an output to a temporary file, the
  // file it is to replace (when there was one at the connection).
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;          // the name made absolute and normal (links resolved)
  // Output: the temporary file beside `path` that takes its place when the
  // unit is closed; empty when the output goes straight to a device.
  std::string temp;
  bool discard = false;      // the temporary file is removed instead (its file is read by the run)
  std::int64_t records = 0;  // records read or written so far
  std::vector<char> buf;     // input: the file's bytes not yet consumed
  // Output: the records not yet written, OUT_CAPACITY bytes. Left uninitialized,
  // so that only the part in use ever occupies memory.
  std::unique_ptr<char[]> out;
  std::size_t pos = 0;
  std::size_t end = 0;       // input: end of the bytes read; output: end of the finished records
  bool eof = false;
};

struct ScratchFile {
  std::FILE* f = nullptr;
  bool writing = true;
  std::int64_t record = 0;  // records before the current position
};

struct Io::Impl {
  Console& console;
  std::vector<std::string> args;
  std::size_t next_arg = 0;
  std::vector<std::unique_ptr<Unit>> units;
  Unit* last = nullptr;
  ScratchFile scratch[2];
  std::unique_ptr<char[]> rec;                     // the console record being built, MAX_RECORD bytes
  std::string line;                                // the last console line read
  std::int64_t console_in = 0;
  std::int64_t console_out = 0;

  // Names given to units before the run: each is taken by its unit's first
  // connection without a name, ahead of the command-line arguments.
  struct Binding {
    i32 unit;
    std::string name;
    bool used = false;
  };
  std::vector<Binding> bindings;

  Impl(Console& c, std::vector<std::string> a) : console(c), args(std::move(a)) {}

  Unit* find(i32 number) {
    if (last && last->number == number) return last;
    for (auto& u : units)
      if (u->number == number) return last = u.get();
    return nullptr;
  }

  static std::string where(const Unit* u, i32 number) { return unit_place(number, u ? u->name : std::string()); }

  [[noreturn]] static void fail(Stmt st, const Unit* u, i32 number, std::int64_t record, const std::string& what) {
    std::string m = std::string(stmt_name(st)) + " error on " + where(u, number);
    if (record > 0) m += ", record " + std::to_string(record);
    m += ": " + what;
    throw RecioError(m, st, number, u ? u->name : "", record, 0, 0, "");
  }

  [[noreturn]] void open_fail(i32 number, const std::string& name, const std::string& what) {
    throw RecioError("OPEN error on " + unit_place(number, name) + ": " + what, Stmt::OPEN, number, name, 0, 0, 0, "");
  }

  // The name of a unit connected without one: the next unused command-line
  // argument, else the console is asked.
  std::string name_for(i32 number, std::string_view given) {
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
  void check_name(i32 number, const std::string& name) {
    if (name.find('\0') != std::string::npos) {
      std::string shown;
      for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
      open_fail(number, shown, "the file name holds a NUL character");
    }
  }

  // The unit on the file named (same device and inode, or for an output not
  // yet in place the same path), or null.
  Unit* on_file(const struct stat* st, const std::string& path) {
    for (auto& u : units) {
      if (st && u->known && u->dev == st->st_dev && u->ino == st->st_ino) return u.get();
      if (u->mode == Unit::Mode::Write && u->path == path) return u.get();
    }
    return nullptr;
  }

  // Files read by this run, by device and inode, for as long as the run lasts.
  std::vector<std::pair<dev_t, ino_t>> read_files;
  bool was_read(const struct stat& st) const {
    return std::find(read_files.begin(), read_files.end(), std::make_pair(st.st_dev, st.st_ino)) != read_files.end();
  }

  // Closes a unit. An output is flushed and its temporary file takes the
  // place of the file named, in one step (rename), unless that file is one the
  // run has read; a discarded output's temporary file is removed. Throws the
  // first error; the unit is closed and no temporary file is left either way.
  void finish(Unit& u) {
    std::unique_ptr<RecioError> error;
    if (u.mode == Unit::Mode::Write) {
      try {
        flush(u);
      } catch (const RecioError& e) {
        error = std::make_unique<RecioError>(e);
      }
    }
    if (u.fd >= 0) ::close(u.fd);
    u.fd = -1;
    if (!u.temp.empty()) {
      const std::string temp = std::move(u.temp);
      u.temp.clear();
      struct stat st {};
      if (u.discard) {
        ::unlink(temp.c_str());
      } else if (::stat(u.path.c_str(), &st) == 0 && was_read(st)) {
        // Checked again here: the file may have been named for reading after
        // the output was connected.
        ::unlink(temp.c_str());
        if (!error)
          error = std::make_unique<RecioError>(
              "WRITE error on " + where(&u, u.number) + ": the file is read by this run and is not replaced; the output is discarded",
              Stmt::WRITE, u.number, u.name, 0, 0, 0, "");
      } else if (::rename(temp.c_str(), u.path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        if (!error)
          error = std::make_unique<RecioError>(
              "WRITE error on " + where(&u, u.number) + ": the output cannot take the file's place: " + std::strerror(err),
              Stmt::WRITE, u.number, u.name, 0, 0, 0, "");
      }
    }
    if (error) throw *error;
  }

  void close_unit(i32 number) {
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
  Unit& open_read(i32 number, std::string_view given) {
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
    u->name = name;
    u->mode = Unit::Mode::Read;
    u->fd = fd;
    u->known = true;
    u->dev = st.st_dev;
    u->ino = st.st_ino;
    u->path = path;
    u->buf.resize(OUT_BUFFER);
    units.push_back(std::move(u));
    return *units.back();
  }

  // How a name still to be used for a later unit names the same file as
  // `name` (the same path once made absolute and normal, or the same existing
  // file): an unused command-line argument or an unused binding. Empty when
  // none does.
  std::string named_later(const std::string& name) const {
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

  Unit& open_write(i32 number, std::string_view given) {
    const std::string name = name_for(number, given);
    check_name(number, name);
    close_unit(number);
    // A file that another unit has open, or that the run has read, is never
    // replaced: above all, the report must not overwrite the job's input.
    struct stat st {};
    const bool exists = ::stat(name.c_str(), &st) == 0;
    const std::string path = normal_path(name);
    if (exists && S_ISDIR(st.st_mode)) open_fail(number, name, "cannot create or replace: it is a directory");
    if (Unit* o = on_file(exists ? &st : nullptr, path))
      open_fail(number, name,
                "the file is already open on unit " + std::to_string(o->number) + " (" + o->name +
                    ") and is not overwritten");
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
      ::close(fd);
      if (!u->temp.empty()) ::unlink(u->temp.c_str());
      open_fail(number, name, "cannot create or replace: the file cannot be examined");
    }
    u->number = number;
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
  static int make_temp(const std::string& path, std::string& temp) {
    const std::filesystem::path p(path);
    const std::string base = p.filename().string();
    if (base.empty()) {
      errno = EISDIR;
      return -1;
    }
    // A long name leaves room for the marks of the temporary file.
    std::string t = (p.parent_path() / ("." + (base.size() <= 200 ? base + "." : std::string()) + "korvand-XXXXXX")).string();
    const int fd = ::mkostemp(t.data(), O_CLOEXEC);
    if (fd >= 0) temp = std::move(t);
    return fd;
  }

  void flush(Unit& u) {
    const int err = put_all(u.fd, u.out.get(), u.end);
    u.end = 0;
    if (err) fail(Stmt::WRITE, &u, u.number, 0, std::string("cannot write the file: ") + std::strerror(err));
  }

  Unit& for_write(i32 number) {
    Unit* u = find(number);
    if (!u) return open_write(number, "");
    if (u->mode != Unit::Mode::Write)
      fail(Stmt::WRITE, u, number, 0, "the unit is open for reading and cannot be written");
    return *u;
  }

  Unit& for_read(i32 number) {
    Unit* u = find(number);
    if (!u) return open_read(number, "");
    if (u->mode != Unit::Mode::Read)
      fail(Stmt::READ, u, number, 0, "the unit is open for writing and cannot be read");
    return *u;
  }

  // Reads more of a file after the bytes held, as far as the buffer has room.
  void fill(Unit& u) {
    for (;;) {
      const ssize_t r = ::read(u.fd, u.buf.data() + u.end, u.buf.size() - u.end);
      if (r < 0) {
        if (errno == EINTR) continue;
        fail(Stmt::READ, &u, u.number, u.records + 1, std::string("cannot read the file: ") + std::strerror(errno));
      }
      if (r == 0) u.eof = true;
      u.end += static_cast<std::size_t>(r);
      return;
    }
  }

  // The next input record of a file, without its line end (LF, or CR LF; the
  // last record may have none): len characters at p, at most MAX_LINE of them.
  // cut: the record is longer than MAX_LINE, and its rest has been skipped.
  bool next_line(Unit& u, const char*& p, i32& len, bool& cut) {
    // A record of MAX_LINE characters and its line end take MAX_LINE + 2 bytes:
    // no LF among them means a longer record.
    constexpr std::size_t WINDOW = static_cast<std::size_t>(MAX_LINE) + 2;
    for (;;) {
      const std::size_t avail = u.end - u.pos;
      const char* b = u.buf.data() + u.pos;
      const void* nl = avail > 0 ? std::memchr(b, '\n', std::min(avail, WINDOW)) : nullptr;
      if (nl || (u.eof && avail > 0 && avail < WINDOW)) {
        std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - b) : avail;
        u.pos += nl ? n + 1 : n;
        if (n > 0 && b[n - 1] == '\r') --n;
        p = b;
        cut = n > static_cast<std::size_t>(MAX_LINE);
        len = cut ? MAX_LINE : static_cast<i32>(n);
        return true;
      }
      if (avail >= WINDOW) {
        // A longer record: its first MAX_LINE characters go to the front of the
        // buffer, and what follows them is dropped piece by piece up to the LF.
        if (u.pos > 0) {
          std::memmove(u.buf.data(), b, avail);
          u.end = avail;
          u.pos = 0;
        }
        const std::size_t keep = static_cast<std::size_t>(MAX_LINE);
        for (;;) {
          const void* q = std::memchr(u.buf.data() + keep, '\n', u.end - keep);
          if (q) {
            u.pos = static_cast<std::size_t>(static_cast<const char*>(q) - u.buf.data()) + 1;
            break;
          }
          u.end = keep;
          if (u.eof) {
            u.pos = keep;
            break;
          }
          fill(u);
        }
        p = u.buf.data();
        len = MAX_LINE;
        cut = true;
        return true;
      }
      if (u.eof) return false;
      // Refill: keep the unfinished record, read more after it.
      if (u.pos > 0) {
        std::memmove(u.buf.data(), b, avail);
        u.end = avail;
        u.pos = 0;
      }
      if (u.end == u.buf.size()) u.buf.resize(std::min(u.buf.size() * 2, IN_CAPACITY));
      fill(u);
    }
  }

  // -------------------------------------------------------- scratch files

  ScratchFile& scratch_of(Scratch s) { return scratch[s == Scratch::ONE ? 0 : 1]; }
  static i32 scratch_no(Scratch s) { return s == Scratch::ONE ? 1 : 2; }

  [[noreturn]] void scratch_fail(Stmt st, Scratch s, std::int64_t record, const std::string& what) {
    std::string m = std::string(stmt_name(st)) + " error on scratch file " + std::to_string(scratch_no(s));
    if (record > 0) m += ", record " + std::to_string(record);
    m += ": " + what;
    throw RecioError(m, st, 0, "", record, 0, 0, "");
  }

  void open_scratch(Scratch s) {
    ScratchFile& sf = scratch_of(s);
    if (sf.f) std::fclose(sf.f);
    sf = ScratchFile{};
    // A private file, unlinked at once so that it vanishes even when the process dies.
    const char* dirs[2] = {std::getenv("TMPDIR"), "/tmp"};
    for (const char* dir : dirs) {
      if (!dir || !*dir) continue;
      std::string path = std::string(dir) + "/korvand-scratch-XXXXXX";
      const int fd = ::mkstemp(path.data());
      if (fd < 0) continue;
      ::unlink(path.c_str());
      sf.f = ::fdopen(fd, "w+b");
      if (!sf.f) {
        ::close(fd);
        continue;
      }
      std::setvbuf(sf.f, nullptr, _IOFBF, OUT_BUFFER);
      return;
    }
    throw RecioError("OPEN error on scratch file " + std::to_string(scratch_no(s)) +
                         ": cannot create a temporary file in $TMPDIR or /tmp",
                     Stmt::OPEN, 0, "", 0, 0, 0, "");
  }

  ScratchFile& use_scratch(Scratch s) {
    ScratchFile& sf = scratch_of(s);
    if (!sf.f) open_scratch(s);
    return sf;
  }

  // Every unit closed and every output given up: a temporary file is removed
  // and the file it was for stays as it was (an output written in place, to a
  // device, cannot be taken back).
  void discard_all() noexcept {
    for (auto& u : units) {
      if (u->fd >= 0) ::close(u->fd);
      u->fd = -1;
      if (!u->temp.empty()) ::unlink(u->temp.c_str());
      u->temp.clear();
    }
    units.clear();
    last = nullptr;
    for (ScratchFile& sf : scratch) {
      if (sf.f) std::fclose(sf.f);
      sf = ScratchFile{};
    }
  }

  void close_all() {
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
};

// ------------------------------------------------------------ output records

namespace {

// Builds the records of one WRITE in the space its sink provides and hands each
// finished one to the sink.
template <class Sink>
struct Writer {
  Sink& sink;
  const Format& f;
  char* rec = sink.start();  // the record being built: room for MAX_RECORD characters
  i32 len = 0;   // characters in the record so far
  i32 col = 0;   // 0-based position of the next character
  i32 k = 0;     // scale factor
  bool plus = false;
  static constexpr bool ends_at_last_item = false;

  // Room for n fields of w characters each at the position; skipped columns
  // become blanks.
  char* place(i32 w, i32 n = 1) {
    const std::int64_t need = static_cast<std::int64_t>(col) + static_cast<std::int64_t>(w) * n;
    // The first test follows from the second; stated, it keeps the code of
    // the fields as fast as it is (measured in bench_recio).
    if (col > MAX_RECORD || need > MAX_RECORD) too_long();
    if (col > len) edit::blanks(rec + len, col - len);
    char* p = rec + col;
    col = static_cast<i32>(need);
    if (col > len) len = col;
    return p;
  }

  // Out of the way of the fields: the message is built only when it is needed.
  [[noreturn, gnu::cold, gnu::noinline]] void too_long() {
    sink.fail("a record longer than " + std::to_string(MAX_RECORD) + " characters");
  }

  void end_record() {
    rec = sink.record(len);
    len = 0;
    col = 0;
  }

  [[noreturn]] void mismatch(const FormatNode& nd, Item::Kind kind) {
    sink.fail(visible(std::string_view(f.source()).substr(static_cast<std::size_t>(nd.src), static_cast<std::size_t>(nd.src_len))) +
              " cannot write " + kind_name(kind));
  }
  [[noreturn]] void fail_format(const char* what) { sink.fail(what); }

  void revert() { end_record(); }

  void literal(const FormatNode& nd) {
    const i32 n = static_cast<i32>(nd.lit.size());
    edit::copy(place(n), nd.lit.data(), n);
  }

  // The control descriptors other than literals and positioning.
  void control(const FormatNode& nd) {
    switch (nd.op) {
      case Op::Slash:
        for (i32 r = 0; r < nd.rep; ++r) end_record();
        break;
      case Op::P: k = nd.w; break;
      case Op::SP: plus = true; break;
      case Op::SS:
      case Op::S: plus = false; break;
      default: break;  // BN, BZ: input only
    }
  }

  // Elements k0 .. k0 + n - 1 of one item, side by side under one descriptor.
  void data(const FormatNode& nd, const Item& it, i32 k0, i32 n) {
    const Item::Kind kind = it.kind;
    const std::ptrdiff_t step = it.stride;
    const i32 w = nd.w;
    switch (nd.op) {
      case Op::I: {
        if (kind != Item::Kind::Int) mismatch(nd, kind);
        const i32* v = static_cast<const i32*>(it.p) + static_cast<std::ptrdiff_t>(k0) * step;
        char* p = place(w, n);
        for (i32 j = 0; j < n; ++j, p += w, v += step) edit::put_int(p, w, nd.d, *v, plus);
        return;
      }
      case Op::F: {
        if (kind != Item::Kind::Real) mismatch(nd, kind);
        const float* v = static_cast<const float*>(it.p) + static_cast<std::ptrdiff_t>(k0) * step;
        char* p = place(w, n);
        for (i32 j = 0; j < n; ++j, p += w, v += step) edit::put_fixed(p, w, nd.d, k, *v, plus);
        return;
      }
      case Op::E:
      case Op::D: {
        if (kind != Item::Kind::Real) mismatch(nd, kind);
        const char letter = nd.op == Op::E ? 'E' : 'D';
        const float* v = static_cast<const float*>(it.p) + static_cast<std::ptrdiff_t>(k0) * step;
        char* p = place(w, n);
        for (i32 j = 0; j < n; ++j, p += w, v += step) edit::put_exp(p, w, nd.d, nd.e, letter, k, *v, plus);
        return;
      }
      case Op::G: {
        if (kind == Item::Kind::Int) {
          const i32* v = static_cast<const i32*>(it.p) + static_cast<std::ptrdiff_t>(k0) * step;
          char* p = place(w, n);
          for (i32 j = 0; j < n; ++j, p += w, v += step) edit::put_int(p, w, -1, *v, plus);
          return;
        }
        if (kind != Item::Kind::Real) mismatch(nd, kind);
        const float* v = static_cast<const float*>(it.p) + static_cast<std::ptrdiff_t>(k0) * step;
        char* p = place(w, n);
        for (i32 j = 0; j < n; ++j, p += w, v += step) edit::put_general(p, w, nd.d, nd.e, k, *v, plus);
        return;
      }
      default: {  // A
        if (kind == Item::Kind::Word) {
          const Word* v = static_cast<const Word*>(it.p) + static_cast<std::ptrdiff_t>(k0) * step;
          if (w == 1) {
            // A1: the first character of each word (a plot line, a symbol).
            char* p = place(1, n);
            if (step == 1) {
              // Contiguous words: a loop the compiler turns into vector shuffles.
              for (i32 j = 0; j < n; ++j) p[j] = v[j].c[0];
              return;
            }
            for (i32 j = 0; j < n; ++j, v += step) p[j] = v->c[0];
            return;
          }
          const i32 fw = w > 0 ? w : 4;
          char* p = place(fw, n);
          for (i32 j = 0; j < n; ++j, p += fw, v += step) put_text(p, fw, v->c.data(), 4);
          return;
        }
        if (kind != Item::Kind::Text) mismatch(nd, kind);
        // A text is one element.
        const i32 tl = std::max(it.len, 0);
        const i32 fw = w > 0 ? w : tl;
        char* p = place(fw, n);
        for (i32 j = 0; j < n; ++j, p += fw) put_text(p, fw, static_cast<const char*>(it.p), tl);
        return;
      }
    }
  }

  // A field of w characters from a text of n: wider than the text, blanks
  // first; narrower, the leading characters.
  static void put_text(char* p, i32 w, const char* s, i32 n) {
    if (w > n) {
      edit::blanks(p, w - n);
      edit::copy(p + (w - n), s, n);
    } else {
      edit::copy(p, s, w);
    }
  }
};

// Records are built in place at the end of the unit's buffer, after the
// finished ones, so that a record is never copied before it is written.
struct FileSink {
  Io::Impl& io;
  Unit& u;
  char* start() { return u.out.get() + u.end; }
  // The record of len characters at start() is finished.
  char* record(i32 len) {
    // Records on files end with CR LF; the carriage-control character stays as written.
    char* p = u.out.get() + u.end;
    p[len] = '\r';
    p[len + 1] = '\n';
    u.end += static_cast<std::size_t>(len) + 2;
    ++u.records;
    if (u.end >= OUT_BUFFER) io.flush(u);
    return start();
  }
  [[noreturn]] void fail(const std::string& what) { Io::Impl::fail(Stmt::WRITE, &u, u.number, u.records + 1, what); }
};

struct ConsoleSink {
  Io::Impl& io;
  std::string out;
  char* start() {
    if (!io.rec) io.rec = std::make_unique_for_overwrite<char[]>(MAX_RECORD);
    return io.rec.get();
  }
  char* record(i32 len) {
    // The console consumes the carriage-control character: blank (and any other
    // character) is dropped, "0" gives an empty line first, "1" starts a new
    // screen page, shown as an empty line since a screen has no pages, and "+"
    // is shown on a line of its own: printing over a line would wipe the text
    // it extends.
    const char* p = io.rec.get();
    out.clear();
    if (len > 0) {
      if (p[0] == '0' || p[0] == '1') out += "\r\n";
      out.append(p + 1, static_cast<std::size_t>(len - 1));
    }
    out += "\r\n";
    ++io.console_out;
    io.console.write(out);
    return io.rec.get();
  }
  [[noreturn]] void fail(const std::string& what) { Io::Impl::fail(Stmt::WRITE, nullptr, CONSOLE, io.console_out + 1, what); }
};

// ------------------------------------------------------------- input records

// The source of input records: a file unit or the console.
struct FileSource {
  Io::Impl& io;
  Unit& u;
  bool next(const char*& p, i32& len, bool& cut) {
    if (!io.next_line(u, p, len, cut)) return false;
    ++u.records;
    return true;
  }
  std::int64_t record() const { return u.records; }
  const Unit* unit() const { return &u; }
  i32 number() const { return u.number; }
};

struct ConsoleSource {
  Io::Impl& io;
  bool next(const char*& p, i32& len, bool& cut) {
    // End of console input reads as a blank line: the only console input is the
    // answer to a file-name question, and a blank answer has its own rule.
    if (!io.console.read_line(io.line)) io.line.clear();
    while (!io.line.empty() && (io.line.back() == '\r' || io.line.back() == '\n')) io.line.pop_back();
    ++io.console_in;
    p = io.line.data();
    cut = io.line.size() > static_cast<std::size_t>(MAX_LINE);
    len = cut ? MAX_LINE : static_cast<i32>(io.line.size());
    return true;
  }
  std::int64_t record() const { return io.console_in; }
  const Unit* unit() const { return nullptr; }
  i32 number() const { return CONSOLE; }
};

template <class Source>
struct Reader {
  Source& src;
  const Format& f;
  const char* p = nullptr;
  i32 len = 0;
  bool cut = false;  // the record is longer than the len characters kept of it
  i32 col = 0;
  i32 k = 0;
  bool bz = false;
  static constexpr bool ends_at_last_item = true;

  [[noreturn]] void fail(const std::string& what, i32 first = 0, i32 last = 0, std::string text = "",
                         std::int64_t record = -1) {
    if (record < 0) record = src.record();
    std::string m = std::string("READ error on ") + Io::Impl::where(src.unit(), src.number());
    if (record > 0) m += ", record " + std::to_string(record);
    if (first > 0) {
      m += first == last ? ", column " + std::to_string(first)
                         : ", columns " + std::to_string(first) + "-" + std::to_string(last);
    }
    m += ": " + what;
    throw RecioError(m, Stmt::READ, src.number(), src.unit() ? src.unit()->name : "", record, first, last,
                     std::move(text));
  }
  [[noreturn]] void fail_format(const char* what) { fail(what); }

  void next_record() {
    // The record that is missing is the one after the last record read.
    if (!src.next(p, len, cut)) fail("end of file", 0, 0, "", src.record() + 1);
    col = 0;
  }

  void revert() { next_record(); }

  // Literals are refused before the READ begins.
  void literal(const FormatNode&) {}

  // The control descriptors other than literals and positioning.
  void control(const FormatNode& nd) {
    switch (nd.op) {
      case Op::Slash:
        for (i32 r = 0; r < nd.rep; ++r) next_record();
        break;
      case Op::P: k = nd.w; break;
      case Op::BN: bz = false; break;
      case Op::BZ: bz = true; break;
      default: break;  // SP, SS, S: output only
    }
  }

  [[noreturn]] void mismatch(const FormatNode& nd, Item::Kind kind) {
    fail(visible(std::string_view(f.source()).substr(static_cast<std::size_t>(nd.src), static_cast<std::size_t>(nd.src_len))) +
         " cannot read " + kind_name(kind));
  }

  void bad_field(edit::Scan s, const char* fp, i32 n, i32 w, bool integer) {
    // Only the blanks around the text are left out: a tab or a CR in the field
    // is part of what is wrong and is shown.
    std::string_view t(fp, static_cast<std::size_t>(n));
    const auto a = t.find_first_not_of(' ');
    t = a == std::string_view::npos ? std::string_view() : t.substr(a, t.find_last_not_of(' ') - a + 1);
    const char* what = s == edit::Scan::Range
                           ? (integer ? " is beyond the range of a 32-bit integer" : " is beyond the range of single precision")
                           : (integer ? " is not an integer" : " is not a number");
    fail(in_quotes(t) + what, col + 1, col + w, std::string(t));
  }

  // A field of w characters at the position reaches past the part kept of a longer record.
  [[noreturn, gnu::cold, gnu::noinline]] void beyond_kept(i32 w) {
    fail("only the first " + std::to_string(MAX_LINE) + " characters of a longer record can be read", col + 1,
         static_cast<i32>(std::min<std::int64_t>(static_cast<std::int64_t>(col) + w, FAR)));
  }

  // The width of a field: A without a width takes that of its target.
  static i32 width(const FormatNode& nd, const Item& it) {
    if (nd.op == Op::A && nd.w == 0) return it.kind == Item::Kind::Text ? std::max(it.len, 0) : 4;
    return nd.w;
  }

  // Elements k0 .. k0 + n - 1 of one item, one field after another.
  void data(const FormatNode& nd, const Item& it, i32 k0, i32 n) {
    if (cut) [[unlikely]] {
      // A longer record: every field must lie in the part kept of it.
      const i32 w = width(nd, it);
      for (i32 j = 0; j < n; ++j) {
        if (static_cast<std::int64_t>(col) + w > len) beyond_kept(w);
        field(nd, it, k0 + j);
      }
      return;
    }
    for (i32 j = 0; j < n; ++j) field(nd, it, k0 + j);
  }

  void field(const FormatNode& nd, const Item& it, i32 at) {
    const Item::Kind kind = it.kind;
    const i32 w = width(nd, it);
    // The part of the field that is in the record; the rest is padding.
    const i32 a = std::min(col, len);
    const i32 b = std::min(col + w, len);
    const char* fp = p + a;
    const i32 n = b - a;
    switch (nd.op) {
      case Op::I:
      case Op::G:
        if (kind == Item::Kind::Int) {
          i32 v;
          const edit::Scan s = edit::scan_int(fp, n, bz, v);
          if (s != edit::Scan::Ok) bad_field(s, fp, n, w, true);
          *element<i32>(it, at) = v;
          break;
        }
        if (nd.op == Op::I) mismatch(nd, kind);
        [[fallthrough]];
      case Op::F:
      case Op::E:
      case Op::D: {
        if (kind != Item::Kind::Real) mismatch(nd, kind);
        float v;
        const edit::Scan s = edit::scan_real(fp, n, nd.d, k, bz, v);
        if (s != edit::Scan::Ok) bad_field(s, fp, n, w, false);
        *element<float>(it, at) = v;
        break;
      }
      default: {  // A
        char* t = nullptr;
        i32 tl = 0;
        if (kind == Item::Kind::Word) {
          t = element<Word>(it, at)->c.data();
          tl = 4;
        } else if (kind == Item::Kind::Text) {
          t = static_cast<char*>(it.p);
          tl = std::max(it.len, 0);
        } else {
          mismatch(nd, kind);
        }
        // A field at least as wide as the target gives its rightmost characters;
        // a narrower one its own characters followed by blanks.
        const i32 from = w >= tl ? col + (w - tl) : col;
        const i32 cnt = w >= tl ? tl : w;
        for (i32 j = 0; j < tl; ++j) {
          const i32 at = from + j;
          t[j] = (j < cnt && at < len) ? p[at] : ' ';
        }
        break;
      }
    }
    col = std::min(col + w, FAR);
  }
};

}  // namespace

// ------------------------------------------------------------------ the Io

bool StdConsole::read_line(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  return true;
}

// Written straight to the descriptor, unbuffered: each piece is on the screen
// before the program waits for an answer. A failure (the reader of a pipe
// went away: EPIPE, with SIGPIPE ignored) ends console output only.
void StdConsole::write(std::string_view bytes) {
  if (lost_ != 0) return;
  lost_ = put_all(STDOUT_FILENO, bytes.data(), bytes.size());
}

void StdConsole::error_line(std::string_view line) {
  std::string s(line);
  s += '\n';
  (void)put_all(STDERR_FILENO, s.data(), s.size());
}

RecioError RecioError::located(i32 unit_, std::string file_, std::int64_t record_, std::string_view context) const {
  std::string m = std::string(what()) + " - " + std::string(context) + " read from " + unit_place(unit_, file_);
  if (record_ > 0) m += ", record " + std::to_string(record_);
  return RecioError(std::move(m), stmt, unit_, std::move(file_), record_, col_first, col_last, text);
}

Io::Io(Console& console, std::vector<std::string> args) : impl_(std::make_unique<Impl>(console, std::move(args))) {}

Io::~Io() {
  try {
    impl_->close_all();
  } catch (...) {
    // Nothing more can be done for the files at this point.
  }
}

void Io::connect_input(i32 unit, std::string_view name) { impl_->open_read(unit, name); }

void Io::connect_output(i32 unit, std::string_view name) { impl_->open_write(unit, name); }

void Io::connect_scratch(Scratch s) { impl_->open_scratch(s); }

void Io::bind(i32 unit, std::string name) {
  for (auto& b : impl_->bindings)
    if (b.unit == unit) {
      b = {unit, std::move(name), false};
      return;
    }
  impl_->bindings.push_back({unit, std::move(name), false});
}

std::vector<i32> Io::unused_bindings() const {
  std::vector<i32> u;
  for (const auto& b : impl_->bindings)
    if (!b.used) u.push_back(b.unit);
  return u;
}

void Io::discard_all() noexcept { impl_->discard_all(); }

void Io::write_bytes(i32 unit, std::string_view bytes) {
  Unit* u = impl_->find(unit);
  if (!u || u->mode != Unit::Mode::Write) Impl::fail(Stmt::WRITE, u, unit, 0, "the unit is not connected for writing");
  if (u->end + bytes.size() > OUT_BUFFER) impl_->flush(*u);
  if (bytes.size() >= OUT_BUFFER) {
    if (const int err = put_all(u->fd, bytes.data(), bytes.size()))
      Impl::fail(Stmt::WRITE, u, unit, 0, std::string("cannot write the file: ") + std::strerror(err));
    return;
  }
  std::memcpy(u->out.get() + u->end, bytes.data(), bytes.size());
  u->end += bytes.size();
}

void Io::discard(i32 unit) noexcept {
  auto& units = impl_->units;
  for (auto it = units.begin(); it != units.end(); ++it) {
    Unit& u = **it;
    if (u.number != unit || u.mode != Unit::Mode::Write) continue;
    if (u.fd >= 0) ::close(u.fd);
    if (!u.temp.empty()) ::unlink(u.temp.c_str());
    units.erase(it);
    impl_->last = nullptr;
    return;
  }
}

std::string Io::position(i32 unit) const {
  const Unit* u = impl_->find(unit);
  std::string s = Impl::where(u, unit);
  const std::int64_t r = unit == CONSOLE ? impl_->console_in : (u ? u->records : 0);
  if (r > 0) s += ", record " + std::to_string(r);
  return s;
}

RecioError Io::located(const RecioError& e, i32 unit, std::string_view context) const {
  const Unit* u = impl_->find(unit);
  const std::int64_t r = unit == CONSOLE ? impl_->console_in : (u ? u->records : 0);
  return e.located(unit, u ? u->name : std::string(), r, context);
}

std::string Io::answer() {
  std::string line;
  if (!impl_->console.read_line(line)) line.clear();
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  ++impl_->console_in;
  return line;
}

void Io::error_line(std::string_view line) { impl_->console.error_line(line); }

void Io::end_with_error(i32 unit, std::string_view message) noexcept {
  try {
    Unit* u = impl_->find(unit);
    if (!u || u->mode != Unit::Mode::Write) return;
    // One record after everything written, "0" for a line of space before it;
    // a line end inside the message would make records of its own.
    std::string rec = "0";
    for (char c : message) {
      if (c == '\r') rec += "\\r";
      else if (c == '\n') rec += "\\n";
      else rec += c;
    }
    rec += "\r\n";
    impl_->flush(*u);
    if (put_all(u->fd, rec.data(), rec.size()) == 0) ++u->records;
  } catch (...) {
    // The error that ended the run is what the console reports.
  }
}

void Io::write_items(i32 unit, const Format& f, std::span<const Item> items) {
  Cursor c(items);
  if (unit == CONSOLE) {
    ConsoleSink sink{*impl_, {}};
    Writer<ConsoleSink> w{sink, f};
    interpret(f, c, w);
    w.end_record();
    return;
  }
  Unit& u = impl_->for_write(unit);
  FileSink sink{*impl_, u};
  Writer<FileSink> w{sink, f};
  interpret(f, c, w);
  w.end_record();
}

void Io::read_items(i32 unit, const Format& f, std::span<const Item> items) {
  Cursor c(items);
  auto run = [&](auto& src) {
    using S = std::remove_reference_t<decltype(src)>;
    Reader<S> r{src, f};
    // A literal cannot be read: refused when the READ begins, reached or not.
    if (f.has_literal) r.fail("the format holds a literal text, which cannot be read: " + in_quotes(f.source()));
    r.next_record();
    interpret(f, c, r);
    // The rest of the record is skipped: the next READ begins a new record.
  };
  if (unit == CONSOLE) {
    ConsoleSource src{*impl_};
    run(src);
    return;
  }
  Unit& u = impl_->for_read(unit);
  FileSource src{*impl_, u};
  run(src);
}

// A scratch record is its number of values (4-byte unsigned, host order)
// followed by the values, 4 bytes each, as they are in memory; no other
// program reads these files.
void Io::write_unf_items(Scratch s, std::span<const Item> items) {
  ScratchFile& sf = impl_->use_scratch(s);
  if (!sf.writing) {
    // Writing after reading: the new record replaces everything from here on.
    const long at = std::ftell(sf.f);
    if (at < 0 || std::fseek(sf.f, at, SEEK_SET) != 0 || ::ftruncate(::fileno(sf.f), at) != 0)
      impl_->scratch_fail(Stmt::WRITE, s, sf.record + 1, "cannot position the file");
    sf.writing = true;
  }
  std::uint32_t count = 0;
  for (const Item& it : items) {
    if (it.kind == Item::Kind::Text) impl_->scratch_fail(Stmt::WRITE, s, sf.record + 1, "a text cannot be written unformatted");
    if (it.n > 0) count += static_cast<std::uint32_t>(it.n);
  }
  bool ok = std::fwrite(&count, sizeof count, 1, sf.f) == 1;
  for (const Item& it : items) {
    if (it.n <= 0) continue;
    const char* base = static_cast<const char*>(it.p);
    if (it.stride == 1) {
      ok = ok && std::fwrite(base, 4, static_cast<std::size_t>(it.n), sf.f) == static_cast<std::size_t>(it.n);
    } else {
      for (i32 j = 0; j < it.n; ++j)
        ok = ok && std::fwrite(base + static_cast<std::ptrdiff_t>(j) * it.stride * 4, 4, 1, sf.f) == 1;
    }
  }
  if (!ok) impl_->scratch_fail(Stmt::WRITE, s, sf.record + 1, std::string("cannot write the file: ") + std::strerror(errno));
  ++sf.record;
}

void Io::read_unf_items(Scratch s, std::span<const Item> items) {
  ScratchFile& sf = impl_->use_scratch(s);
  const std::int64_t rec = sf.record + 1;
  // After a WRITE the position is past the last record.
  if (sf.writing) impl_->scratch_fail(Stmt::READ, s, rec, "end of file");
  std::uint32_t count = 0;
  const std::size_t got = std::fread(&count, 1, sizeof count, sf.f);
  if (got == 0) impl_->scratch_fail(Stmt::READ, s, rec, "end of file");
  if (got != sizeof count) impl_->scratch_fail(Stmt::READ, s, rec, "the record is cut short");
  std::uint64_t need = 0;
  for (const Item& it : items) {
    if (it.kind == Item::Kind::Text) impl_->scratch_fail(Stmt::READ, s, rec, "a text cannot be read unformatted");
    if (it.n > 0) need += static_cast<std::uint64_t>(it.n);
  }
  if (need > count)
    impl_->scratch_fail(Stmt::READ, s, rec,
                        "the record holds " + std::to_string(count) + " values, the READ asks for " + std::to_string(need));
  bool ok = true;
  for (const Item& it : items) {
    if (it.n <= 0) continue;
    char* base = static_cast<char*>(it.p);
    if (it.stride == 1) {
      ok = ok && std::fread(base, 4, static_cast<std::size_t>(it.n), sf.f) == static_cast<std::size_t>(it.n);
    } else {
      for (i32 j = 0; j < it.n; ++j)
        ok = ok && std::fread(base + static_cast<std::ptrdiff_t>(j) * it.stride * 4, 4, 1, sf.f) == 1;
    }
  }
  // The values the READ does not ask for are skipped.
  if (ok && count > need) ok = std::fseek(sf.f, static_cast<long>((count - need) * 4), SEEK_CUR) == 0;
  if (!ok) impl_->scratch_fail(Stmt::READ, s, rec, "the record is cut short");
  ++sf.record;
}

void Io::rewind(Scratch s) {
  ScratchFile& sf = impl_->use_scratch(s);
  if (std::fflush(sf.f) != 0 || std::fseek(sf.f, 0, SEEK_SET) != 0)
    impl_->scratch_fail(Stmt::REWIND, s, 0, std::string("cannot position the file: ") + std::strerror(errno));
  sf.writing = false;
  sf.record = 0;
}

void Io::close_all() { impl_->close_all(); }

void Io::stop() {
  // Every output is complete and in its place before the console's last line:
  // a console that has gone away by then costs nothing but that line.
  impl_->close_all();
  impl_->console.write("Stop - Program terminated.\r\n");
}

}  // namespace korvand
