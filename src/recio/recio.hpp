// The record layer: numbered units, the console, formatted records through one
// interpreter of the format notation, unformatted scratch records, REWIND and
// the orderly stop.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "array.hpp"
#include "word.hpp"

namespace korvand {

// The unit written `*`: the console.
inline constexpr i32 CONSOLE = -1;

// Outputs of the application's own beside the numbered units take numbers
// below CONSOLE, which no job can name; Io::name_unit gives each the name that
// messages call it by.

// The two scratch files are kept apart from the numbered units.
enum class Scratch : i32 { ONE = 1, TWO = 2 };

// The kind of statement that failed.
enum class Stmt { READ, WRITE, OPEN, FORMAT, REWIND };

// The one error of the record layer. It names the statement, the unit, the file
// and, for READ, the record and the columns with the offending text. what() is
// the complete message for the console.
class RecioError : public std::runtime_error {
 public:
  RecioError(std::string message, Stmt stmt, i32 unit, std::string file, std::int64_t record, i32 col_first,
             i32 col_last, std::string text);
  Stmt stmt;
  i32 unit;             // CONSOLE for the console; 0 when no unit is concerned
  std::string file;     // the file name, empty when there is none
  std::int64_t record;  // 1-based record number on the unit, 0 when not known
  i32 col_first;        // columns of the offending field, 0 when not known
  i32 col_last;
  std::string text;  // the offending text (field or format), may be empty

  // The same error placed where it was met: on record `record` of unit `unit`
  // (file `file`), seen as `context` ("the format card of the configuration").
  // The fields are set from the arguments and the message is made from the
  // same arguments, so that the two can never disagree:
  //   "<message> - <context> read from unit 5 (job.dat), record 6".
  // The columns and the offending text are kept.
  RecioError located(i32 unit, std::string file, std::int64_t record, std::string_view context) const;
};

// Text from a record, a card or a format as messages show it: every character
// can be seen. A tab is shown as \t, a CR as \r, a LF as \n, a NUL as \0 and
// any other control character as \xHH; everything else (a backslash and a
// quote included) as it is. in_quotes() puts the result between double quotes.
// Every message of the record layer that shows such text goes through these.
std::string visible(std::string_view text);
std::string in_quotes(std::string_view text);

// A format in its parsed, internal form. Built-in layouts and run-time format
// cards parse to the same form; parsing happens once, never per record.
struct FormatNode;
class Format {
 public:
  Format();
  ~Format();
  Format(Format&&) noexcept;
  Format& operator=(Format&&) noexcept;
  Format(const Format&);
  Format& operator=(const Format&);
  const std::string& source() const { return source_; }

  // Internal form, used by the interpreter only.
  std::vector<FormatNode> nodes;
  bool has_literal = false;      // a literal or nH somewhere: an error for READ
  bool has_data = false;         // some data descriptor (I, F, E, D, G, A) somewhere
  bool revert_has_data = false;  // some data descriptor from the reversion point on
  i32 revert = 0;                // node where format reversion resumes

 private:
  std::string source_;
  friend Format parse_format(std::string_view);
  friend Format parse_format_card(std::string_view);
};

// A built-in layout as written in the code: the list without outer parentheses,
// e.g. R"("0", /, 16X, "METRIC FIT    ", F11.3)". Throws RecioError (Stmt::FORMAT).
Format parse_format(std::string_view list);
// The text of a run-time format card: optional blanks, "(", the list, the matching
// ")"; anything after it is ignored. Throws RecioError (Stmt::FORMAT).
Format parse_format_card(std::string_view card);

// Fixed-capacity text for the A descriptor (file names are 72 characters).
struct Text {
  char* p;
  i32 len;
};
struct ConstText {
  const char* p;
  i32 len;
};

// A strided run of elements: the classic "XCONF(I, 1..NDIM)" of a column-major
// matrix, n elements stride apart.
template <class T>
struct Strided {
  T* p;
  i32 n;
  i32 stride;
};

// One entry of an item list. Lists are built on the stack from the arguments of
// write/read; no heap is used per record.
struct Item {
  enum class Kind : std::uint8_t { Int, Real, Word, Text };
  Kind kind;
  void* p;     // first element (const is cast away for output; output never writes)
  i32 n;       // number of elements
  i32 stride;  // distance between elements, in elements (Text: unused)
  i32 len;     // Text only: characters per element
};

// Item-list entries for output.
inline Item out_item(const i32& v) { return {Item::Kind::Int, const_cast<i32*>(&v), 1, 1, 0}; }
inline Item out_item(const float& v) { return {Item::Kind::Real, const_cast<float*>(&v), 1, 1, 0}; }
inline Item out_item(const Word& v) { return {Item::Kind::Word, const_cast<Word*>(&v), 1, 1, 0}; }
inline Item out_item(Vec<const float> v) { return {Item::Kind::Real, const_cast<float*>(v.data()), v.size(), 1, 0}; }
inline Item out_item(Vec<float> v) { return {Item::Kind::Real, v.data(), v.size(), 1, 0}; }
inline Item out_item(Vec<const i32> v) { return {Item::Kind::Int, const_cast<i32*>(v.data()), v.size(), 1, 0}; }
inline Item out_item(Vec<i32> v) { return {Item::Kind::Int, v.data(), v.size(), 1, 0}; }
inline Item out_item(Vec<const Word> v) { return {Item::Kind::Word, const_cast<Word*>(v.data()), v.size(), 1, 0}; }
inline Item out_item(Vec<Word> v) { return {Item::Kind::Word, v.data(), v.size(), 1, 0}; }
template <std::size_t N>
inline Item out_item(const std::array<Word, N>& v) {
  return {Item::Kind::Word, const_cast<Word*>(v.data()), static_cast<i32>(N), 1, 0};
}
inline Item out_item(Strided<const float> s) { return {Item::Kind::Real, const_cast<float*>(s.p), s.n, s.stride, 0}; }
inline Item out_item(Strided<float> s) { return {Item::Kind::Real, s.p, s.n, s.stride, 0}; }
inline Item out_item(ConstText t) { return {Item::Kind::Text, const_cast<char*>(t.p), 1, 1, t.len}; }
inline Item out_item(Text t) { return {Item::Kind::Text, t.p, 1, 1, t.len}; }

// Item-list entries for input (targets).
inline Item in_item(i32& v) { return {Item::Kind::Int, &v, 1, 1, 0}; }
inline Item in_item(float& v) { return {Item::Kind::Real, &v, 1, 1, 0}; }
inline Item in_item(Word& v) { return {Item::Kind::Word, &v, 1, 1, 0}; }
inline Item in_item(Vec<float> v) { return {Item::Kind::Real, v.data(), v.size(), 1, 0}; }
inline Item in_item(Vec<i32> v) { return {Item::Kind::Int, v.data(), v.size(), 1, 0}; }
inline Item in_item(Vec<Word> v) { return {Item::Kind::Word, v.data(), v.size(), 1, 0}; }
template <std::size_t N>
inline Item in_item(std::array<Word, N>& v) {
  return {Item::Kind::Word, v.data(), static_cast<i32>(N), 1, 0};
}
inline Item in_item(Strided<float> s) { return {Item::Kind::Real, s.p, s.n, s.stride, 0}; }
inline Item in_item(Text t) { return {Item::Kind::Text, t.p, 1, 1, t.len}; }

// The console: line input, and output of bytes that the record layer has already
// put through the console's carriage-control handling (records end with CR LF).
class Console {
 public:
  virtual ~Console() = default;
  // One line without its line end; false at end of input.
  virtual bool read_line(std::string& line) = 0;
  virtual void write(std::string_view bytes) = 0;
  // One line, without its line end, on the error stream: why a job was refused,
  // or what in it was taken otherwise than it was written. The console text
  // itself stays as it is.
  virtual void error_line(std::string_view line) { (void)line; }
  // The error (an errno value) that made console output fail, 0 while it works.
  // A console that fails is given no more output; the run goes on.
  virtual int write_error() const { return 0; }
};

// The process's own console: standard input and standard output, and standard
// error for error_line (lines ended by LF there, as the host's tools expect).
// A failing standard output (a reader that went away) is remembered, not fatal.
class StdConsole : public Console {
 public:
  bool read_line(std::string& line) override;
  void write(std::string_view bytes) override;
  void error_line(std::string_view line) override;
  int write_error() const override { return lost_; }

 private:
  int lost_ = 0;
};

// An output unit's file lent by the unit table to one thread of the
// borrower's (Io::lend): bytes are written straight to the file, after what
// the unit held when it was lent (which the channel carries and writes first,
// with the first bytes written through it). It is the only way to that file
// while it is lent; it touches nothing of the unit table, so the thread that
// holds it may be another than Io's. It is given back (Io::give_back) before
// the unit is closed or discarded, and never used after that.
class UnitChannel {
 public:
  UnitChannel() = default;
  // All of the bytes; a failure throws the RecioError that Io::write_bytes
  // throws for it, naming the unit and its file. Bytes that failed are not
  // written again.
  void write(std::string_view bytes);

 private:
  friend class Io;
  int fd_ = -1;
  i32 unit_ = 0;
  std::string name_;
  std::string held_;  // what the unit held when it was lent, not yet written
};

// The unit table of a run.
class Io {
 public:
  // args: the command-line arguments after the program name; they name, in
  // order, the files of units connected without a name.
  Io(Console& console, std::vector<std::string> args);
  ~Io();  // closes everything (close_all)
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  // Explicit connections by name, made by the job entry: IN for reading, IOUT
  // for writing. A blank name is taken from the next unused command-line
  // argument or, when none is left, asked for on the console.
  void connect_input(i32 unit, std::string_view name);
  void connect_output(i32 unit, std::string_view name);
  // A scratch file: no name; it vanishes when it is closed or the run ends,
  // also when the run fails.
  void connect_scratch(Scratch s);
  // What messages call `unit` ("the results file") instead of "unit N", from
  // its next connection on.
  void name_unit(i32 unit, std::string place);
  // A name for a unit before the run: the unit's first connection without a
  // name takes it, for reading or writing as that first use asks, ahead of the
  // command-line arguments. Until then no output replaces the file it names.
  void bind(i32 unit, std::string name);
  // The bound units that the run has not connected, in the order bound.
  std::vector<i32> unused_bindings() const;

  // Formatted WRITE and READ. Items may be given in pieces; all of them form one
  // list consumed by one pass through the format (with reversion).
  template <class... A>
  void write(i32 unit, const Format& f, const A&... items) {
    const Item list[sizeof...(A) + 1] = {out_item(items)..., Item{}};
    write_items(unit, f, std::span<const Item>(list, sizeof...(A)));
  }
  template <class... A>
  void read(i32 unit, const Format& f, A&&... targets) {
    const Item list[sizeof...(A) + 1] = {in_item(targets)..., Item{}};
    read_items(unit, f, std::span<const Item>(list, sizeof...(A)));
  }
  void write_items(i32 unit, const Format& f, std::span<const Item> items);
  void read_items(i32 unit, const Format& f, std::span<const Item> items);

  // Unformatted scratch records: one record per WRITE; a READ assigns the
  // leading values of the next record (reading more than it holds is an error).
  template <class... A>
  void write_unf(Scratch s, const A&... items) {
    const Item list[sizeof...(A) + 1] = {out_item(items)..., Item{}};
    write_unf_items(s, std::span<const Item>(list, sizeof...(A)));
  }
  template <class... A>
  void read_unf(Scratch s, A&&... targets) {
    const Item list[sizeof...(A) + 1] = {in_item(targets)..., Item{}};
    read_unf_items(s, std::span<const Item>(list, sizeof...(A)));
  }
  void write_unf_items(Scratch s, std::span<const Item> items);
  void read_unf_items(Scratch s, std::span<const Item> items);
  void rewind(Scratch s);

  // Where the last record read from (or written to) a unit is, for messages
  // about its contents: "unit 5 (job.dat), record 17".
  std::string position(i32 unit) const;
  // An error met in what was read from a unit, placed on the unit's last
  // record (see RecioError::located).
  RecioError located(const RecioError& e, i32 unit, std::string_view context) const;

  // One line typed at the console, whole and without its line end: a file name
  // is never cut, whatever its length or its characters. The end of the
  // console input is an empty line.
  std::string answer();
  // One line on the console's error stream.
  void error_line(std::string_view line);
  // After a failed run: the error message as the last record of an output
  // unit (the report), when the unit is connected for writing. Nothing
  // happens otherwise, and a failure to write it is not reported again.
  void end_with_error(i32 unit, std::string_view message) noexcept;

  // Flush and close every unit and remove the scratch files. Idempotent.
  // An output is written to a temporary file beside the file it is for and
  // takes that file's place only here (or when its unit is connected anew):
  // until then the file named is untouched, and a file that the run reads is
  // never replaced. Throws the first error met; every unit is closed anyway.
  void close_all();
  // The same for every unit but those in `keep`, which stay connected as
  // they are (the scratch files stay too): the outputs finished first, so
  // that what fails there is known before the last ones are written.
  void close_all_but(std::span<const i32> keep);
  // Bytes as they are, without a record structure, after what an output unit
  // holds (a results file written by a library of its own).
  void write_bytes(i32 unit, std::string_view bytes);
  // An output unit's file lent out with what the unit holds: until
  // give_back, the unit table writes nothing to the unit (any record or
  // bytes for it are refused) and the channel is the borrower's. Nothing is
  // written here: the bytes reach the file in the order and the pieces they
  // would through write_bytes. Throws when the unit is not connected for
  // writing.
  UnitChannel lend(i32 unit);
  // The unit's file given back with the channel: the unit table writes it
  // again, after what the channel still carries. Nothing happens for a unit
  // that is not lent or not connected.
  void give_back(i32 unit, UnitChannel& channel) noexcept;
  // An output given up: its unit is closed, its temporary file removed, and
  // the file named for it stays as it was.
  void discard(i32 unit) noexcept;
  // The end of a run that must leave no file behind: every unit is closed,
  // every output's temporary file removed (the files named for output are not
  // created or replaced) and the scratch files go.
  void discard_all() noexcept;
  // The orderly stop: close_all, so that every output is complete and in its
  // place, then "Stop - Program terminated." on the console as its last line.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvand
