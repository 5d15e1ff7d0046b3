// Output records: a WRITE renders its items through the interpreter into a
// record built in place, in the unit's buffer or the console's, and each
// finished record goes to its file (with CR LF) or to the console (its
// carriage-control character consumed).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "recio/edit.hpp"
#include "recio/interpret.hpp"
#include "recio/io_impl.hpp"
#include "recio/recio.hpp"

namespace korvand {

using namespace io_impl;
using Op = FormatNode::Op;

namespace {

// Builds the records of one WRITE in the space its sink provides and hands each
// finished one to the sink.
template <class Sink>
struct Writer {
  Sink& sink;
  const Format& f;
  char* rec = sink.start();  // the record being built: room for MAX_RECORD characters
  i32 len = 0;               // characters in the record so far
  i32 col = 0;               // 0-based position of the next character
  i32 k = 0;                 // scale factor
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
    sink.fail(visible(std::string_view(f.source())
                          .substr(static_cast<std::size_t>(nd.src), static_cast<std::size_t>(nd.src_len))) +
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
  [[noreturn]] void fail(const std::string& what) {
    Io::Impl::fail(Stmt::WRITE, nullptr, CONSOLE, io.console_out + 1, what);
  }
};

}  // namespace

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

}  // namespace korvand
