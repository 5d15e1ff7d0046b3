// Segments of a study's rows: Ward's clustering of the rows as the models read
// them, or the user's own groups from a file; each segment's mean row is then
// appended to the data, so that the engine fits it as it fits any row.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include "study/study.hpp"

namespace korvand::study {

namespace {

[[noreturn]] void fail(const std::string& what) { throw StudyError(EXIT_DATA, what); }

std::string place(const CsvTable& t, std::int64_t line, std::size_t column = 0) {
  std::string m = t.file + ", line " + std::to_string(line);
  if (column > 0) m += ", column " + std::to_string(column);
  return m;
}

// Up to five names, then how many more.
std::string some_names(const std::vector<std::string>& names) {
  std::string m;
  for (std::size_t k = 0; k < names.size() && k < 5; ++k) m += (k ? ", " : "") + quoted_text(names[k]);
  if (names.size() > 5) m += " and " + std::to_string(names.size() - 5) + " more";
  return m;
}

// The groups renumbered by size, largest first; groups of one size in the
// order of their first rows (the order in which a cut of the tree numbers
// them). `group` holds 0 for no group or 1..G; returns the new numbers and
// fills `order` with the old numbers in the new order.
std::vector<i32> by_size(const std::vector<i32>& group, i32 G, std::vector<i32>& order) {
  std::vector<i32> size(static_cast<std::size_t>(G) + 1, 0), first(static_cast<std::size_t>(G) + 1, -1);
  for (std::size_t L = 0; L < group.size(); ++L) {
    const auto g = static_cast<std::size_t>(group[L]);
    if (g == 0) continue;
    ++size[g];
    if (first[g] < 0) first[g] = static_cast<i32>(L);
  }
  order.clear();
  for (i32 g = 1; g <= G; ++g)
    if (size[static_cast<std::size_t>(g)] > 0) order.push_back(g);
  std::stable_sort(order.begin(), order.end(), [&](i32 a, i32 b) {
    const auto ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b);
    return size[ua] != size[ub] ? size[ua] > size[ub] : first[ua] < first[ub];
  });
  std::vector<i32> renumber(static_cast<std::size_t>(G) + 1, 0);
  for (std::size_t k = 0; k < order.size(); ++k) renumber[static_cast<std::size_t>(order[k])] = static_cast<i32>(k) + 1;
  std::vector<i32> out(group.size());
  for (std::size_t L = 0; L < group.size(); ++L) out[L] = renumber[static_cast<std::size_t>(group[L])];
  return out;
}

bool incomplete(const ExternalData& data, std::size_t L) {
  const float* y = data.Y.data() + L * static_cast<std::size_t>(data.NCOL);
  return std::any_of(y, y + data.NCOL, [](float v) { return std::isnan(v); });
}

// The notes about the rows that belong to no segment: without variance, or
// with missing cells.
void note_flat(const std::vector<bool>& analysed, const ExternalData& data, std::vector<std::string>& notes) {
  std::vector<std::string> flat, holes;
  for (std::size_t L = 0; L < analysed.size(); ++L)
    if (!analysed[L]) (incomplete(data, L) ? holes : flat).push_back(data.row_names[L]);
  if (!flat.empty())
    notes.push_back(std::to_string(flat.size()) + (flat.size() == 1 ? " row" : " rows") +
                    " without variance belong to no segment: " + some_names(flat));
  if (!holes.empty())
    notes.push_back(
        std::to_string(holes.size()) + (holes.size() == 1 ? " row" : " rows") +
        " with missing cells belong to no segment (the segments are of complete rows): " + some_names(holes));
}

}  // namespace

std::vector<double> analysed_rows(const ExternalData& data, Direction direction, i32 ISTAND,
                                  std::vector<bool>& analysed) {
  const auto n = static_cast<std::size_t>(data.NCOL);
  const auto NROW = static_cast<std::size_t>(data.NROW());
  const bool centre = ISTAND == 0 || ISTAND == 1, normalize = ISTAND == 0 || ISTAND == 2;
  std::vector<double> X(NROW * n, 0.0);
  analysed.assign(NROW, false);
  for (std::size_t L = 0; L < NROW; ++L) {
    const float* y = data.Y.data() + L * n;
    double* x = X.data() + L * n;
    double mean = 0;
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = direction == Direction::HIGH ? -static_cast<double>(y[i]) : static_cast<double>(y[i]);
      mean += x[i];
    }
    mean /= static_cast<double>(n);
    // The engine leaves out a row whose values are all the same; a row with
    // a missing cell has no place among the complete rows' distances.
    double var = 0;
    for (std::size_t i = 0; i < n; ++i) var += (x[i] - mean) * (x[i] - mean);
    if (var == 0.0 || std::isnan(var)) {
      std::fill(x, x + n, 0.0);
      continue;
    }
    analysed[L] = true;
    if (centre)
      for (std::size_t i = 0; i < n; ++i) x[i] -= mean;
    if (normalize) {
      double ss = 0;
      for (std::size_t i = 0; i < n; ++i) ss += x[i] * x[i];
      const double root = std::sqrt(ss / static_cast<double>(n));
      for (std::size_t i = 0; i < n; ++i) x[i] /= root;
    }
  }
  return X;
}

std::vector<i32> ward_clusters(const std::vector<double>& X, i32 n, i32 p, i32 K) {
  // The nearest-neighbour chain on the clusters' centroids: Ward's
  // dissimilarity is reducible, so the chain finds the merges of the greedy
  // agglomeration (not in the order of their heights), in O(n) memory and
  // O(n^2 p) time. Cutting the tree into K groups keeps the n - K lowest
  // merges, which is what a cut between heights does, the heights of Ward's
  // tree rising towards its root.
  const auto N = static_cast<std::size_t>(n), P = static_cast<std::size_t>(p);
  std::vector<double> centroid(X.begin(), X.begin() + static_cast<std::ptrdiff_t>(N * P));
  std::vector<double> size(N, 1.0);
  std::vector<std::size_t> id(N);  // the cluster a slot holds: rows 0..n-1, merges n..
  std::iota(id.begin(), id.end(), std::size_t{0});
  std::vector<std::size_t> active(N);  // the slots in use
  std::iota(active.begin(), active.end(), std::size_t{0});
  std::vector<std::size_t> where(N);  // a slot's place in `active`
  std::iota(where.begin(), where.end(), std::size_t{0});

  // Ward's squared dissimilarity of two slots.
  auto dissimilarity = [&](std::size_t a, std::size_t b) {
    double d = 0;
    const double* ca = centroid.data() + a * P;
    const double* cb = centroid.data() + b * P;
    for (std::size_t j = 0; j < P; ++j) d += (ca[j] - cb[j]) * (ca[j] - cb[j]);
    return 2.0 * size[a] * size[b] / (size[a] + size[b]) * d;
  };
  struct Merge {
    double height;
    std::size_t a, b, made;  // the two clusters and the cluster they make
  };
  std::vector<Merge> merges;
  merges.reserve(N > 0 ? N - 1 : 0);
  std::vector<std::size_t> chain;
  while (active.size() > 1) {
    if (chain.empty()) chain.push_back(active.front());
    const std::size_t a = chain.back();
    // The nearest slot; on a tie the chain's previous slot, so that the chain
    // always closes.
    const std::size_t previous = chain.size() > 1 ? chain[chain.size() - 2] : N;
    std::size_t best = N;
    double dbest = std::numeric_limits<double>::infinity();
    for (const std::size_t b : active) {
      if (b == a) continue;
      const double d = dissimilarity(a, b);
      if (d < dbest || (d == dbest && b == previous)) {
        dbest = d;
        best = b;
      }
    }
    if (best != previous) {
      chain.push_back(best);
      continue;
    }
    chain.pop_back();
    chain.pop_back();
    // a and best are each other's nearest: merged into slot a.
    const std::size_t b = best;
    merges.push_back({std::sqrt(dbest), id[a], id[b], N + merges.size()});
    double* ca = centroid.data() + a * P;
    const double* cb = centroid.data() + b * P;
    for (std::size_t j = 0; j < P; ++j) ca[j] = (size[a] * ca[j] + size[b] * cb[j]) / (size[a] + size[b]);
    size[a] += size[b];
    id[a] = merges.back().made;
    const std::size_t at = where[b];
    active[at] = active.back();
    where[active[at]] = at;
    active.pop_back();
  }

  // The n - K lowest merges, in the order of their heights (a merge made
  // later at the same height is made after the ones it contains). A merge is
  // never lower than the merges it contains (which rounding could otherwise
  // make it by an ulp), so that each one comes after its parts.
  std::vector<double> made_at(2 * N, 0.0);
  for (Merge& m : merges) {
    m.height = std::max({m.height, made_at[m.a], made_at[m.b]});
    made_at[m.made] = m.height;
  }
  std::stable_sort(merges.begin(), merges.end(), [](const Merge& x, const Merge& y) { return x.height < y.height; });
  std::vector<std::size_t> parent(2 * N, 0);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (std::size_t m = 0; m + static_cast<std::size_t>(K) < N; ++m) {
    parent[merges[m].a] = merges[m].made;
    parent[merges[m].b] = merges[m].made;
  }
  auto root = [&](std::size_t c) {
    while (parent[c] != c) c = parent[c];
    return c;
  };
  // Groups numbered as the rows first meet them, then by size.
  std::map<std::size_t, i32> number;
  std::vector<i32> group(N);
  for (std::size_t L = 0; L < N; ++L) {
    const auto [it, fresh] = number.emplace(root(L), static_cast<i32>(number.size()) + 1);
    group[L] = it->second;
  }
  std::vector<i32> order;
  return by_size(group, static_cast<i32>(number.size()), order);
}

Segmentation cluster_segments(const ExternalData& data, const Settings& s) {
  Segmentation out;
  std::vector<bool> analysed;
  const std::vector<double> X = analysed_rows(data, s.direction, s.ISTAND, analysed);
  // The rows that are analysed, and only they, are clustered.
  std::vector<std::size_t> rows;
  for (std::size_t L = 0; L < analysed.size(); ++L)
    if (analysed[L]) rows.push_back(L);
  const auto n = static_cast<i32>(rows.size());
  if (s.segments < 2 || s.segments > n)
    throw StudyError(
        EXIT_DATA,
        "--segments " + std::to_string(s.segments) + ": the number of segments must lie in 2.." + std::to_string(n) +
            ", the " + (n == data.NROW() ? "rows" : "rows clustered") + " of " + data.file +
            (n == data.NROW() ? std::string() : " (rows without variance or with missing cells are left out)"));
  const auto NCOL = static_cast<std::size_t>(data.NCOL);
  std::vector<double> Z(rows.size() * NCOL);
  for (std::size_t r = 0; r < rows.size(); ++r)
    std::copy_n(X.begin() + static_cast<std::ptrdiff_t>(rows[r] * NCOL), NCOL,
                Z.begin() + static_cast<std::ptrdiff_t>(r * NCOL));
  const std::vector<i32> g = ward_clusters(Z, n, data.NCOL, s.segments);

  auto& seg = out.segments;
  seg.method = "ward.D2";
  seg.of_row.assign(static_cast<std::size_t>(data.NROW()), 0);
  for (std::size_t r = 0; r < rows.size(); ++r) seg.of_row[rows[r]] = g[r];
  seg.sizes.assign(static_cast<std::size_t>(s.segments), 0);
  for (const i32 k : g) ++seg.sizes[static_cast<std::size_t>(k) - 1];
  for (i32 k = 1; k <= s.segments; ++k) seg.names.push_back("segment " + std::to_string(k));
  note_flat(analysed, data, out.notes);
  return out;
}

Segmentation given_segments(const CsvTable& t, const ExternalData& data, const Settings& s) {
  Segmentation out;
  std::map<std::string, std::size_t> row_of;  // a data row's name without blanks around it -> its index
  for (std::size_t L = 0; L < data.row_names.size(); ++L)
    row_of.emplace(std::string(trim_blanks(data.row_names[L])), L);

  if (t.records.empty())
    fail(t.file + ": the file holds no lines: a header line is needed (for example: panelist,group)");
  const CsvRecord h = t.records.front();
  if (h.cells.size() != 2)
    fail(place(t, h.line) + ": the header has " + std::to_string(h.cells.size()) +
         (h.cells.size() == 1 ? " column" : " columns") +
         "; a groups file has two: the row's name and its group's (for example: panelist,group)");
  if (row_of.count(std::string(trim_blanks(h.cells[0].text))) > 0)
    fail(place(t, h.line) + ": the first line names the row " + quoted_text(h.cells[0].text) + " of " + data.file +
         ": the file needs a header line (for example: panelist,group)");

  std::vector<i32> group(data.row_names.size(), 0);
  std::vector<std::int64_t> line_of(data.row_names.size(), 0);
  std::map<std::string, i32> number;  // a group's name (without blanks around it) -> its number in order of meeting
  std::vector<std::string> names;
  std::vector<std::int64_t> first_line;
  auto check_text = [&](const CsvCell& c, std::size_t column, const char* what) {
    if (trim_blanks(c.text).empty()) fail(place(t, c.line, column) + ": the " + what + " is empty");
    for (const char ch : c.text)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
        fail(place(t, c.line, column) + ": the " + what + " " + quoted_text(c.text) +
             " holds a line break or another control character");
    if (invalid_utf8(c.text) != std::string_view::npos)
      fail(place(t, c.line, column) + ": the " + what + " " + quoted_text(c.text) +
           " is not valid UTF-8; save the file as CSV in UTF-8");
  };
  for (std::size_t r = 1; r < t.records.size(); ++r) {
    const CsvRecord rec = t.records[r];
    if (rec.cells.size() != 2)
      fail(place(t, rec.line) + ": the line has " + std::to_string(rec.cells.size()) +
           (rec.cells.size() == 1 ? " cell" : " cells") + "; a groups file has two: the row's name and its group's");
    check_text(rec.cells[0], 1, "row name");
    check_text(rec.cells[1], 2, "group name");
    const auto it = row_of.find(std::string(trim_blanks(rec.cells[0].text)));
    if (it == row_of.end())
      fail(place(t, rec.line, 1) + ": the row " + quoted_text(rec.cells[0].text) + " is not in " + data.file);
    const std::size_t L = it->second;
    if (group[L] != 0)
      fail(place(t, rec.line, 1) + ": the row " + quoted_text(rec.cells[0].text) + " is named twice (first on line " +
           std::to_string(line_of[L]) + ")");
    const std::string key(trim_blanks(rec.cells[1].text));
    const auto [g, fresh] = number.emplace(key, static_cast<i32>(number.size()) + 1);
    if (fresh) {
      names.emplace_back(rec.cells[1].text);
      first_line.push_back(rec.line);
    }
    group[L] = g->second;
    line_of[L] = rec.line;
  }

  std::vector<std::string> without;
  for (std::size_t L = 0; L < group.size(); ++L)
    if (group[L] == 0) without.push_back(data.row_names[L]);
  if (!without.empty()) {
    if (!s.groups_missing_other)
      fail(t.file + ": " + std::to_string(without.size()) + " of the " + std::to_string(group.size()) + " rows of " +
           data.file + (without.size() == 1 ? " has" : " have") + " no group: " + some_names(without) +
           "; give every row a group, or --groups-missing other to put them in a group \"other\"");
    // The rows without a group make a group of their own; a group of that
    // name in the file would mix the user's group with them.
    if (const auto it = number.find("other"); it != number.end())
      fail(place(t, first_line[static_cast<std::size_t>(it->second) - 1], 2) +
           ": the file has a group \"other\", the name --groups-missing other gives the rows without a group; "
           "rename that group");
    const auto other = static_cast<i32>(number.size()) + 1;
    number.emplace("other", other);
    names.emplace_back("other");
    for (i32& g : group)
      if (g == 0) g = other;
  }

  // Rows without variance are left out by the engine, and so of the segments.
  std::vector<bool> analysed;
  analysed_rows(data, s.direction, s.ISTAND, analysed);
  for (std::size_t L = 0; L < group.size(); ++L)
    if (!analysed[L]) group[L] = 0;
  note_flat(analysed, data, out.notes);

  const auto G = static_cast<i32>(names.size());
  std::vector<i32> order;
  auto& seg = out.segments;
  seg.method = "groups";
  seg.file = s.groups;
  seg.of_row = by_size(group, G, order);
  if (static_cast<i32>(order.size()) < G) {
    std::vector<std::string> empty;
    std::vector<bool> kept(static_cast<std::size_t>(G) + 1, false);
    for (const i32 g : order) kept[static_cast<std::size_t>(g)] = true;
    for (i32 g = 1; g <= G; ++g)
      if (!kept[static_cast<std::size_t>(g)]) empty.push_back(names[static_cast<std::size_t>(g) - 1]);
    out.notes.push_back(std::to_string(empty.size()) + (empty.size() == 1 ? " group has" : " groups have") +
                        " no complete row with variance and no mean row: " + some_names(empty));
  }
  if (order.empty()) fail(t.file + ": no group has a complete row with variance; there are no segments to fit");
  seg.sizes.assign(order.size(), 0);
  for (const i32 k : seg.of_row)
    if (k > 0) ++seg.sizes[static_cast<std::size_t>(k) - 1];
  for (const i32 g : order) seg.names.push_back(names[static_cast<std::size_t>(g) - 1]);
  return out;
}

void append_segment_rows(ExternalData& data, RunOptions::StudyInfo::Segments& seg, const Settings& s) {
  std::vector<bool> analysed;
  const std::vector<double> X = analysed_rows(data, s.direction, s.ISTAND, analysed);
  const auto NCOL = static_cast<std::size_t>(data.NCOL);
  const std::size_t K = seg.sizes.size();
  std::vector<double> sum(K * NCOL, 0.0);
  for (std::size_t L = 0; L < seg.of_row.size(); ++L) {
    const i32 k = seg.of_row[L];
    if (k == 0) continue;
    for (std::size_t i = 0; i < NCOL; ++i) sum[(static_cast<std::size_t>(k) - 1) * NCOL + i] += X[L * NCOL + i];
  }
  // The means are of the rows as analysed, each member counting once
  // whatever its scale, and written in the direction of the data file: the
  // deck negates them again for --direction high.
  const double sign = s.direction == Direction::HIGH ? -1.0 : 1.0;
  for (std::size_t k = 0; k < K; ++k) {
    const double n = seg.sizes[k];
    for (std::size_t i = 0; i < NCOL; ++i) {
      const auto v = static_cast<float>(sign * sum[k * NCOL + i] / n);
      data.Y.push_back(v == 0.0f ? 0.0f : v);
    }
    data.row_names.push_back("segment " + std::to_string(k + 1) + " (n = " + std::to_string(seg.sizes[k]) + ")");
    seg.mean_row.push_back(data.NROW());
    seg.of_row.push_back(static_cast<i32>(k) + 1);
  }
  // A segment's confidence region, when one is asked for, comes from
  // resampling the segment's members (of_row), not from its mean row alone.
}

}  // namespace korvand::study
