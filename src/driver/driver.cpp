// DRIVER: the stages of the analysis in order, and the row arithmetic that the
// data pass and the analysis pass share.
#include "driver/driver.hpp"

#include <cmath>
#include <string>

#include "driver/rows.hpp"

namespace korvand {

namespace stages {

RowSums centre_row(Vec<const float> YRAW, Vec<float> YSTD, i32 IST) {
  const i32 n = YRAW.size();
  double sum = 0.0;
  for (i32 i = 1; i <= n; ++i) sum += YRAW(i);
  const double MEAN = sum / n;
  const bool deviations = IST == 0 || IST == 1;
  RowSums r;
  for (i32 i = 1; i <= n; ++i) {
    const double D = static_cast<double>(YRAW(i)) - MEAN;
    const float y = deviations ? static_cast<float>(D) : YRAW(i);
    YSTD(i) = y;
    r.SS += static_cast<double>(y) * y;
    r.VAR += D * D;
  }
  return r;
}

void normalize_row(Vec<float> YSTD, double SS) {
  const i32 n = YSTD.size();
  const double S = std::sqrt(SS / n);
  for (i32 i = 1; i <= n; ++i) YSTD(i) = static_cast<float>(YSTD(i) / S);
}

double mean_square_deviation(Vec<const float> Y) {
  const i32 n = Y.size();
  double sum = 0.0;
  for (i32 i = 1; i <= n; ++i) sum += Y(i);
  const double mean = sum / n;
  double ss = 0.0;
  for (i32 i = 1; i <= n; ++i) {
    const double d = Y(i) - mean;
    ss += d * d;
  }
  return ss / n;
}

Format read_format_card(Io& io, i32 IN, std::array<Word, 20>& CARD, const char* what) {
  static const Format CARDFMT = parse_format(R"(20A4)");
  io.read(IN, CARDFMT, CARD);
  std::string text;
  text.reserve(80);
  for (const Word& w : CARD) text.append(w.c.data(), w.c.size());
  try {
    return parse_format_card(text);
  } catch (const RecioError& e) {
    // The parser knows the text only: say which card it was and where it came
    // from (the unit, its file and the record of the card), in the message and
    // in the error's fields alike.
    throw io.located(e, IN, std::string("the format card of the ") + what);
  }
}

}  // namespace stages

void DRIVER(Io& io, const JobParams& job, const StoragePlan& plan, Slices& s, ResultSink* sink) {
  using namespace stages;
  CodeRecords codes(io, job.MAXANA);
  OriginalFrame frame;
  frame.NDIM = job.NDIM;
  frame.centre = read_configuration(io, job, plan, s, codes);
  const DataPass data = read_data(io, job, plan, s);
  if (data.transformation.status == TransformStatus::applied) {
    const Transformation& t = data.transformation;
    for (i32 j = 1; j <= t.weights.size(); ++j) frame.factors.push_back(t.weights(j));
    for (i32 c = 1; c <= t.rotation.cols(); ++c)
      for (i32 r = 1; r <= t.rotation.rows(); ++r) frame.rotation.push_back(t.rotation(r, c));
  }
  // The sinks of the results, in the order of their records in the report.
  SummaryTotals totals;
  ReportListing listing(io, job, plan, s, totals.totals, data.RMAX, codes);
  StoredRecords stored(io, job, s);
  StatisticsListing statistics(io, job);
  CrossStores stores(job, plan, s);
  ResultSinks sinks;
  for (ResultSink* each : std::initializer_list<ResultSink*>{&listing, &stored, &statistics, &stores, &totals, sink})
    sinks.add(each);

  ConfigurationResult config;
  config.XCONF = s.XCONF;
  config.WDIM = s.WDIM;
  config.RMAX = data.RMAX;
  config.transformation = data.transformation;
  config.centre = Vec<const float>(frame.centre.data(), job.NDIM);
  sinks.configuration(job_header(job), config);
  const Models models = prepare_models(io, job, plan, s);
  read_options(io, job, codes);
  analyse_rows(io, job, plan, s, models, data.RMAX, codes, sinks, frame);
  // The report warns under each such analysis; the job's count goes to the
  // error stream, where a run in a script is watched.
  if (totals.totals.not_estimable > 0) {
    const i32 n = totals.totals.not_estimable;
    io.error_line("warning: " + std::to_string(n) + (n == 1 ? " analysis is" : " analyses are") +
                  " not estimable (the model's design has lower rank than its number of coefficients), so " +
                  (n == 1 ? "its point is" : "their points are") + " not determined; see the report");
  }
  // The report's summary and cross-analysis report first, so that the other
  // sinks are told the analysis is complete only when it is.
  sinks.summary(summarize(totals.totals));
}

}  // namespace korvand
