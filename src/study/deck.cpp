// The classic deck of a study: the analyses checked against the stimuli, the
// parameter cards, the storage the job needs, and the deck itself written
// through the record layer with lossless formats.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <iterator>

#include "job/job.hpp"
#include "study/study.hpp"

namespace korvand::study {

namespace {

[[noreturn]] void usage(const std::string& what) { throw StudyError(EXIT_USAGE, what); }

// A console for the record layer when it only writes a file.
class NoConsole : public Console {
 public:
  bool read_line(std::string&) override { return false; }
  void write(std::string_view) override {}
};

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// The facts of a code's model (a code of the study always has one).
const ModelFacts& model_of(AnalysisCode code) { return *ModelFacts::of(code.model()); }

// The models a deck can ask for (those with a place on card 3), in the order
// of their fields: V, U, W, G.
std::vector<const ModelFacts*> deck_models() {
  std::vector<const ModelFacts*> models;
  for_each_card_model([&](const ModelFacts& f) { models.push_back(&f); });
  return models;
}

// The models' letters with their names, for the message of a code that is none:
// "V vector, U unfolding, W weighted unfolding, G general unfolding".
std::string model_letters() {
  std::string s;
  for (const ModelFacts* f : deck_models())
    s += (s.empty() ? "" : ", ") + std::string(1, f->letter) + " " + std::string(f->text);
  return s;
}

// A file's name without its folder, for the title card.
std::string base_name(const std::string& path) {
  std::string b = std::filesystem::path(path).filename().string();
  return b.empty() ? path : b;
}

}  // namespace

std::vector<AnalysisCode> default_analyses() {
  static_assert(LAST_MODEL_FIELD - FIRST_MODEL_FIELD + 1 <= CARD_POSITIONS,
                "the default analyses, every model a deck can ask for, fit on one option card");
  std::vector<AnalysisCode> codes;
  for (const ModelFacts* f : deck_models()) codes.push_back(AnalysisCode::from_number(f->IMOD));
  return codes;
}

std::string code_text(AnalysisCode code) { return std::string(code.text().substr(0, 2)); }

std::vector<AnalysisCode> parse_analyses(std::string_view list) {
  std::vector<AnalysisCode> codes;
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view c = list.substr(at, end - at);
    while (!c.empty() && c.front() == ' ') c.remove_prefix(1);
    while (!c.empty() && c.back() == ' ') c.remove_suffix(1);
    // The two letters as an option field reads them: upper case, two blanks after.
    AnalysisCode code = c.size() == 2 ? AnalysisCode::from_field(upper(c) + "  ") : AnalysisCode();
    // A model without a place on card 3 cannot be asked for by the deck the
    // study writes: its letter is no code of the study.
    if (!code.empty() && ModelFacts::of(code.model())->card_field == 0) code = AnalysisCode();
    if (code.empty())
      usage("--analyses: \"" + std::string(c) + "\" is not an analysis code: a model letter (" + model_letters() +
            ") and a regression letter (M metric, P non-metric primary, S non-metric secondary), e.g. VM,UM,WM,GP");
    codes.push_back(code);
    at = end + 1;
  }
  if (codes.size() > static_cast<std::size_t>(CARD_POSITIONS)) {
    static constexpr const char* WORDS[] = {"none", "one", "two",   "three", "four",
                                            "five", "six", "seven", "eight", "nine"};
    static_assert(CARD_POSITIONS < static_cast<i32>(std::size(WORDS)));
    usage("--analyses: " + std::to_string(codes.size()) + " codes given; an option card holds at most " +
          WORDS[CARD_POSITIONS]);
  }
  return codes;
}

std::vector<AnalysisCode> study_analyses(const Settings& s, const Configuration& config,
                                         std::vector<std::string>& notes) {
  const bool given = !s.analyses.empty();
  const i32 NCOL = config.NCOL(), NDIM = config.NDIM;
  const std::string dims = std::to_string(NDIM) + (NDIM == 1 ? " dimension" : " dimensions");
  std::vector<AnalysisCode> kept;
  for (const AnalysisCode code : given ? s.analyses : default_analyses()) {
    const ModelFacts& model = model_of(code);
    const std::string text = code_text(code);
    const auto plural = [](i32 n) { return std::to_string(n) + (n == 1 ? " dimension" : " dimensions"); };
    std::string fault;
    if (NDIM < model.least_dimensions) {
      fault = text + ": the " + std::string(model.text) + " model needs at least " + plural(model.least_dimensions);
    } else if (NDIM < model.distinct_dimensions && !given) {
      // In one dimension the weights of the weighted model are one weight, which
      // the regression absorbs: it is the unfolding model again. Asked for, it
      // is run; by default it is not run twice.
      fault = text + ": in " + plural(NDIM) + " the " + std::string(model.text) + " model is the " +
              std::string(ModelFacts::of(model.smaller)->text) + " model";
    } else if (const i32 need = static_cast<i32>(model.coefficients(NDIM)); NCOL < need) {
      // As the engine counts: a model needs a stimulus for each of its regression coefficients.
      fault = "too few stimuli for " + text + ": the " + std::string(model.text) + " model in " + dims + " has " +
              std::to_string(need) + " regression coefficients and needs at least " + std::to_string(need) +
              " stimuli; " + config.file + " has " + std::to_string(NCOL);
    }
    if (fault.empty()) {
      kept.push_back(code);
    } else if (given) {
      throw StudyError(EXIT_DATA, fault);
    } else {
      notes.push_back(text + " is left out of the default analyses (" + fault + ")");
    }
  }
  if (kept.empty()) {
    // The model a deck can ask for with the fewest coefficients needs the
    // fewest stimuli (the smallest of the chain).
    const ModelFacts* fewest = nullptr;
    for (const ModelFacts* f : deck_models())
      if (!fewest || f->coefficients(NDIM) < fewest->coefficients(NDIM)) fewest = f;
    const ModelFacts& smallest = *fewest;
    throw StudyError(EXIT_DATA, "too few stimuli for any model: " + config.file + " has " + std::to_string(NCOL) +
                                    ", the " + std::string(smallest.text) + " model in " + dims + " needs at least " +
                                    std::to_string(smallest.coefficients(NDIM)));
  }
  // The preliminary transformation has its own least number of stimuli.
  if (s.ITRANS > 0) {
    const char* kind = s.ITRANS == 1 ? "weighted" : "rotated";
    i32 need = NDIM + 2;
    if (s.ITRANS == 2) need = std::max(need, NDIM * (NDIM + 1) / 2 + 1);
    if (s.ITRANS == 2 && NDIM == 1) throw StudyError(EXIT_DATA, "--transform rotated needs at least 2 dimensions");
    if (NCOL < need)
      throw StudyError(EXIT_DATA, std::string("too few stimuli for --transform ") + kind + ": it needs at least " +
                                      std::to_string(need) + " stimuli in " + dims + "; " + config.file + " has " +
                                      std::to_string(NCOL));
  }
  return kept;
}

std::string title_card(const Settings& s) {
  std::string stimuli = base_name(s.stimuli), data = base_name(s.data);
  const std::string tail = std::string(s.transpose ? " (TRANSPOSED)" : "") +
                           (s.direction == Direction::HIGH ? " DIRECTION HIGH: VALUES NEGATED" : " DIRECTION LOW");
  const std::string head = "STUDY ", mid = " X ";
  // Long file names are shortened, the longer one first, so that the card
  // keeps both and the direction.
  while (head.size() + stimuli.size() + mid.size() + data.size() + tail.size() > 80) {
    std::string& longer = stimuli.size() >= data.size() ? stimuli : data;
    if (longer.size() <= 2) break;
    longer.erase(longer.size() - 2);
    longer += '~';
  }
  std::string title = head + stimuli + mid + data + tail;
  // The card is plain ASCII: other bytes print as '?'.
  for (char& c : title)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  if (title.size() > 80) title.resize(80);
  return title;
}

JobParams job_parameters(const Settings& s, const std::vector<AnalysisCode>& analyses, const Configuration& config,
                         const ExternalData& data) {
  JobParams job;
  const std::string title = title_card(s);
  for (std::size_t k = 0; k < title.size(); ++k) job.TITLE[k / 4].c[k % 4] = title[k];
  job.NROW = data.NROW();
  job.NCOL = config.NCOL();
  job.IOPSEL = 0;
  job.IOPROW = {1, 0, 0, 0};
  job.NDIM = config.NDIM;
  job.MAXANA = static_cast<i32>(analyses.size());
  job.ITRANS = s.ITRANS;
  job.ISTAND = s.ISTAND;
  job.MODEL = {};
  for (const AnalysisCode code : analyses) job.MODEL[static_cast<std::size_t>(code.model() - 1)] = 1;
  job.NITER = s.NITER;
  job.CRIT = s.CRIT;
  job.IPRIN = s.IPRIN;
  job.IPRRES = s.IPRRES;
  job.IPRANA = s.IPRANA;
  job.NSCAT = s.NSCAT;
  job.IPLDIM = s.IPLDIM;
  job.IPRHIS = s.IPRHIS;
  job.IPRSTA = s.IPRSTA;
  job.ISTCO = 0;
  job.ISTPR = 0;
  job.IUCONF = job.IUDATA = job.IUOPT = job.IN;
  job.IUSCR1 = 1;
  job.IUSCR2 = 2;
  job.IUCOOR = job.IUWGT = job.IUROT = job.IUPRED = 0;
  job.NSETS = 1;
  return job;
}

i32 words_needed(const JobParams& job) {
  JobParams copy = job;  // the plan turns models off in the parameters it is given
  return plan_storage(copy).NTOTAL;
}

std::string value_format(i32 n) { return "(" + std::to_string(std::clamp(n, 1, 5)) + "E16.9)"; }

void write_deck(const std::string& path, const Settings& s, const JobParams& job,
                const std::vector<AnalysisCode>& analyses, const Configuration& config, const ExternalData& data) {
  static const Format TEXT = parse_format(R"(A)");
  static const Format CARD2 = parse_format(R"(3I5)");
  // The criterion in columns 46-55, four significant digits with a blank before them.
  static const Format CARD3 = parse_format(R"(9I5, 1PE10.3)");
  static const Format CARD = parse_format(R"(9I5)");
  NoConsole console;
  try {
    Io io(console, {});
    constexpr i32 DECK = 1;
    io.connect_output(DECK, path);
    const std::string title = title_card(s);
    io.write(DECK, TEXT, ConstText{title.data(), static_cast<i32>(title.size())});

    io.write(DECK, CARD2, job.NROW, job.NCOL, job.IOPSEL);
    // Card 3: each model's flag in its own field (the study asks for no model
    // without one).
    std::array<i32, 9> card3 = {job.NDIM, job.MAXANA, job.ITRANS, job.ISTAND, 0, 0, 0, 0, job.NITER};
    for (const ModelFacts& f : MODEL_TABLE)
      if (f.card_field != 0)
        card3[static_cast<std::size_t>(f.card_field - 1)] = job.MODEL[static_cast<std::size_t>(f.IMOD - 1)];
    io.write(DECK, CARD3, Vec<const i32>(card3.data(), 9), job.CRIT);
    io.write(DECK, CARD, job.IPRIN, job.IPRRES, job.IPRANA, job.NSCAT, job.IPLDIM, job.IPRHIS, job.IPRSTA, job.ISTCO,
             job.ISTPR);
    // Configuration, data and options follow in the deck; two scratch units.
    const i32 zero = 0, one = 1, two = 2;
    io.write(DECK, CARD, zero, zero, zero, one, two, zero, zero, zero, zero);

    // The configuration: one READ of all points, a record (or five values a record) per point.
    const std::string fconf = value_format(config.NDIM);
    io.write(DECK, TEXT, ConstText{fconf.data(), static_cast<i32>(fconf.size())});
    const Format CONF = parse_format_card(fconf);
    io.write(DECK, CONF, Vec<const float>(config.X.data(), static_cast<i32>(config.X.size())));

    // The data: one READ per row. With --direction high the values are negated
    // (exactly: only the sign changes), so that the classic reading, small is
    // preferred, puts ideal points at the liked stimuli.
    const std::string fdata = value_format(data.NCOL);
    io.write(DECK, TEXT, ConstText{fdata.data(), static_cast<i32>(fdata.size())});
    const Format DATA = parse_format_card(fdata);
    std::vector<float> row(static_cast<std::size_t>(data.NCOL));
    const bool negate = s.direction == Direction::HIGH;
    // A missing cell (kept as NaN) is written as the code the engine is told.
    const float code = data.missing > 0 ? missing_code(data, negate) : 0.0f;
    for (i32 L = 0; L < data.NROW(); ++L) {
      const float* y = data.Y.data() + static_cast<std::size_t>(L) * static_cast<std::size_t>(data.NCOL);
      for (i32 i = 0; i < data.NCOL; ++i)
        row[static_cast<std::size_t>(i)] = std::isnan(y[i]) ? code : negate && y[i] != 0.0f ? -y[i] : y[i];
      io.write(DECK, DATA, Vec<const float>(row.data(), data.NCOL));
    }

    // One option card for every row: the codes in fields of four columns.
    std::string card;
    for (const AnalysisCode code : analyses) card += code.text();
    io.write(DECK, TEXT, ConstText{card.data(), static_cast<i32>(card.size())});
    io.close_all();
  } catch (const RecioError& e) {
    throw StudyError(EXIT_CANTCREATE, "the deck cannot be written: " + std::string(e.what()));
  }
}

RunOptions engine_options(const std::string& folder, i32 words, const ExternalData& data, const Configuration& config,
                          const Settings& s) {
  const std::filesystem::path f(folder);
  RunOptions o;
  o.input = (f / "job.dat").string();
  o.report = (f / "report.lst").string();
  o.results = (f / "results.json").string();
  o.table = (f / "table.csv").string();
  o.resampling = s.resampling;
  o.threads = s.threads;
  // A job within the classic size runs in the classic work array, as the deck
  // would when run alone.
  if (words > IARRAY_WORDS) o.words = words;
  o.row_names = data.row_names;
  o.stimulus_names = config.names;
  o.direction = s.direction == Direction::HIGH ? "high" : "low";
  o.dimension_names = config.dimension_names;
  if (data.missing > 0) o.missing_value = missing_code(data, s.direction == Direction::HIGH);
  // The file names exactly as the user gave them.
  RunOptions::StudyInfo info;
  info.stimuli = s.stimuli;
  info.data = s.data;
  info.direction = o.direction;
  info.purpose = s.purpose == Purpose::PROPERTY ? "property" : "preference";
  info.transpose = s.transpose;
  o.study = info;
  return o;
}

}  // namespace korvand::study
