// STATOP: the listing of the F tests between the nested models fitted to one
// row, from the row's statistics record. All statistics rest on the metric fit
// of each model.
#include <string>
#include <vector>

#include "report/report.hpp"

namespace korvand {

namespace {

// s with blanks after it to n characters.
std::string padded(std::string s, std::size_t n) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}

// The report's column of model names is as wide as its longest name.
constexpr std::size_t WIDTH = 24;
static_assert(
    [] {
      for (const ModelFacts& f : MODEL_TABLE)
        if (f.report.size() > WIDTH) return false;
      return true;
    }(),
    "a model's report name fits the report's column of model names");

// The names of a model as the listings print them, made once (a row's
// listing allocates nothing): in the column of names, before the values of
// its F-test line, and after "VERSUS ".
struct Names {
  std::string column, line, versus;
};

const Names& names(i32 IMOD) {
  static const std::vector<Names> all = [] {
    std::vector<Names> v(MODELS + 1);
    for (i32 m = 1; m <= MODELS; ++m) {
      const std::string name(ModelFacts::of(m)->report);
      v[static_cast<std::size_t>(m)] = {padded(name, WIDTH), padded(name + ",", WIDTH + 1), padded(name, 32)};
    }
    v[0] = {padded("", WIDTH), padded("", WIDTH + 1), padded("", 32)};
    return v;
  }();
  return all[IMOD >= 1 && IMOD <= MODELS ? static_cast<std::size_t>(IMOD) : 0];
}

ConstText text(const std::string& s) { return ConstText{s.data(), static_cast<i32>(s.size())}; }

}  // namespace

std::string_view report_model_name(i32 IMOD) { return names(IMOD).column; }

void STATOP(Io& io, const RowStatistics& st, i32 L, i32 IOUT) {
  static const Format HEAD = parse_format(
      R"("0", /, /, 13X, "STATISTICS ACROSS OPTIONS FOR ROW", I5, /, " ", 12X, "--------------------------------------")");
  static const Format NOTE = parse_format(
      R"(" ", 12X, "THE STATISTICS GIVEN BELOW DEPEND ONLY", " ON THE METRIC FIT, NOT ON THE NON-METRIC FIT.")");
  static const Format PERFECT = parse_format(R"("0", /, 13X, "PERFECT FIT FOR OPTION", I2, ". NO STATISTICS.")");
  // One model line and one comparison line ("VERSUS" it, as the smaller
  // model) per model: the layouts take the model's name, padded to the
  // column of the values after it.
  static const Format MODLIN =
      parse_format(R"("0", 12X, A, " P.VAF. =", F6.3, ", F =", F8.3, " WITH", I4, " AND", I4, " DEGREES OF FREEDOM")");
  static const Format VERSUS =
      parse_format(R"(" ", 15X, "VERSUS ", A, "F =", F8.3, " WITH", I4, " AND", I4, " DEGREES OF FREEDOM")");
  static const Format CLOSE = parse_format(R"("0", /, /)");

  io.write(IOUT, HEAD, L);
  // The statistics say nothing about a non-metric fit: tell the reader once.
  if (st.nonmetric_note) io.write(IOUT, NOTE);
  for (i32 k = 0; k < st.count; ++k) {
    const ModelStatistics& m = st.models[static_cast<std::size_t>(k)];
    if (m.perfect_fit) {
      io.write(IOUT, PERFECT, m.position);
      continue;
    }
    io.write(IOUT, MODLIN, text(names(m.model).line), m.pvaf, m.against_constant.F, m.against_constant.df1,
             m.against_constant.df2);
    if (m.compared) {
      io.write(IOUT, VERSUS, text(names(m.versus).versus), m.against_smaller.F, m.against_smaller.df1,
               m.against_smaller.df2);
    }
  }

  io.write(IOUT, CLOSE);
}

}  // namespace korvand
