// The table: a CSV file with a header line, then one line per row and
// analysis position, as a spreadsheet and R's read.csv open it. Lines end with
// CR LF (RFC 4180); names are quoted as RFC 4180 asks; a value that is not
// there or not a finite number is an empty cell.
#include <charconv>
#include <cmath>

#include "writers/files_writers.hpp"

namespace korvand {

void append_csv_field(std::string& out, std::string_view text) {
  const bool quote =
      text.find_first_of(",\"\r\n") != std::string_view::npos ||
      (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t'));
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

namespace files {

namespace {

// Value k of the row's floats; an empty cell when it is not a finite number.
void cell(TextBuffer& line, const RowFloats& f, std::size_t k) {
  line.put(',');
  if (f.finite(k)) line.put(f.text(k));
}

void cell(TextBuffer& line, i32 v) {
  line.put(',');
  line.put_int(v);
}

// One of the writer's own words ("vector", "UM"), which need no quotes.
void word(TextBuffer& line, std::string_view w) {
  line.put(',');
  line.put(w);
}

void empty_cells(TextBuffer& line, int n) {
  for (int i = 0; i < n; ++i) line.put(',');
}

void cell(TextBuffer& line, const Number& n) {
  line.put(',');
  if (n.known) line.put(n.view());
}

// The cells of one F test: F, df1, df2 and p.
constexpr int TEST_CELLS = 4;

// F, df1, df2 and p of one test; empty cells when there is none.
void test_cells(TextBuffer& line, const DoubleTest* t) {
  if (t == nullptr) {
    empty_cells(line, TEST_CELLS);
    return;
  }
  cell(line, t->F);
  cell(line, t->df1);
  cell(line, t->df2);
  cell(line, t->p);
}

}  // namespace

TableWriter::TableWriter(std::string path) : path_(std::move(path)) {}

void TableWriter::connect(Io& io, const std::vector<std::string>& row_names) {
  io_ = &io;
  row_names_ = &row_names;
  io.connect_output(TABLE_UNIT, path_);
}

void TableWriter::configuration(const JobHeader& job) {
  NDIM_ = job.dimensions;
  NCOL_ = job.stimuli;
  const bool permutations = resampling_ != nullptr && resampling_->permutations > 0;
  out.lit("row,name");
  // The segments' columns go right after the name.
  if (segments) out.lit(",segment,segment_name,is_segment");
  out.lit(",position,code,model,regression,estimable,metric_fit,nonmetric_fit,vaf,F,df1,df2,p");
  // The permutation test's p beside the F test's, when asked for.
  if (permutations) out.lit(",p_permutation");
  out.lit(",versus,F_smaller,df1_smaller,df2_smaller,p_smaller,point,slope,intercept");
  // x1.. (the frame analysed), x1_original.. (the configuration's units), w1..
  const std::pair<const char*, const char*> columns[] = {{"x", ""}, {"x", "_original"}, {"w", ""}};
  for (const auto& [c, suffix] : columns)
    for (i32 k = 1; k <= NDIM_; ++k) {
      out.put(',');
      out.put(c);
      out.put_int(k);
      out.put(suffix);
    }
  out.lit(",preferred\r\n");
}

void TableWriter::row(const RowResult& r, const RowFloats& f, const RowTests& tests, const RowResampling* rs) {
  row_lines(r, f, tests, rs, out, name_cells_);
}

// `out` is the buffer given, not the writer's own.
void TableWriter::row_lines(const RowResult& r, const RowFloats& f, const RowTests& tests, const RowResampling* rs,
                            TextBuffer& out, std::string& scratch) const {
  // A row left out for zero variance has no analyses, and so no line.
  if (r.omitted) return;
  const std::string_view name = row_names_->empty() || r.row < 1 || static_cast<std::size_t>(r.row) > row_names_->size()
                                    ? std::string_view()
                                    : std::string_view((*row_names_)[static_cast<std::size_t>(r.row) - 1]);
  std::string& quoted_name = scratch;  // kept from row to row: no allocation a row
  quoted_name.clear();
  append_csv_field(quoted_name, name);
  if (segments) {
    // A row's segment (empty for none), its name, and whether the row is a segment's mean row.
    const auto L = static_cast<std::size_t>(r.row) - 1;
    const i32 k = L < segments->of_row.size() ? segments->of_row[L] : 0;
    quoted_name += ',';
    if (k > 0) {
      quoted_name += std::to_string(k);
      quoted_name += ',';
      append_csv_field(quoted_name, segments->names[static_cast<std::size_t>(k) - 1]);
    } else {
      quoted_name += ',';
    }
    const bool mean = k > 0 && segments->mean_row[static_cast<std::size_t>(k) - 1] == r.row;
    quoted_name += mean ? ",true" : ",false";
  }
  const i32 N = std::min<i32>(r.MAXANA, CARD_POSITIONS);
  for (i32 J = 1; J <= N; ++J) {
    const AnalysisResult& a = r.analyses[static_cast<std::size_t>(J) - 1];
    if (a.code.empty()) continue;
    const i32 IMOD = a.code.model();
    const std::size_t k = f.analysis(J);
    out.put_int(r.row);
    out.put(',');
    out.put(quoted_name);
    cell(out, J);
    word(out, code_text(a.code));
    word(out, model_text(IMOD));
    word(out, regression_text(a.code.regression()));
    word(out, a.estimable ? "true" : "false");
    cell(out, f, k + RowFloats::METRIC_FIT);
    if (a.code.nonmetric()) {
      cell(out, f, k + RowFloats::NONMETRIC_FIT);
    } else {
      empty_cells(out, 1);
    }
    cell(out, f, k + RowFloats::VAF);
    // The tests of the analysis's model: every analysis of a model has the
    // same metric fit, and so the same tests.
    const ModelTests* m = tests.of_model(IMOD);
    const bool tested = m != nullptr && !m->perfect_fit;
    test_cells(out, tested ? &m->constant : nullptr);
    if (resampling_ != nullptr && resampling_->permutations > 0) {
      if (rs != nullptr) {
        cell(out, rs->p[static_cast<std::size_t>(J) - 1]);
      } else {
        empty_cells(out, 1);
      }
    }
    // A smaller model of the same rank is no test: empty cells, as for none.
    if (tested && m->versus != 0 && m->smaller.df1 > 0) {
      word(out, model_text(m->versus));
      test_cells(out, &m->smaller);
    } else {
      empty_cells(out, 1 + TEST_CELLS);  // the smaller model's name and its test
    }
    if (a.estimable) {
      word(out, point_text(a.point));
      cell(out, f, k + RowFloats::SLOPE);
      cell(out, f, k + RowFloats::INTERCEPT);
      for (i32 q = 0; q < NDIM_; ++q) cell(out, f, k + RowFloats::COORDINATES + static_cast<std::size_t>(q));
      for (i32 q = 2 * NDIM_; q < 3 * NDIM_; ++q) {
        if (a.coordinates_original.size() == NDIM_) {
          cell(out, f, k + RowFloats::COORDINATES + static_cast<std::size_t>(q));
        } else {
          out.put(',');
        }
      }
      for (i32 q = NDIM_; q < 2 * NDIM_; ++q) cell(out, f, k + RowFloats::COORDINATES + static_cast<std::size_t>(q));
    } else {
      // Not determined by the data: point, slope, intercept, coordinates
      // (both frames) and weights are empty.
      empty_cells(out, 3 + 3 * NDIM_);
    }
    out.put(',');
    if (tests.preferred != 0) out.put(model_text(tests.preferred));
    out.lit("\r\n");
  }
}

void TableWriter::finish(const std::string* failure) {
  if (io_ == nullptr || done_) return;
  done_ = true;
  if (failure != nullptr) io_->discard(TABLE_UNIT);
}

}  // namespace files
}  // namespace korvand
