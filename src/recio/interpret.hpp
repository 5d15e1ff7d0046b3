// Private to the record layer: the one interpreter of the format notation. It
// walks a parsed format for one statement and hands each data descriptor, with
// the elements of the items it takes, to a handler that renders (write.cpp) or
// scans (read.cpp) them. A template, so that each handler's fields are compiled
// into the walk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "recio/edit.hpp"
#include "recio/io_impl.hpp"
#include "recio/recio.hpp"

namespace korvand::io_impl {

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
  using Op = FormatNode::Op;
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

}  // namespace korvand::io_impl
