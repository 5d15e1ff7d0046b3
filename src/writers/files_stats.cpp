// The metric models refitted in double, the F tests on the design's rank,
// and the preferred model of a row.
#include "writers/files_stats.hpp"

#include <Eigen/SVD>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "codes.hpp"
#include "resample/resample.hpp"
#include "writers/files.hpp"

namespace korvand::files {

// ------------------------------------------------------------ numbers as text

namespace {

// 10^k for |k| <= 300, from the library's pow (within an ulp: far finer than
// the ten digits written).
struct Powers {
  std::array<double, 601> p{};
  Powers() {
    for (int k = -300; k <= 300; ++k) p[static_cast<std::size_t>(k + 300)] = std::pow(10.0, k);
  }
  double operator()(int k) const { return p[static_cast<std::size_t>(k + 300)]; }
};
const Powers POW10;

// x (0 <= x < 2^52) rounded to a whole number, halves to even: the default
// rounding of the sum (no identity in IEEE arithmetic, so the compiler keeps
// it), without the library call that keeps the exception flags.
std::uint64_t round_half_even(double x) {
  constexpr double TWO52 = 4503599627370496.0;
  return static_cast<std::uint64_t>((x + TWO52) - TWO52);
}

// The two digits of 0 .. 99, one pair after another.
constexpr char PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

void Number::make_text() {
  static_assert(P_DIGITS == 10, "the digits below are ten");
  char* o = text;
  if (value == 0) {
    *o++ = '0';
    len = 1;
    return;
  }
  const double a = std::fabs(value);
  // The decimal exponent: from the binary one (floor(e2 log10 2) as 78913 /
  // 2^18), then set right by the digits.
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int e2 = static_cast<int>(bits >> 52) - 1023;
  int e = (e2 * 78913) >> 18;
  if (e < -290 || e > 290) {
    // Far out of the range of any statistic: the library's formatting.
    len = static_cast<std::uint8_t>(
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, P_DIGITS).ptr - text);
    return;
  }
  std::uint64_t n = round_half_even(a * POW10(9 - e));
  if (n < 1000000000u) {
    --e;
    n = round_half_even(a * POW10(9 - e));
  }
  if (n >= 10000000000u) {
    ++e;
    n = round_half_even(a * POW10(9 - e));
    if (n >= 10000000000u) n = 1000000000u;  // rounded up to the next power of ten
  }
  char digits[10];
  for (int i = 8; i >= 0; i -= 2) {
    std::memcpy(digits + i, PAIRS + 2 * (n % 100), 2);
    n /= 100;
  }
  int nd = 10;
  while (nd > 1 && digits[nd - 1] == '0') --nd;
  if (value < 0) *o++ = '-';
  if (e < -4 || e >= 10) {
    // As printf's %.10g: d.ddde-XX.
    *o++ = digits[0];
    if (nd > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<std::size_t>(nd - 1));
      o += nd - 1;
    }
    *o++ = 'e';
    *o++ = e < 0 ? '-' : '+';
    const int x = e < 0 ? -e : e;
    if (x >= 100) *o++ = static_cast<char>('0' + x / 100);
    *o++ = static_cast<char>('0' + x / 10 % 10);
    *o++ = static_cast<char>('0' + x % 10);
  } else if (e >= 0) {
    for (int i = 0; i <= e; ++i) *o++ = i < nd ? digits[i] : '0';
    if (nd > e + 1) {
      *o++ = '.';
      std::memcpy(o, digits + e + 1, static_cast<std::size_t>(nd - e - 1));
      o += nd - e - 1;
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    for (int i = 0; i < -e - 1; ++i) *o++ = '0';
    std::memcpy(o, digits, static_cast<std::size_t>(nd));
    o += nd;
  }
  len = static_cast<std::uint8_t>(o - text);
}

// ------------------------------------------------------------ the preferred model

void RowTests::complete() {
  for (i32 k = 0; k < count; ++k) {
    ModelTests& m = models[static_cast<std::size_t>(k)];
    for (DoubleTest* t : {&m.constant, &m.smaller}) {
      if (!t->p_due) continue;
      t->p_due = false;
      if (const auto p = f_test_p(t->F.value, t->df1, t->df2)) t->p.hold(*p);
    }
  }
  choose_preferred(*this);
}

void RowTests::make_texts() {
  for (i32 k = 0; k < count; ++k) {
    ModelTests& m = models[static_cast<std::size_t>(k)];
    for (Number* n : {&m.pvaf, &m.constant.F, &m.constant.p, &m.smaller.F, &m.smaller.p})
      if (n->known) n->make_text();
  }
}

const ModelTests* RowTests::of_model(i32 IMOD) const {
  const ModelTests* m = nullptr;
  for (i32 k = 0; k < count; ++k)
    if (models[static_cast<std::size_t>(k)].model == IMOD) m = &models[static_cast<std::size_t>(k)];
  return m;
}

void choose_preferred(RowTests& t) {
  t.preferred = 0;
  t.preferred_reason = {};
  if (t.count == 0) {
    t.preferred_reason = "the row has no analysis";
    return;
  }
  auto significant = [](const DoubleTest& x) { return x.p.known && x.p.value < PREFERENCE_LEVEL; };
  for (i32 k = 0; k < t.count; ++k) {
    const ModelTests& m = t.models[static_cast<std::size_t>(k)];
    const bool last = k + 1 == t.count;
    if (m.perfect_fit) {
      if (last || !t.models[static_cast<std::size_t>(k) + 1].perfect_fit) {
        t.preferred = m.model;
        return;
      }
      continue;
    }
    if (last) {
      if (significant(m.constant)) {
        t.preferred = m.model;
      } else {
        t.preferred_reason = "no model's F test is significant at the 0.05 level";
      }
      return;
    }
    if (m.versus != 0 && significant(m.smaller)) {
      t.preferred = m.model;
      return;
    }
  }
  t.preferred_reason = "no model's F test is significant at the 0.05 level";
}

// ------------------------------------------------------------ the refit

void MetricRefit::configuration(const JobHeader& job, const ConfigurationResult& config) {
  NCOL_ = job.stimuli;
  NDIM_ = job.dimensions;
  X_.assign(static_cast<std::size_t>(NCOL_) * static_cast<std::size_t>(NDIM_), 0.0);
  for (i32 k = 1; k <= NDIM_ && k <= config.XCONF.cols(); ++k)
    for (i32 i = 1; i <= NCOL_ && i <= config.XCONF.rows(); ++i)
      X_[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(NCOL_) + static_cast<std::size_t>(i - 1)] =
          config.XCONF(i, k);
  WDIM_.assign(static_cast<std::size_t>(NDIM_), 1.0);
  for (i32 k = 1; k <= NDIM_ && k <= config.WDIM.size(); ++k) WDIM_[static_cast<std::size_t>(k - 1)] = config.WDIM(k);
  designs_ = {};
}

namespace {

// The left singular vectors of a design, the rank by the engine's cut-off.
void decompose(const Eigen::MatrixXd& D, i32& rank, i32& columns, std::vector<double>& basis) {
  const i32 n = static_cast<i32>(D.rows()), NPAR = static_cast<i32>(D.cols());
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(D, Eigen::ComputeThinU);
  const Eigen::VectorXd& w = svd.singularValues();
  const double cut = std::max(n, NPAR) * std::ldexp(1.0, -24) * (w.size() > 0 ? w(0) : 0.0);
  rank = 0;
  for (Eigen::Index k = 0; k < w.size(); ++k)
    if (w(k) > cut) ++rank;
  // Every left singular vector is kept, in the order of the singular values,
  // so that a row can use the rank the engine found (see row()).
  columns = static_cast<i32>(svd.matrixU().cols());
  basis.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(n));
  const Eigen::MatrixXd& U = svd.matrixU();
  for (i32 k = 0; k < columns; ++k)
    for (i32 i = 0; i < n; ++i)
      basis[static_cast<std::size_t>(k) * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)] = U(i, k);
}

}  // namespace

// The model's design on the stimuli `present` (0-based, ascending), or on all
// of them: the resampling's design in double, the engine's layout of the
// model's columns.
void MetricRefit::build(i32 IMOD, const std::vector<i32>* present, Design& d) const {
  const i32 n = present ? static_cast<i32>(present->size()) : NCOL_;
  const i32 NPAR = static_cast<i32>(model_coefficients(IMOD, NDIM_));
  Eigen::MatrixXd D(n, NPAR);
  resample::design(IMOD, NCOL_, NDIM_, X_.data(), WDIM_.data(), present ? present->data() : nullptr, n, D.data());
  decompose(D, d.rank, d.columns, d.basis);
}

const MetricRefit::Design& MetricRefit::design(i32 IMOD) {
  Design& d = designs_[static_cast<std::size_t>(IMOD - 1)];
  if (d.built) return d;
  d.built = true;
  build(IMOD, nullptr, d);
  return d;
}

i32 MetricRefit::rank(i32 IMOD) { return design(IMOD).rank; }

// The design of model IMOD on the current row's stimuli present, decomposed
// once for the row.
const MetricRefit::Design& MetricRefit::row_design(i32 IMOD) {
  Design& d = row_designs_[static_cast<std::size_t>(IMOD - 1)];
  if (d.built) return d;
  d.built = true;
  build(IMOD, &present_, d);
  return d;
}

namespace {

// Why a test against a smaller model of the same rank is not made: the
// texts made once from the models' names, [0] for no model known.
std::string_view same_rank_reason(i32 versus) {
  static const std::array<std::string, MODELS + 1> reasons = [] {
    constexpr std::string_view tail = " model's design has the same rank: no parameters to test";
    std::array<std::string, MODELS + 1> t;
    t[0] = "the smaller" + std::string(tail);
    for (const ModelFacts& f : MODEL_TABLE)
      t[static_cast<std::size_t>(f.IMOD)] = "the " + std::string(f.text) + std::string(tail);
    return t;
  }();
  return reasons[ModelFacts::of(versus) ? static_cast<std::size_t>(versus) : 0];
}

// F = (extra / df1) / (residual / df2), with its p-value.
void f_test(DoubleTest& t, double extra, double residual) {
  const double F = std::max(0.0, (extra / t.df1) / (residual / t.df2));
  if (!std::isfinite(F)) {
    t.reason = "the fit leaves no residual: the F ratio is not a finite number";
    return;
  }
  t.F.hold(F);
  t.p_due = true;
}

}  // namespace

void MetricRefit::row(const RowResult& r, RowTests& out) {
  out = RowTests{};
  const RowStatistics& st = r.statistics;
  out.nonmetric_note = st.nonmetric_note;
  // A row with missing cells is fitted on the stimuli it has, as the engine
  // fits it: its own designs (a few stimuli by a few columns, decomposed
  // here), its own number of stimuli in the degrees of freedom.
  const bool incomplete = !r.missing.empty();
  present_.clear();
  row_designs_ = {};
  if (incomplete) {
    std::size_t m = 0;
    for (i32 i = 1; i <= NCOL_; ++i) {
      if (m < r.missing.size() && r.missing[m] == i) {
        ++m;
        continue;
      }
      present_.push_back(i - 1);
    }
  }
  const i32 n = incomplete ? static_cast<i32>(present_.size()) : NCOL_;
  y_.resize(static_cast<std::size_t>(n));
  c_.resize(static_cast<std::size_t>(std::max<i32>(n, 16)));
  auto value = [&](i32 k) {  // the k-th stimulus fitted (0-based)
    const i32 i = incomplete ? present_[static_cast<std::size_t>(k)] : k;
    return i < r.data.size() ? static_cast<double>(r.data(i + 1)) : 0.0;
  };
  double mean = 0;
  for (i32 k = 0; k < n; ++k) mean += value(k);
  mean /= n;
  double total = 0;
  for (i32 k = 0; k < n; ++k) {
    y_[static_cast<std::size_t>(k)] = value(k) - mean;
    total += y_[static_cast<std::size_t>(k)] * y_[static_cast<std::size_t>(k)];
  }
  // The sum of squares each model's fit accounts for: the squared length of
  // the row's projection on the design's columns (the product of the design
  // with its pseudo-inverse, U_r U_r', applied as U_r').
  // The rank of each model's design: the one the engine found from its own
  // decomposition (with the same cut-off), which the file gives beside each
  // analysis, so that the degrees of freedom agree with it; this one's where
  // the engine gives none.
  std::array<i32, MODELS> ranks{};
  for (i32 k = 0; k < st.count && k < CARD_POSITIONS; ++k) {
    const ModelStatistics& s = st.models[static_cast<std::size_t>(k)];
    if (s.model < 1 || s.model > MODELS || s.position < 1 || s.position > CARD_POSITIONS) continue;
    const Design& d = incomplete ? row_design(s.model) : design(s.model);
    const i32 engine = r.analyses[static_cast<std::size_t>(s.position) - 1].rank;
    ranks[static_cast<std::size_t>(s.model) - 1] = engine >= 1 && engine <= d.columns ? engine : d.rank;
  }
  auto rank_of = [&](i32 IMOD) {
    const i32 k = ranks[static_cast<std::size_t>(IMOD) - 1];
    return k > 0 ? k : (incomplete ? row_design(IMOD) : design(IMOD)).rank;
  };
  std::array<double, MODELS> fitted{};
  std::array<bool, MODELS> done{};
  auto explained = [&](i32 IMOD) {
    const std::size_t m = static_cast<std::size_t>(IMOD - 1);
    if (!done[m]) {
      const Design& d = incomplete ? row_design(IMOD) : design(IMOD);
      const i32 rank = rank_of(IMOD);
      // The coefficients on the basis: one matrix-vector product.
      const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> B(d.basis.data(),
                                                                                                       rank, n);
      const Eigen::Map<const Eigen::VectorXd> y(y_.data(), n);
      Eigen::Map<Eigen::VectorXd> c(c_.data(), rank);
      c.noalias() = B * y;
      fitted[m] = std::min(c.squaredNorm(), total);
      done[m] = true;
    }
    return fitted[m];
  };

  // The entries and their perfect fits are the listing's, so that the file
  // has the lines of the report; only the numbers are refitted.
  for (i32 k = 0; k < st.count && k < CARD_POSITIONS; ++k) {
    const ModelStatistics& s = st.models[static_cast<std::size_t>(k)];
    ModelTests& m = out.models[static_cast<std::size_t>(out.count++)];
    m.model = s.model;
    m.position = s.position;
    m.perfect_fit = s.perfect_fit;
    if (s.model < 1 || s.model > MODELS) continue;
    const double ssr = explained(s.model);
    const double residual = total - ssr;
    m.rank = rank_of(s.model);
    m.pvaf.hold(total > 0 ? ssr / total : 0.0);
    if (m.perfect_fit) continue;
    m.constant.df1 = m.rank - 1;
    m.constant.df2 = n - m.rank;
    if (m.constant.df1 <= 0) {
      m.constant.reason = "the model's design has rank 1: nothing beyond the constant to test";
    } else if (m.constant.df2 <= 0) {
      m.constant.reason = "the model's design leaves no residual degrees of freedom";
    } else {
      f_test(m.constant, ssr, residual);
    }
    m.versus = s.versus;
    if (s.versus < 1 || s.versus > MODELS) {
      m.versus = 0;
      continue;
    }
    const i32 rank_versus = rank_of(s.versus);
    m.smaller.df1 = m.rank - rank_versus;
    m.smaller.df2 = m.constant.df2;
    if (m.smaller.df1 <= 0) {
      m.smaller.reason = same_rank_reason(s.versus);
    } else if (m.smaller.df2 <= 0) {
      m.smaller.reason = "the model's design leaves no residual degrees of freedom";
    } else {
      f_test(m.smaller, ssr - explained(s.versus), residual);
    }
  }
}

}  // namespace korvand::files
