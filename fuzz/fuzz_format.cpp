// Fuzzes the format parser and the formatted records: the first line of the
// input is a format card, the rest is the file that is read with it. The
// targets are made to match the card's own data descriptors, so that reading
// reaches the scanners; what was read is written again with the same format,
// to a file and to the console, and once more with reals taken bit for bit
// from the input (NaN, infinities and subnormals included).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "recio/edit.hpp"
#include "recio/recio.hpp"

namespace {

using namespace korvand;

class NullConsole : public Console {
 public:
  bool read_line(std::string&) override { return false; }
  void write(std::string_view) override {}
};

// The file that is read: unlinked at once and reached through /proc, so that
// nothing is left behind however the fuzzer ends.
int data_fd = -1;

const std::string& data_file() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/fuzz-format-XXXXXX";
    data_fd = mkstemp(p.data());
    if (data_fd >= 0) unlink(p.c_str());
    return "/proc/self/fd/" + std::to_string(data_fd);
  }();
  return path;
}

bool put_file(const std::uint8_t* p, std::size_t n) {
  data_file();
  if (data_fd < 0 || ftruncate(data_fd, 0) != 0) return false;
  return pwrite(data_fd, p, n, 0) == static_cast<ssize_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  const std::size_t nl = std::string_view(text, size).find('\n');
  const std::size_t card_len = nl == std::string_view::npos ? size : nl;
  if (card_len > 400) return 0;
  Format f;
  try {
    f = parse_format_card(std::string_view(text, card_len));
  } catch (const RecioError&) {
    return 0;
  }
  const std::size_t rest = nl == std::string_view::npos ? size : nl + 1;
  if (!put_file(data + rest, size - rest)) return 0;

  // One target per data element of the card, of the kind its descriptor reads.
  constexpr std::size_t MAX_TARGETS = 64;
  std::vector<i32> ints(MAX_TARGETS, 0);
  std::vector<float> reals(MAX_TARGETS, 0.0f);
  std::vector<Word> words(MAX_TARGETS);
  std::vector<std::string> texts(MAX_TARGETS, std::string(7, ' '));
  std::vector<Item> items;
  for (const FormatNode& n : f.nodes) {
    if (!n.is_data()) continue;
    for (i32 r = 0; r < n.rep && items.size() < MAX_TARGETS; ++r) {
      const std::size_t k = items.size();
      switch (n.op) {
        case FormatNode::Op::I: items.push_back(in_item(ints[k])); break;
        case FormatNode::Op::A: items.push_back(k % 2 ? in_item(words[k]) : in_item(Text{texts[k].data(), 7})); break;
        default: items.push_back(in_item(reals[k])); break;
      }
    }
  }

  NullConsole con;
  Io io(con, {data_file(), "/dev/null"});
  try {
    io.read_items(7, f, items);
    io.read_items(7, f, items);
  } catch (const RecioError&) {
  }
  try {
    io.write_items(8, f, items);
    io.write_items(CONSOLE, f, items);
    std::size_t at = rest;
    for (float& x : reals) {
      if (at + 4 > size) break;
      std::memcpy(&x, data + at, 4);
      at += 4;
    }
    io.write_items(8, f, items);
  } catch (const RecioError&) {
  }
  try {
    io.close_all();
  } catch (const RecioError&) {
  }
  return 0;
}
