// Whole jobs whose cards use the notation at its edges: a title card of more
// than 1 MiB, a configuration format of 37 nested groups (80 columns), a data
// format with a repeat count of 99999999 under BZ, with negative values punched
// without a point and trailing zeros punched as blanks. Each must run as the
// same job written plainly does.
#include "driver/job_fixture.hpp"

namespace korvand::driver_test {
namespace {

// A value in thousandths, punched in 8 columns without a point, its trailing
// zeros left blank: under BZ those blanks are the zeros; leading blanks never count.
std::string bz_field(double v) {
  std::string digits = std::to_string(std::lround(v * 1000.0));
  std::size_t zeros = 0;
  while (zeros + 1 < digits.size() && digits[digits.size() - 1 - zeros] == '0') ++zeros;
  digits.replace(digits.size() - zeros, zeros, std::string(zeros, ' '));
  return std::string(8 - digits.size(), ' ') + digits;
}

TEST(EdgeCards, RunAsThePlainJob) {
  const auto& pts = ten_points();
  auto rows = varied_rows(pts, 4);
  for (auto& r : rows)
    for (double& v : r) v = std::round((v - 6.0) * 1000.0) / 1000.0;  // many negative values
  const Job plain = rows_job(pts, rows, {"VM  UM  WM  GM  "}, 4);

  Job edge = plain;
  std::string title = plain.title;
  title.resize(80, ' ');
  while (title.size() < (1u << 20) + 15) title += " AND MORE";
  title.resize((1u << 20) + 15);
  edge.title = title;
  edge.config_format = "(" + std::string(37, '(') + "F5.2" + std::string(37, ')') + ")";
  ASSERT_EQ(edge.config_format.size(), 80u);
  edge.config.clear();
  for (const auto& p : pts)
    for (double x : p) edge.config.push_back(fields({x}, 5, 2));
  edge.data_format = "(BZ, 99999999F8.3)";
  edge.data.clear();
  int negative = 0, blank_zeros = 0;
  for (const auto& r : rows) {
    std::string rec;
    for (double v : r) {
      rec += bz_field(v);
      negative += v < 0;
      blank_zeros += rec.back() == ' ';
    }
    edge.data.push_back(rec);
  }
  ASSERT_GT(negative, 5);
  ASSERT_GT(blank_zeros, 2);

  TempDir d1, d2;
  const Result a = run_job(d1, plain);
  const Result b = run_job(d2, edge);
  ASSERT_EQ(a.status, EXIT_DONE) << a.console;
  ASSERT_EQ(b.status, EXIT_DONE) << b.console;
  EXPECT_EQ(a.console, b.console);
  // The reports agree line for line, but for the echo of the two format cards.
  ASSERT_EQ(a.lines.size(), b.lines.size());
  int echoes = 0;
  for (std::size_t i = 0; i < a.lines.size(); ++i) {
    if (a.lines[i].find(" WILL BE READ WITH FORMAT ") != std::string::npos) {
      ++echoes;
      continue;
    }
    EXPECT_EQ(a.lines[i], b.lines[i]) << "report line " << i + 1;
  }
  EXPECT_EQ(echoes, 2);
  EXPECT_EQ(count(b.lines, "WILL BE READ WITH FORMAT " + edge.config_format), 1);
}

}  // namespace
}  // namespace korvand::driver_test
