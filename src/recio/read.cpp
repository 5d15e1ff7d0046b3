// Input records: a READ takes one record after another from its file (of any
// length, the first MAX_LINE characters kept) or from the console, and scans
// the fields of the items through the interpreter.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "recio/edit.hpp"
#include "recio/interpret.hpp"
#include "recio/io_impl.hpp"
#include "recio/recio.hpp"

namespace korvand {

using namespace io_impl;
using Op = FormatNode::Op;

// Reads more of a file after the bytes held, as far as the buffer has room.
void Io::Impl::fill(Unit& u) {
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
bool Io::Impl::next_line(Unit& u, const char*& p, i32& len, bool& cut) {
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

namespace {

// Element k of an item.
template <class T>
T* element(const Item& it, i32 k) {
  return static_cast<T*>(it.p) + static_cast<std::ptrdiff_t>(k) * it.stride;
}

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
    fail(visible(std::string_view(f.source())
                     .substr(static_cast<std::size_t>(nd.src), static_cast<std::size_t>(nd.src_len))) +
         " cannot read " + kind_name(kind));
  }

  void bad_field(edit::Scan s, const char* fp, i32 n, i32 w, bool integer) {
    // Only the blanks around the text are left out: a tab or a CR in the field
    // is part of what is wrong and is shown.
    std::string_view t(fp, static_cast<std::size_t>(n));
    const auto a = t.find_first_not_of(' ');
    t = a == std::string_view::npos ? std::string_view() : t.substr(a, t.find_last_not_of(' ') - a + 1);
    const char* what = s == edit::Scan::Range ? (integer ? " is beyond the range of a 32-bit integer"
                                                         : " is beyond the range of single precision")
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

}  // namespace korvand
