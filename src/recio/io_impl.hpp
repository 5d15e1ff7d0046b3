// Private to the record layer: what the parts of Io share. The unit table and
// its files (units.cpp), output records (write.cpp), input records (read.cpp),
// unformatted scratch records (scratch.cpp) and the facade (io.cpp) all work on
// one Io::Impl; the interpreter of the format notation is in interpret.hpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recio/edit.hpp"
#include "recio/recio.hpp"

namespace korvand {

namespace io_impl {

// The longest output record, in characters: a record of exactly this length is
// written, a longer one is refused with a message that states the limit.
inline constexpr i32 MAX_RECORD = 65536;

// Input records may be of any length. The first MAX_LINE characters of each are
// kept and can be read; the rest of a longer record is skipped as it is read,
// so that a unit's buffer never holds more than IN_CAPACITY bytes. A field
// beyond the kept part of a longer record is refused, never read as blanks.
inline constexpr i32 MAX_LINE = 1 << 20;
// Room after the kept part of a longer record, to read on through its rest.
inline constexpr std::size_t IN_CHUNK = 1u << 16;
// The most an input unit's buffer grows to: the kept part and the room after it.
inline constexpr std::size_t IN_CAPACITY = static_cast<std::size_t>(MAX_LINE) + IN_CHUNK;
// An input unit's buffer at the start; it doubles, up to IN_CAPACITY, only for
// a record that does not fit.
inline constexpr std::size_t IN_START = 1u << 16;

// A format that runs on through this many control items in a row without
// reaching a data descriptor is stopped ("9999(9999(9999(TL1)))"): it would
// only spin. Groups of nothing but X and TR count as one item, whatever their
// count; on output each record ended by "/" counts ("2147483647/").
inline constexpr long RUNAWAY = 1L << 18;

// Output is written to the file in pieces of this size.
inline constexpr std::size_t OUT_BUFFER = 1u << 16;
// An output unit's buffer: up to OUT_BUFFER bytes of finished records, and
// after them room for the record being built and its CR LF.
inline constexpr std::size_t OUT_CAPACITY = OUT_BUFFER + MAX_RECORD + 2;

// The stdio buffer of a scratch file.
inline constexpr std::size_t SCRATCH_BUFFER = 1u << 16;

// The longest file name that the name of its temporary file repeats; a longer
// one leaves room for the temporary file's marks ("." and "korvand-XXXXXX").
inline constexpr std::size_t TEMP_NAME_KEPT = 200;

// Writes all n bytes to fd; 0, or the errno of the failure.
int put_all(int fd, const char* p, std::size_t n);

// "unit 5 (job.dat)", "unit 7", "the console", "the results file (r.json)":
// `place` is the unit's own name when it has one (Io::name_unit).
std::string unit_place(i32 number, const std::string& file, const std::string& place = {});

// How an item kind is named in a message: "an integer", "a real", ...
const char* kind_name(Item::Kind k);

// The statement a message is about: "READ", "WRITE", ...
const char* stmt_name(Stmt s);

}  // namespace io_impl

// A connected unit: a file, or a device written in place, for input or output.
struct Unit {
  enum class Mode { Read, Write };
  i32 number = 0;
  std::string name;
  std::string place;  // what messages call the unit instead of "unit N", when named
  Mode mode = Mode::Read;
  int fd = -1;
  // The file named, for telling whether two names mean one file: the file
  // open for input and for a device; for an output to a temporary file, the
  // file it is to replace (when there was one at the connection).
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;  // the name made absolute and normal (links resolved)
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
  std::size_t end = 0;  // input: end of the bytes read; output: end of the finished records
  bool eof = false;
  bool lent = false;  // output: its file is lent out (Io::lend), and not written here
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
  std::unique_ptr<char[]> rec;  // the console record being built, MAX_RECORD bytes
  std::string line;             // the last console line read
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

  // The units named by Io::name_unit: (number, name in messages).
  std::vector<std::pair<i32, std::string>> places;
  const std::string& place_of(i32 number) const {
    static const std::string none;
    for (const auto& p : places)
      if (p.first == number) return p.second;
    return none;
  }

  // Files read by this run, by device and inode, for as long as the run lasts.
  std::vector<std::pair<dev_t, ino_t>> read_files;

  Impl(Console& c, std::vector<std::string> a) : console(c), args(std::move(a)) {}

  Unit* find(i32 number) {
    if (last && last->number == number) return last;
    for (auto& u : units)
      if (u->number == number) return last = u.get();
    return nullptr;
  }

  static std::string where(const Unit* u, i32 number) {
    return u ? io_impl::unit_place(number, u->name, u->place) : io_impl::unit_place(number, std::string());
  }

  // ---------------------------------------------- the units (units.cpp)
  [[noreturn]] static void fail(Stmt st, const Unit* u, i32 number, std::int64_t record, const std::string& what);
  [[noreturn]] void open_fail(i32 number, const std::string& name, const std::string& what);
  std::string name_for(i32 number, std::string_view given);
  void check_name(i32 number, const std::string& name);
  Unit* on_file(const struct stat* st, const std::string& path);
  bool was_read(const struct stat& st) const;
  void finish(Unit& u);
  void close_unit(i32 number);
  Unit& open_read(i32 number, std::string_view given);
  std::string named_later(const std::string& name) const;
  Unit& open_write(i32 number, std::string_view given);
  static int make_temp(const std::string& path, std::string& temp);
  void flush(Unit& u);
  void discard_all() noexcept;
  void close_all();
  void close_all_but(std::span<const i32> keep);

  Unit& for_write(i32 number) {
    Unit* u = find(number);
    if (!u) return open_write(number, "");
    if (u->mode != Unit::Mode::Write)
      fail(Stmt::WRITE, u, number, 0, "the unit is open for reading and cannot be written");
    if (u->lent) fail(Stmt::WRITE, u, number, 0, "the unit's file is lent out and cannot be written here");
    return *u;
  }

  Unit& for_read(i32 number) {
    Unit* u = find(number);
    if (!u) return open_read(number, "");
    if (u->mode != Unit::Mode::Read) fail(Stmt::READ, u, number, 0, "the unit is open for writing and cannot be read");
    return *u;
  }

  // ---------------------------------------- input records (read.cpp)
  void fill(Unit& u);
  bool next_line(Unit& u, const char*& p, i32& len, bool& cut);

  // ---------------------------------------- scratch files (scratch.cpp)
  ScratchFile& scratch_of(Scratch s) { return scratch[s == Scratch::ONE ? 0 : 1]; }
  static i32 scratch_no(Scratch s) { return s == Scratch::ONE ? 1 : 2; }
  [[noreturn]] void scratch_fail(Stmt st, Scratch s, std::int64_t record, const std::string& what);
  void open_scratch(Scratch s);
  ScratchFile& use_scratch(Scratch s);
};

}  // namespace korvand
