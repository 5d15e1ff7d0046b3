// The table: a CSV file with a header line, then one line per row and
// analysis position, as a spreadsheet and R's read.csv open it. Lines end with
// CR LF (RFC 4180); names are quoted as RFC 4180 asks; a value that is not
// there or not a finite number is an empty cell.
#include <charconv>
#include <cmath>

#include "results/files_writers.hpp"

namespace korvand {

void append_csv_field(std::string& out, std::string_view text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                                        text.back() == '\t'));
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

void cell(std::string& line, FloatText& f, float v) {
  line += ',';
  if (std::isfinite(v)) f.append(line, v);
}

void cell(std::string& line, i32 v) {
  line += ',';
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  line.append(buf, r.ptr);
}

void cell(std::string& line, std::string_view text) {
  line += ',';
  append_csv_field(line, text);
}

void empty_cells(std::string& line, int n) { line.append(static_cast<std::size_t>(n), ','); }

// F, df1, df2 and p of one test; four empty cells when there is none.
void test_cells(std::string& line, FloatText& f, const FTest* t, const std::optional<double>& p) {
  if (t == nullptr) {
    empty_cells(line, 4);
    return;
  }
  cell(line, f, t->F);
  cell(line, t->df1);
  cell(line, t->df2);
  line += ',';
  if (p) {
    char buf[32];
    line.append(buf, std::to_chars(buf, buf + sizeof buf, *p).ptr);
  }
}

}  // namespace

TableWriter::TableWriter(std::string path, FloatText& floats) : path_(std::move(path)), floats_(&floats) {}

void TableWriter::connect(Io& io, const std::vector<std::string>& row_names) {
  io_ = &io;
  row_names_ = &row_names;
  io.connect_output(TABLE_UNIT, path_);
}

void TableWriter::configuration(const JobParams& job) {
  NDIM_ = job.NDIM;
  NCOL_ = job.NCOL;
  line_ =
      "row,name,position,code,model,regression,metric_fit,nonmetric_fit,vaf,F,df1,df2,p,versus,F_smaller,"
      "df1_smaller,df2_smaller,p_smaller,point,slope,intercept";
  for (const char* c : {"x", "w"})
    for (i32 k = 1; k <= NDIM_; ++k) {
      line_ += ',';
      line_ += c;
      line_ += std::to_string(k);
    }
  line_ += "\r\n";
  io_->write_bytes(TABLE_UNIT, line_);
}

void TableWriter::row(const RowResult& r, const RowPValues& p) {
  // A row left out for zero variance has no analyses, and so no line.
  if (r.omitted) return;
  FloatText& f = *floats_;
  line_.clear();
  const std::string_view name =
      row_names_->empty() || r.row < 1 || static_cast<std::size_t>(r.row) > row_names_->size()
          ? std::string_view()
          : std::string_view((*row_names_)[static_cast<std::size_t>(r.row) - 1]);
  const i32 N = std::min<i32>(r.MAXANA, 4);
  for (i32 J = 1; J <= N; ++J) {
    const AnalysisResult& a = r.analyses[static_cast<std::size_t>(J) - 1];
    if (a.code.empty()) continue;
    const i32 IMOD = a.code.model();
    char buf[16];
    line_.append(buf, std::to_chars(buf, buf + sizeof buf, r.row).ptr);
    cell(line_, name);
    cell(line_, J);
    cell(line_, code_text(a.code));
    cell(line_, model_name(IMOD));
    cell(line_, regression_name(a.code.regression()));
    cell(line_, f, a.metric_fit);
    if (a.code.nonmetric()) {
      cell(line_, f, a.nonmetric_fit);
    } else {
      empty_cells(line_, 1);
    }
    cell(line_, f, a.vaf);
    // The statistics of the analysis's model: every analysis of a model has
    // the same metric fit, and so the same tests.
    const ModelStatistics* m = nullptr;
    std::size_t mk = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(r.statistics.count); ++k)
      if (r.statistics.models[k].model == IMOD) {
        m = &r.statistics.models[k];
        mk = k;
      }
    const bool tested = m != nullptr && !m->perfect_fit;
    test_cells(line_, f, tested ? &m->against_constant : nullptr, tested ? p.constant[mk] : std::nullopt);
    if (tested && m->versus != 0) {
      cell(line_, model_name(m->versus));
      if (m->compared) {
        test_cells(line_, f, &m->against_smaller, p.smaller[mk]);
      } else {
        // One dimension: the models have the same parameters, no F.
        empty_cells(line_, 1);
        cell(line_, m->against_smaller.df1);
        cell(line_, m->against_constant.df2);
        empty_cells(line_, 1);
      }
    } else {
      empty_cells(line_, 5);
    }
    cell(line_, point_name(a.point));
    cell(line_, f, a.slope);
    cell(line_, f, a.intercept);
    for (Vec<const float> v : {a.coordinates, a.weights})
      for (i32 k = 1; k <= NDIM_; ++k) {
        if (k <= v.size()) {
          cell(line_, f, v(k));
        } else {
          empty_cells(line_, 1);
        }
      }
    line_ += "\r\n";
  }
  io_->write_bytes(TABLE_UNIT, line_);
}

void TableWriter::finish(const std::string* failure) {
  if (io_ == nullptr || done_) return;
  done_ = true;
  if (failure != nullptr) io_->discard(TABLE_UNIT);
}

}  // namespace files
}  // namespace korvand
