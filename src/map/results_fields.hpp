// The fields of a results file as the reader sees them: a row's values in a
// light document, everything else in a JSON document, and a checked view of
// either that names the field's path in every message.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>
#include <type_traits>

#include "map/map.hpp"
#include "map/quote.hpp"

namespace korvand::map::results {

using Json = nlohmann::ordered_json;

[[noreturn]] inline void fail(const std::string& file, const std::string& what) {
  throw MapError(MapErrorKind::input, shown(file) + ": " + what);
}

// The values of one row, as the parser gives them: a flat list of nodes
// with their keys and strings in one buffer, kept from row to row so that a
// row costs no allocation once the first rows have been read.
struct LightDoc {
  enum Kind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };
  struct Node {
    Kind kind = null;
    bool b = false;
    union {
      std::int64_t i = 0;
      std::uint64_t u;
      double d;
    };
    std::uint32_t key_at = 0, key_len = 0, str_at = 0, str_len = 0;
    std::int32_t first = -1, last = -1, next = -1;
    std::uint32_t size = 0;
  };
  std::vector<Node> nodes;
  std::string text;  // keys and strings
  void clear() {
    nodes.clear();
    text.clear();
  }
  std::string_view key(const Node& n) const { return {text.data() + n.key_at, n.key_len}; }
  std::string_view str(const Node& n) const { return {text.data() + n.str_at, n.str_len}; }
};

// A value of a document, seen the same way whether it is a JSON value or a
// node of a LightDoc.
struct JsonNode {
  const Json* j;
  bool is_object() const { return j->is_object(); }
  bool is_array() const { return j->is_array(); }
  bool is_null() const { return j->is_null(); }
  bool is_number() const { return j->is_number(); }
  bool is_integer() const { return j->is_number_integer(); }
  bool is_boolean() const { return j->is_boolean(); }
  bool is_string() const { return j->is_string(); }
  std::size_t size() const { return j->size(); }
  std::optional<JsonNode> find(const char* key, std::int32_t&) const {
    auto it = j->find(key);
    if (it == j->end()) return std::nullopt;
    return JsonNode{&*it};
  }
  JsonNode at(std::size_t i) const { return JsonNode{&(*j)[i]}; }
  double number() const { return j->get<double>(); }
  std::int64_t integer() const { return j->get<std::int64_t>(); }
  bool boolean() const { return j->get<bool>(); }
  std::string string() const { return j->get<std::string>(); }
};

struct LightNode {
  const LightDoc* doc;
  std::int32_t n;
  const LightDoc::Node& node() const { return doc->nodes[static_cast<std::size_t>(n)]; }
  bool is_object() const { return node().kind == LightDoc::object; }
  bool is_array() const { return node().kind == LightDoc::array; }
  bool is_null() const { return node().kind == LightDoc::null; }
  bool is_number() const {
    const auto k = node().kind;
    return k == LightDoc::integer || k == LightDoc::unsigned_integer || k == LightDoc::floating;
  }
  bool is_integer() const {
    const auto k = node().kind;
    return k == LightDoc::integer || k == LightDoc::unsigned_integer;
  }
  bool is_boolean() const { return node().kind == LightDoc::boolean; }
  bool is_string() const { return node().kind == LightDoc::string; }
  std::size_t size() const { return node().size; }
  // Fields are mostly asked for in the order of the file: the search starts
  // after the member found last (`cursor`) and wraps around.
  std::optional<LightNode> find(const char* key, std::int32_t& cursor) const {
    const std::string_view k(key);
    const auto& nodes = doc->nodes;
    const std::int32_t start = cursor >= 0 ? nodes[static_cast<std::size_t>(cursor)].next : node().first;
    for (std::int32_t c = start; c >= 0; c = nodes[static_cast<std::size_t>(c)].next)
      if (doc->key(nodes[static_cast<std::size_t>(c)]) == k) return LightNode{doc, cursor = c};
    for (std::int32_t c = node().first; c >= 0 && c != start; c = nodes[static_cast<std::size_t>(c)].next)
      if (doc->key(nodes[static_cast<std::size_t>(c)]) == k) return LightNode{doc, cursor = c};
    return std::nullopt;
  }
  LightNode at(std::size_t i) const {
    std::int32_t c = node().first;
    for (std::size_t k = 0; k < i; ++k) c = doc->nodes[static_cast<std::size_t>(c)].next;
    return LightNode{doc, c};
  }
  double number() const {
    const auto& x = node();
    return x.kind == LightDoc::floating  ? x.d
           : x.kind == LightDoc::integer ? static_cast<double>(x.i)
                                         : static_cast<double>(x.u);
  }
  std::int64_t integer() const {
    const auto& x = node();
    if (x.kind == LightDoc::integer) return x.i;
    return x.u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(x.u);
  }
  bool boolean() const { return node().b; }
  std::string string() const { return std::string(doc->str(node())); }
};

// A field of the document with its path, for messages. The path is built
// only when a message needs it, from the fields it was reached through (a
// field lives no longer than the one it came from).
template <class Node>
class FieldT {
 public:
  FieldT(Node j, std::string path, const std::string& file) : j_(j), root_(std::move(path)), file_(&file) {}

  [[noreturn]] void bad(const std::string& what) const { fail(*file_, "field " + path() + ": " + what); }

  bool has(const char* key) const { return j_.is_object() && j_.find(key, cursor_).has_value(); }
  FieldT operator[](const char* key) const {
    if (!j_.is_object()) bad("is not an object");
    auto it = j_.find(key, cursor_);
    if (!it) fail(*file_, "field " + child_path(key) + ": missing");
    return FieldT(*it, this, key, 0, *file_);
  }
  FieldT operator[](std::size_t i) const {
    // Walking an array in order goes from the entry before, not from the start.
    Node n = (std::is_same_v<Node, LightNode> && cache_ && i == cache_index_ + 1) ? next_of(cache_node_) : j_.at(i);
    cache_ = true;
    cache_index_ = i;
    cache_node_ = n;
    return FieldT(n, this, nullptr, i, *file_);
  }

  bool is_null() const { return j_.is_null(); }
  const Node& node() const { return j_; }
  std::string path() const {
    if (!parent_) return root_;
    return parent_->child_path(key_, index_);
  }

  std::size_t array(std::optional<std::size_t> expected = std::nullopt) const {
    if (!j_.is_array()) bad("is not an array");
    if (expected && j_.size() != *expected)
      bad("has " + std::to_string(j_.size()) + " entries, " + std::to_string(*expected) + " expected");
    return j_.size();
  }
  void object() const {
    if (!j_.is_object()) bad("is not an object");
  }
  double number() const {
    if (!j_.is_number()) bad(j_.is_null() ? "is null (not computed)" : "is not a number");
    double v = j_.number();
    if (!std::isfinite(v)) bad("is not a finite number");
    return v;
  }
  std::optional<double> number_or_null() const {
    if (j_.is_null()) return std::nullopt;
    return number();
  }
  int integer() const {
    if (!j_.is_integer()) bad("is not an integer");
    auto v = j_.integer();
    if (v < -2147483647 || v > 2147483647) bad("is out of range");
    return static_cast<int>(v);
  }
  std::optional<int> integer_or_null() const {
    if (j_.is_null()) return std::nullopt;
    return integer();
  }
  bool boolean() const {
    if (!j_.is_boolean()) bad("is not true or false");
    return j_.boolean();
  }
  std::optional<bool> boolean_or_null() const {
    if (j_.is_null()) return std::nullopt;
    return boolean();
  }
  std::string string() const {
    if (!j_.is_string()) bad("is not a string");
    return j_.string();
  }
  std::optional<std::string> string_or_null() const {
    if (j_.is_null()) return std::nullopt;
    return string();
  }
  // One of the given words.
  std::size_t choice(std::initializer_list<const char*> words) const {
    std::string s = string();
    std::size_t k = 0;
    std::string list;
    for (const char* w : words) {
      if (s == w) return k;
      list += (k ? ", \"" : "\"") + std::string(w) + "\"";
      ++k;
    }
    bad(quote(s) + " is none of " + list);
  }

 private:
  FieldT(Node j, const FieldT* parent, const char* key, std::size_t index, const std::string& file)
      : j_(j), parent_(parent), key_(key), index_(index), file_(&file) {}
  std::string child_path(const char* key, std::size_t index = 0) const {
    const std::string p = path();
    if (!key) return p + "[" + std::to_string(index) + "]";
    return p.empty() ? std::string(key) : p + "." + key;
  }
  static Node next_of(const Node& n);

  Node j_;
  const FieldT* parent_ = nullptr;
  const char* key_ = nullptr;
  std::size_t index_ = 0;
  std::string root_;
  const std::string* file_;
  mutable std::int32_t cursor_ = -1;
  mutable bool cache_ = false;
  mutable std::size_t cache_index_ = 0;
  mutable Node cache_node_{};
};

template <>
inline JsonNode FieldT<JsonNode>::next_of(const JsonNode&) {
  return JsonNode{nullptr};  // not used: a JSON array is indexed directly
}
template <>
inline LightNode FieldT<LightNode>::next_of(const LightNode& n) {
  return LightNode{n.doc, n.node().next};
}

using Field = FieldT<JsonNode>;
using RowField = FieldT<LightNode>;

}  // namespace korvand::map::results
