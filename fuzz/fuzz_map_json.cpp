// The results file's JSON reader against the JSON library on the same bytes:
// each accepts what the other accepts, and what both accept reads as the same
// values (compared as written out, so that the kinds of numbers count too).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "map/json_reader.hpp"

namespace {

using Json = nlohmann::ordered_json;

// The document again, from the reader's events (a repeated key: the last value).
struct Rebuild {
  Json root;
  std::vector<Json*> stack;
  std::string pending;
  Json* put(Json v) {
    if (stack.empty()) {
      root = std::move(v);
      return &root;
    }
    if (stack.back()->is_array()) {
      stack.back()->push_back(std::move(v));
      return &stack.back()->back();
    }
    return &((*stack.back())[pending] = std::move(v));
  }
  bool null() { return put(nullptr), true; }
  bool boolean(bool v) { return put(v), true; }
  bool number_integer(std::int64_t v) { return put(v), true; }
  bool number_unsigned(std::uint64_t v) { return put(v), true; }
  bool number_float(double v) { return put(v), true; }
  bool string(std::string_view v) { return put(std::string(v)), true; }
  bool key(std::string_view k) { return pending.assign(k), true; }
  bool start_object() { return stack.push_back(put(Json::object())), true; }
  bool start_array() { return stack.push_back(put(Json::array())), true; }
  bool end_object() { return stack.pop_back(), true; }
  bool end_array() { return stack.pop_back(), true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  korvand::map::json::Tokenizer t(text);
  Rebuild h;
  const auto r = t.parse(h);
  const bool ours = r.status == korvand::map::json::Status::ok;
  // The library takes a NUL byte as the end of its input; no JSON text holds
  // one (raw in a string it is a control character, elsewhere not a blank).
  const bool theirs = text.find('\0') == std::string_view::npos && Json::accept(text);
  if (ours != theirs) std::abort();
  if (ours && h.root.dump() != Json::parse(text).dump()) std::abort();
  if (!ours && (r.line == 0 || r.column > size + 1)) std::abort();
  return 0;
}
