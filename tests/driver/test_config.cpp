// The configuration stage: its one READ with the job's own format, the
// centring lines, the optional listing, and bad configuration input.
#include "driver/job_fixture.hpp"

namespace korvand::driver_test {
namespace {

// A one-row vector-model job around a given configuration; the coordinates go
// to unit 7 (the first command-line argument) so that the configuration as
// analysed can be read back.
Job config_job(int NCOL, int NDIM, const std::string& format, std::vector<std::string> config) {
  Job j;
  j.NROW = 1;
  j.NCOL = NCOL;
  j.NDIM = NDIM;
  j.MAXANA = 1;
  j.MU = j.MW = j.MG = 0;
  j.card4[7] = 1;  // ISTCO
  j.card5[5] = 7;  // IUCOOR
  j.config_format = format;
  j.config = std::move(config);
  j.data_format = "(20F4.0)";
  std::vector<double> row;
  for (int i = 1; i <= NCOL; ++i) row.push_back(i % 5 + i);
  j.data = {fields(row, 4, 0)};
  j.options = {"VM  "};
  return j;
}

std::vector<std::vector<double>> test_points(int NCOL) {
  std::vector<std::vector<double>> p;
  for (int i = 1; i <= NCOL; ++i) p.push_back({double(i), double((i * i) % 7)});
  return p;
}

// The values point after point, `per_record` to a record.
std::vector<std::string> spread(const std::vector<std::vector<double>>& pts, int per_record) {
  std::vector<double> all;
  for (const auto& p : pts) all.insert(all.end(), p.begin(), p.end());
  std::vector<std::string> recs;
  for (std::size_t k = 0; k < all.size(); k += per_record)
    recs.push_back(
        fields(std::vector<double>(all.begin() + k, all.begin() + std::min(all.size(), k + per_record)), 10, 5));
  return recs;
}

TEST(Configuration, OneReadSpreadByTheFormat) {
  struct Case {
    const char* format;
    int NCOL;
    int per_record;
    const char* tail;  // appended to the last record; must be ignored
  } cases[] = {
      {"(2F10.5)", 12, 2, ""},
      {"(8F10.5)", 12, 8, ""},
      {"(8F10.5)", 13, 8, "GARBAGE BEYOND THE LAST VALUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " NCOL " + std::to_string(c.NCOL));
    const auto pts = test_points(c.NCOL);
    auto recs = spread(pts, c.per_record);
    recs.back() += c.tail;
    EXPECT_EQ(recs.size(), static_cast<std::size_t>((2 * c.NCOL + c.per_record - 1) / c.per_record));
    TempDir dir;
    const auto r = run_job(dir, config_job(c.NCOL, 2, c.format, recs), {dir.file("coords.dat")});
    ASSERT_EQ(r.status, EXIT_DONE) << r.console;

    double mean[2] = {0, 0};
    for (const auto& p : pts) mean[0] += p[0] / c.NCOL, mean[1] += p[1] / c.NCOL;
    const auto coords = records(dir.read("coords.dat"));
    std::size_t at = 0;
    const auto conf = stored(coords, at, c.NCOL, {10}, 2, 5);
    ASSERT_EQ(conf.size(), static_cast<std::size_t>(c.NCOL));
    for (int i = 0; i < c.NCOL; ++i) {
      EXPECT_EQ(conf[i].ints[0], i + 1);
      EXPECT_NEAR(conf[i].values[0], pts[i][0] - mean[0], 1.1e-5);
      EXPECT_NEAR(conf[i].values[1], pts[i][1] - mean[1], 1.1e-5);
    }
    // One centring line per dimension with the mean of the original coordinates.
    EXPECT_EQ(count(r.lines, "     THE TARGET CONFIGURATION WILL BE CENTERED: MEAN ORIGINAL DIMENSION    1" +
                                 fmt_f(mean[0], 11, 3)),
              1);
    EXPECT_EQ(count(r.lines, "     THE TARGET CONFIGURATION WILL BE CENTERED: MEAN ORIGINAL DIMENSION    2" +
                                 fmt_f(mean[1], 11, 3)),
              1);
    // The format card is echoed as punched.
    EXPECT_EQ(count(r.lines, std::string("     THE CONFIGURATION WILL BE READ WITH FORMAT ") + c.format), 1);
  }
}

TEST(Configuration, CentringLinesAndListing) {
  struct Case {
    int NDIM;
    std::vector<std::vector<double>> pts;
    int IPRIN;
    std::vector<std::string> means;  // the printed means, F11.3
    bool listed;
  } cases[] = {
      // Already centred: the means print as zero, the coordinates stay.
      {2, {{1, 0}, {-1, 0}, {0, 2}, {0, -2}}, 1, {"       .000", "       .000"}, true},
      {2, {{2, 1}, {0, 1}, {1, 3}, {1, -1}}, 2, {"      1.000", "      1.000"}, false},
      {2, {{2, 1}, {0, 1}, {1, 3}, {1, -1}}, 3, {"      1.000", "      1.000"}, true},
      {2, {{2, 1}, {0, 1}, {1, 3}, {1, -1}}, 0, {"      1.000", "      1.000"}, false},
      // One dimension: one centring line.
      {1, {{1.5}, {2.5}, {3.5}, {4.5}}, 1, {"      3.000"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("NDIM " + std::to_string(c.NDIM) + " IPRIN " + std::to_string(c.IPRIN));
    TempDir dir;
    Job j = config_job(4, c.NDIM, c.NDIM == 1 ? "(F10.5)" : "(2F10.5)", points(c.pts));
    j.card4[0] = c.IPRIN;
    const auto r = run_job(dir, j, {dir.file("coords.dat")});
    ASSERT_EQ(r.status, EXIT_DONE) << r.console;
    EXPECT_EQ(count(r.lines, "THE TARGET CONFIGURATION WILL BE CENTERED:"), c.NDIM);
    for (int d = 0; d < c.NDIM; ++d) EXPECT_EQ(count(r.lines, "MEAN ORIGINAL DIMENSION" + i5(d + 1) + c.means[d]), 1);
    EXPECT_EQ(count(r.lines, "TARGET CONFIGURATION (CENTERED)"), c.listed ? 1 : 0);

    const auto coords = records(dir.read("coords.dat"));
    std::size_t at = 0;
    const auto conf = stored(coords, at, 4, {10}, c.NDIM, 5);
    ASSERT_EQ(conf.size(), 4u);
    for (int i = 0; i < 4; ++i)
      for (int d = 0; d < c.NDIM; ++d) EXPECT_NEAR(conf[i].values[d], c.pts[i][d] - std::stod(c.means[d]), 1e-5);
  }
}

// Bad configuration input ends the run through the record layer, with the
// report kept up to the failing READ and a message that says where.
TEST(Configuration, BadInputEndsTheRunWithAnError) {
  const auto good = points({{1, 0}, {-1, 0}, {0, 2}, {0, -2}});
  const std::string card = "the format card of the configuration read from unit 5";
  struct Case {
    const char* what;
    std::string format;
    std::vector<std::string> config;
    bool deck_ends;                  // the deck stops inside the configuration
    std::vector<std::string> named;  // what the message must name
  } cases[] = {
      // Title, four parameter cards and the format card come first: the third point is record 9.
      {"letter in a field",
       "(2F10.5)",
       {good[0], good[1], "   1.0000X   2.00000", good[3]},
       false,
       {"READ", "job.dat", "record 9"}},
      {"deck ends early", "(2F10.5)", {good[0], good[1]}, true, {"READ"}},
      {"unparsable format", "(2F10.5", good, false, {"(2F10.5", card}},
      {"unknown descriptor", "(2F10.5, Q5)", good, false, {card}},
      {"literal in a read format", "(2F10.5, 2HAB)", good, false, {"READ", "job.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Job j = config_job(4, 2, c.format, c.config);
    std::string text = deck_of(j);
    if (c.deck_ends) text = text.substr(0, text.find(j.data_format + "\r\n"));
    const auto r = korvand::testing::run_deck(dir, text, {}, {dir.file("coords.dat")});
    EXPECT_EQ(r.status, EXIT_IO) << r.console;
    for (const auto& n : c.named) EXPECT_NE(r.console.find(n), std::string::npos) << n << "\n" << r.console;
    EXPECT_EQ(r.report.find("CENTERED:"), std::string::npos);
  }
}

// The configuration, the data and the option cards from units of their own,
// connected to the command-line arguments in order of first use; the two
// format cards stay in the input file.
TEST(Configuration, InputFromUnitsNamedOnCardFive) {
  TempDir dir;
  Job j = rows_job(ten_points(), varied_rows(ten_points(), 3), {"VM  UM  "}, 2);
  j.card5[0] = 11, j.card5[1] = 12, j.card5[2] = 13;
  j.card4[1] = 2;
  std::string conf, data, opts;
  for (const auto& c : j.config) conf += c + "\r\n";
  for (const auto& d : j.data) data += d + "\r\n";
  for (const auto& o : j.options) opts += o + "\r\n";
  dir.write("conf.dat", conf);
  dir.write("data.dat", data);
  dir.write("opts.dat", opts);
  j.config.clear();
  j.data.clear();
  j.options.clear();
  const auto r = run_job(dir, j, {dir.file("conf.dat"), dir.file("data.dat"), dir.file("opts.dat")});
  ASSERT_EQ(r.status, EXIT_DONE) << r.console;
  EXPECT_EQ(r.console.find("File name missing"), std::string::npos);
  EXPECT_EQ(count(r.lines, "MEAN ORIGINAL DIMENSION    1       .000"), 1);
  for (int L = 1; L <= 3; ++L) {
    EXPECT_GE(fit_line(r.lines, L, 1), 0);
    EXPECT_GE(fit_line(r.lines, L, 2), 0);
  }
  // The input files are read, never written.
  EXPECT_EQ(dir.read("conf.dat"), conf);
  EXPECT_EQ(dir.read("data.dat"), data);
}

}  // namespace
}  // namespace korvand::driver_test
