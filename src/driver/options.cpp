// The fourth stage of the analysis: the option cards, read as the option-set
// selection asks, matched against the code table, and one record of numeric
// codes per row on scratch file 2.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "driver/stages.hpp"

namespace korvand::stages {

namespace {

// The field as typed, without its trailing blanks, in quotes, with characters
// that would not show written as escapes.
std::string quoted(const Word& field) {
  std::string_view text(field.c.data(), field.c.size());
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return in_quotes(text);
}

// The legend's entries of the models, made from the model table: the models
// a deck can ask for in the order of their fields on card 3 (from the smallest
// model of the nested chain up), its letter and its report name without
// " MODEL", the names blank-padded to the longest ("V  = VECTOR  ...").
std::vector<std::string> model_legend() {
  constexpr std::string_view suffix = " MODEL";
  auto name = [&](const ModelFacts& f) {
    std::string_view n = f.report;
    if (n.size() > suffix.size() && n.substr(n.size() - suffix.size()) == suffix) n.remove_suffix(suffix.size());
    return n;
  };
  std::size_t width = 0;
  for_each_card_model([&](const ModelFacts& f) { width = std::max(width, name(f).size()); });
  std::vector<std::string> lines;
  for_each_card_model([&](const ModelFacts& f) {
    std::string n(name(f));
    n.resize(width, ' ');
    lines.push_back(std::string(1, f.letter) + "  = " + n);
  });
  return lines;
}

}  // namespace

void read_options(Io& io, const JobParams& job, CodeRecords& records) {
  // The legend: a line for each model (model_legend), then the regressions.
  static const Format LEGEND_MODEL = parse_format(R"("0", /, 5X, "MODEL:      ", A)");
  static const Format LEGEND_NEXT = parse_format(R"(" ", 4X, "            ", A)");
  static const Format LEGEND = parse_format(
      R"(" ", 4X, "REGRESSION:  M = METRIC            ", /, " ", 4X, "             P = NON-METRIC, ", "PRIMARY APPROACH TO TIES", /, " ", 4X, "             S = NON-METRIC, ", "SECONDARY APPROACH TO TIES")");
  static const std::vector<std::string> MODEL_LINES = model_legend();
  static const Format HEAD = parse_format(R"("0", /, /, 19X, "ANALYSIS", /, " ", 4X, "OPTION SET:", 4I4)");
  static const Format CARDFMT = parse_format(R"(4A4)");
  static const Format ECHO = parse_format(R"(" ", 10X, I5, 2X, 4A4)");
  static const Format NOTAPPLIED = parse_format(
      R"("0", /, 5X, "*** WARNING *** OPTION", I2, " WILL NOT BE", " APPLIED. EITHER THE MODEL HAS NOT BEEN REFERRED TO", /, "0", 20X, "ON CARD 3", " OR THE NUMBER OF TARGET POINTS IS NOT SUFFICIENT", " TO FIT THIS MODEL.")");
  static constexpr std::array<i32, CARD_POSITIONS> POSITIONS = [] {
    std::array<i32, CARD_POSITIONS> p{};
    for (i32 J = 1; J <= CARD_POSITIONS; ++J) p[static_cast<std::size_t>(J - 1)] = J;
    return p;
  }();

  const i32 MAXANA = job.MAXANA;
  for (const std::string& line : MODEL_LINES)
    io.write(job.IOUT, &line == &MODEL_LINES.front() ? LEGEND_MODEL : LEGEND_NEXT,
             ConstText{line.data(), static_cast<i32>(line.size())});
  io.write(job.IOUT, LEGEND);
  io.write(job.IOUT, HEAD, Vec<const i32>(POSITIONS.data(), MAXANA));

  std::array<Word, CARD_POSITIONS> IOPT;
  std::array<i32, CARD_POSITIONS> codes{};  // the codes of the last card read; rows without a card inherit them
  i32 ISET = 1, ICARD = 1;
  for (i32 L = 1; L <= job.NROW; ++L) {
    bool card = false;
    if (job.IOPSEL <= 0) {
      card = L == 1;
    } else if (job.IOPSEL == 1) {
      card = true;
    } else if (job.IOPSEL == 2 && L == job.IOPROW[static_cast<std::size_t>(ISET - 1)]) {
      card = true;
      if (ISET < 4) ++ISET;
    }

    if (card) {
      IOPT.fill(Word{});
      io.read(job.IUOPT, CARDFMT, Vec<Word>(IOPT.data(), MAXANA));
      io.write(job.IOUT, ECHO, ICARD, Vec<const Word>(IOPT.data(), MAXANA));
      ++ICARD;
      for (i32 J = 1; J <= MAXANA; ++J) {
        const auto j = static_cast<std::size_t>(J - 1);
        AnalysisCode code = AnalysisCode::from_field(std::string_view(IOPT[j].c.data(), 4));
        // A field that is no code leaves its position empty, and the report
        // keeps its layout; but a mis-spaced card would run no analysis
        // without a word, so the error stream names every such field. A blank
        // field is the way to leave a position empty and passes unremarked.
        if (code.empty() && !(IOPT[j] == Word{}))
          io.error_line("option card " + std::to_string(ICARD - 1) + ", field " + std::to_string(J) + ": " +
                        quoted(IOPT[j]) + " is not an analysis code; the position is empty");
        // A code that is not empty names one of the four models, 1..4.
        if (!code.empty() && job.MODEL[static_cast<std::size_t>(code.model() - 1)] != 1) {
          io.write(job.IOUT, NOTAPPLIED, J);
          code = AnalysisCode();
        }
        codes[j] = code.number();
      }
    }
    records.write(Vec<const i32>(codes.data(), MAXANA));
  }
  records.rewind();
}

}  // namespace korvand::stages
