// Pictures of a job's results: the results file read and checked, one small SVG
// writer, the joint maps of stimuli and row points, the preference surface and
// its map, the weight plots, and the study page (index.html) that holds them all.
//
// Everything here works from the results file alone, so the pictures can be
// drawn again at any time without running the job. Numbers are read and computed
// in double precision (the file holds the engine's float values exactly).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "results/results.hpp"

namespace korvand::map {

// ---- Errors ----

// What went wrong, and hence the exit status of the program: bad input (the
// results file), a request the file cannot serve (a position it does not have),
// or a failure to write the pictures.
// Running out of memory is a kind of its own (the message names the file read).
enum class MapErrorKind { input, request, output, memory };

// Every failure of this subsystem. The message names the file and, for a results
// file, the field (a path such as rows[2].analyses[0].slope) and what is wrong.
class MapError : public std::runtime_error {
 public:
  MapError(MapErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  MapErrorKind kind() const { return kind_; }

 private:
  MapErrorKind kind_;
};

// ---- The results file ----

// The models are the engine's (models.hpp), by their index IMOD.
using korvand::Model;
// The kind of row point is the results' own (korvand::PointKind).

// The model's name in the results file: "general unfolding" ... "vector".
std::string_view model_name(Model m);
std::string_view point_name(PointKind p);

// A short text of an analysis ("UM", "metric"), kept once in the word store
// of its Results for all the analyses that have it: a view of that copy.
class Word {
 public:
  static constexpr std::size_t MAX = 15;  // the longest the reader takes
  Word() = default;
  explicit Word(const std::string* s) : s_(s) {}
  std::string_view view() const { return s_ ? std::string_view(*s_) : std::string_view(); }
  operator std::string_view() const { return view(); }          // NOLINT: converts as a string does
  operator std::string() const { return std::string(view()); }  // NOLINT
  friend bool operator==(const Word& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const std::string& a, const Word& b) { return std::string_view(a) == b.view(); }
  friend std::ostream& operator<<(std::ostream& o, const Word& t) { return o << t.view(); }

 private:
  const std::string* s_ = nullptr;
};

// The words of a Results' analyses, each kept once.
class WordStore {
 public:
  Word keep(std::string_view s);

 private:
  std::set<std::string, std::less<>> words_;
};

// A few numbers of one analysis (NDIM of them, or NDIM x NDIM), held in the
// number store of its Results: a view of them, which copies of the analysis
// share. Empty when the file does not give them. The store keeps the count
// in the slot before the numbers, so that a view is one pointer.
class Numbers {
 public:
  Numbers() = default;
  explicit Numbers(double* p) : p_(p) {}
  std::size_t size() const { return p_ ? static_cast<std::size_t>(p_[-1]) : 0; }
  bool empty() const { return !p_; }
  explicit operator bool() const { return p_ != nullptr; }
  double operator[](std::size_t i) const { return p_[i]; }
  double& operator[](std::size_t i) { return p_[i]; }
  const double* data() const { return p_; }
  const double* begin() const { return p_; }
  const double* end() const { return p_ + size(); }
  double* begin() { return p_; }
  double* end() { return p_ + size(); }
  std::vector<double> vector() const { return {begin(), end()}; }

 private:
  double* p_ = nullptr;
};

// The numbers of all the analyses of a Results, in blocks that never move
// (a view stays valid as the store grows and when the Results is moved). They
// are kept as read, in double precision: the engine's float values are
// written as short decimals, and the double read from one is not the float
// it came from, so a float would move every picture's numbers a little.
class NumberStore {
 public:
  // n numbers, copied from `from`.
  Numbers keep(const double* from, std::size_t n);
  // n ones, kept once for all who ask (weights of 1 are the rule): never to be changed.
  Numbers ones(std::size_t n);

 private:
  static constexpr std::size_t BLOCK = 8192;
  std::vector<std::unique_ptr<double[]>> blocks_;
  double* current_ = nullptr;  // the block being filled
  std::size_t used_ = 0;       // of it
  Numbers ones_;
};

// A confidence region on one pair of dimensions (0-based, d1 < d2), as kept
// in the number store: an ellipse about an ideal point (semi-axes a >= b, the
// first at `angle` radians from d1 towards d2), or the interval of a vector's
// direction, counter-clockwise from `from` to `to`. The store holds each as
// SIZE numbers in the order of the fields; Regions reads them as such.
struct RegionEllipse {
  static constexpr std::size_t SIZE = 7;
  static constexpr std::size_t C1 = 2, C2 = 3;  // where the centre is
  int d1 = 0, d2 = 0;
  double c1 = 0, c2 = 0, a = 0, b = 0, angle = 0;
  static RegionEllipse of(const double* p) {
    return {static_cast<int>(p[0]), static_cast<int>(p[1]), p[2], p[3], p[4], p[5], p[6]};
  }
  void put(double* p) const {
    const double v[SIZE] = {static_cast<double>(d1), static_cast<double>(d2), c1, c2, a, b, angle};
    std::copy(v, v + SIZE, p);
  }
};
struct RegionAngles {
  static constexpr std::size_t SIZE = 4;
  int d1 = 0, d2 = 0;
  double from = 0, to = 0;
  static RegionAngles of(const double* p) { return {static_cast<int>(p[0]), static_cast<int>(p[1]), p[2], p[3]}; }
  void put(double* p) const {
    const double v[SIZE] = {static_cast<double>(d1), static_cast<double>(d2), from, to};
    std::copy(v, v + SIZE, p);
  }
};

// The regions of an analysis, read from its numbers one at a time.
template <class R>
class Regions {
 public:
  explicit Regions(const Numbers& n) : p_(n.data()), n_(n.size() / R::SIZE) {}
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  R operator[](std::size_t i) const { return R::of(p_ + i * R::SIZE); }
  class iterator {
   public:
    explicit iterator(const double* p) : p_(p) {}
    R operator*() const { return R::of(p_); }
    iterator& operator++() {
      p_ += R::SIZE;
      return *this;
    }
    bool operator!=(const iterator& o) const { return p_ != o.p_; }

   private:
    const double* p_;
  };
  iterator begin() const { return iterator(p_); }
  iterator end() const { return iterator(p_ + n_ * R::SIZE); }

 private:
  const double* p_;
  std::size_t n_;
};

// What the page's table shows of an analysis, beyond its point: kept for the
// rows the table shows (see ReadOptions).
struct AnalysisFit {
  std::optional<double> metric_fit, nonmetric_fit, vaf;
  std::optional<int> iterations;
  std::optional<bool> converged;
  std::optional<int> rank, coefficients;
};

// One analysis of one row: what the pictures need of its fit and the
// parameters of its row point.
struct Analysis {
  int position = 0;
  PointKind point = PointKind::ideal;
  Model model = Model::unfolding;
  // The parameters below are usable only when `drawable`: the file may give
  // any of them as null (not computed), and then the row is left out of the
  // pictures of this position, with a note.
  bool drawable = false;
  bool decomposition_ok = true;  // "decomposition": "ok", not "no convergence"
  // Some coordinate was held at the engine's coordinate limit: the predicted
  // values are then not exact, and the row is left out of the preference
  // surface. The file's "at_limit"; for an older file without it, guessed from
  // a coordinate of magnitude 9999 or more.
  bool at_limit = false;
  // The model's parameters are determined by its design ("estimable"; an older
  // file without the field is taken as estimable). An analysis that is not is
  // drawn nowhere.
  bool estimable = true;
  bool original_given = false;  // the file has the field "coordinates_original" (null or not)
  // Left out of the original frame: the file gives no original coordinates.
  bool no_original = false;
  Word code;        // "UM", "gp" ... as the file gives it
  Word regression;  // "metric", "primary", "secondary"
  double slope = 0, intercept = 0;
  // The level of the point's confidence region ("confidence"; 0: none).
  double confidence_level = 0;
  Numbers coordinates;  // NDIM: the ideal point or the vector's end point
  Numbers weights;      // NDIM
  Numbers rotation;     // NDIM x NDIM for the general model: axis j, component i at [j*NDIM + i]
  // The point in the configuration's own units (NDIM), when the file gives it
  // (empty when it gives null, or any of them is null).
  Numbers coordinates_original;
  // The point's confidence region, when the run made one, kept for every row
  // (the maps draw it for the rows they label, whether the table shows them
  // or not): per pair of dimensions an ellipse about the point (unfolding
  // models), RegionEllipse::SIZE numbers each, or the interval of the
  // vector's direction, RegionAngles::SIZE numbers each.
  Numbers ellipse_numbers;
  Numbers angle_numbers;
  // The fit as the page's table shows it; nullptr for a row it does not show.
  const AnalysisFit* fit = nullptr;

  Regions<RegionEllipse> ellipses() const { return Regions<RegionEllipse>(ellipse_numbers); }
  Regions<RegionAngles> angles() const { return Regions<RegionAngles>(angle_numbers); }
};

struct FTest {
  std::string versus;  // the smaller model compared with (empty for the test against the constant)
  std::optional<double> F, p;
  int df1 = 0, df2 = 0;
};

struct ModelStatistics {
  Model model = Model::vector;
  int position = 0;
  std::optional<double> pvaf;
  bool perfect_fit = false;
  std::optional<FTest> f_constant, f_smaller;
};

struct Row {
  int row = 0;
  std::optional<std::string> name;
  std::optional<double> variance;
  bool omitted = false;
  int missing = -1;                // the stimuli the row lacks (the file's "missing"), -1: not said
  std::vector<Analysis> analyses;  // in position order
  bool has_statistics = false;
  bool nonmetric_note = false;
  std::vector<ModelStatistics> models;  // general, weighted, unfolding, vector order
  // The file's "preferred_model": has_preferred when the field is there; the
  // text, or nullopt when the file gives null.
  bool has_preferred = false;
  std::optional<std::string> preferred;
  // The row's segment (1-based; 0 for none) and whether the row is a
  // segment's mean row, in a study with segments.
  int segment = 0;
  bool is_segment = false;

  // The analysis at a position, or nullptr.
  const Analysis* at(int position) const;
  // The name, or the row number when the row has none.
  std::string label() const;
};

struct SummaryLine {
  std::string code;
  int count = 0;
  std::optional<double> average_fit, rms_fit, total_variance, variance_accounted_for, proportion;
};

// How the study computed its configuration ("study"."configuration" of the
// results file): its source, every component's share, and the attributes'
// correlations with the components, which the maps draw as arrows.
struct StudyConfiguration {
  std::string source;  // "profile", "dissimilarities", "internal"
  std::string file;
  std::string scale;  // "standardized", "none" or empty
  std::vector<double> eigenvalues, shares;
  std::optional<double> negative_share;
  bool draw_attributes = false;
  struct Attribute {
    std::string name;
    std::vector<double> correlations;  // NDIM
  };
  std::vector<Attribute> attributes;
};

// The file's "study" object: what korvand-study was given.
struct StudyInfo {
  std::string stimuli, data, direction, purpose;
  bool transpose = false;
};

struct Results {
  std::string path;  // the file read, as named by the caller
  std::string title;
  std::string direction;           // "low" or "high"
  std::optional<StudyInfo> study;  // null or absent: korvand alone
  // The job's parameters in the order of the file, each value as JSON text.
  std::vector<std::pair<std::string, std::string>> parameters;
  int NROW = 0, NCOL = 0, NDIM = 0, MAXANA = 0;
  std::vector<std::string> names;  // the stimuli's names; empty when none were given
  std::vector<double> points;      // NCOL x NDIM: stimulus i, dimension k at [i*NDIM + k]
  double RMAX = 0;
  std::string transformation;                // "none", "applied", "breakdown"
  std::vector<std::string> dimension_names;  // NDIM, or empty when none were given
  std::vector<double> centre;                // NDIM: the means the engine subtracted (zeros when not given)
  std::vector<Row> rows;
  std::vector<SummaryLine> summary;
  std::optional<StudyConfiguration> study_configuration;  // when the study computed the configuration
  // "study"."segments": each segment's name, size and mean row, in number
  // order; empty for a study without segments. `segments_method` is
  // "ward.D2" (found by clustering) or "groups" (given by the user).
  struct Segment {
    std::string name;
    int size = 0, row = 0;
  };
  std::vector<Segment> segments;
  std::string segments_method;
  // What the rows' analyses point at: their numbers, words and fits.
  NumberStore numbers;
  WordStore words;
  std::deque<AnalysisFit> fits;
  // "preferred_models": the count of rows per model text, in the file's order.
  std::vector<std::pair<std::string, int>> preferred_models;
  // Rows whose details (fits, tests) were not kept, for a large file: only the
  // first rows are shown in the page's table.
  int rows_without_details = 0;

  // The frame the pictures are drawn in. `original`: the configuration's own
  // units, the stimuli at points + centre and the row points at their original
  // coordinates; otherwise the frame as analysed. `origin` is where the
  // analysed frame's origin lies (the centre, or zeros): vectors start there
  // and the other dimensions of a map are held there.
  bool original = false;
  std::vector<double> origin;
  // Why the pictures are in the frame as analysed though the original one was
  // asked for (empty otherwise).
  std::string frame_note;

  double point(int i, int k) const {
    return points[static_cast<std::size_t>(i) * static_cast<std::size_t>(NDIM) + static_cast<std::size_t>(k)];
  }
  // The name of stimulus i (0-based), or its number 1.. when there are no names.
  std::string stimulus_label(int i) const;
  // The analysis positions at which some row has an analysis, ascending.
  std::vector<int> positions() const;
  // The name of dimension k (0-based): the file's, or "Dimension k+1".
  std::string dimension_label(int k) const;
  // "property" when the study says so, else "preference".
  bool property() const { return study && study->purpose == "property"; }
  // The heading of the page and the maps: the study's whole file names and
  // direction, or the job's title for korvand alone.
  std::string heading() const;
};

// Puts the pictures in the configuration's original frame (original true) or
// leaves them in the frame as analysed. The original frame moves the stimuli
// to points + centre, each row's point to its original coordinates, and a
// vector's start to the centre (its intercept adjusted, so that the predicted
// values stay the same). Where the configuration was transformed before the
// analysis, or an analysis has no original coordinates, see frame.cpp.
void set_frame(Results& r, bool original);

// Reads and checks a results file. Throws MapError (kind input) for a file
// that cannot be read, is not JSON, is truncated, comes from another program or
// version, or lacks a field the pictures need, naming the file and the field.
//
// The file is read as a stream. A large file need not keep every row's fits
// and tests (only the page's table shows them): with more than
// `all_details_up_to` rows, only the first `details_rows` rows keep them
// (Results::rows_without_details counts the others).
struct ReadOptions {
  int all_details_up_to = 2147483647;
  int details_rows = 2147483647;
};
Results read_results(const std::string& path, const ReadOptions& options = {});
// The same from the text of a file; `path` is used in messages only.
Results parse_results(std::string_view text, const std::string& path, const ReadOptions& options = {});

// ---- The model's predicted value ----

// The predicted value of an analysis at a point x (NDIM coordinates) of the
// space, in the job's terms (smaller = preferred):
//   unfolding, weighted: intercept + slope * sum_j w_j (x_j - y_j)^2
//   general:             intercept + slope * sum_j w_j (r_j . (x - y))^2
//   vector:              -(intercept + slope * sum_k y_k x_k)
double predicted_value(const Analysis& a, const double* x, int NDIM);

// The model the row's F tests prefer at the given level, or nullopt for none.
// Going down the nested models of the row's option set from the largest, a model
// is preferred when its F test against the next smaller model present is
// significant (p < level), or when it fits perfectly and the next smaller model
// does not; the smallest model is preferred when its F test against the constant
// is significant or it fits perfectly. A test whose p is not given counts as not
// significant. Rows without statistics prefer nothing.
std::optional<Model> preferred_model(const Row& row, double level = 0.05);

// ---- The preference surface ----

// The share of rows that would prefer a point to their own average: for every
// cell of an n x n grid over the configuration's range in dimensions d1 and d2
// (0-based; the other coordinates at the origin), the number of rows whose
// predicted value at the cell's centre is smaller than the mean of their
// predicted values over the stimuli.
//
// The grid: the stimuli's range in each of the two dimensions, widened on every
// side by 5 % of the larger of the two ranges (when both are zero, by RMAX, or 1);
// cell (a, b), a along d1 and b along d2, both 0-based, has its centre at
// (x0 + (a + 0.5)(x1 - x0)/n, y0 + (b + 0.5)(y1 - y0)/n). The other
// dimensions are held at the frame's origin (Results::origin). The maximum marked is,
// among the cells of the largest count, the one whose centre is nearest to the
// mean of their centres (the first such when b, then a, ascend).
struct Surface {
  int position = 0, d1 = 0, d2 = 1, n = 0;
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  int rows_used = 0;                        // the rows counted (the denominator)
  std::vector<int> left_out_at_limit;       // rows (numbers) left out: a coordinate held at the limit
  std::vector<int> left_out_missing;        // rows left out: parameters not computed
  std::vector<int> left_out_not_estimable;  // rows left out: the model is not estimable
  std::vector<int> left_out_no_original;    // rows left out: no original coordinates
  std::vector<std::int32_t> better;         // n*n counts, cell (a, b) at [b*n + a]
  int best_a = 0, best_b = 0;

  double share(int a, int b) const {
    const std::size_t at = static_cast<std::size_t>(b) * static_cast<std::size_t>(n) + static_cast<std::size_t>(a);
    return rows_used ? static_cast<double>(better[at]) / rows_used : 0.0;
  }
  double cell_x(int a) const { return x0 + (a + 0.5) * (x1 - x0) / n; }
  double cell_y(int b) const { return y0 + (b + 0.5) * (y1 - y0) / n; }
};

// For a one-dimensional space, or with d2 < 0 (a profile along d1, the other
// dimensions held at the origin), d2 is ignored and the grid has n cells along
// d1 (better holds n counts, at [a]). A side n below 2, or dimensions that are
// not two of NDIM (one for a profile), throw MapError (kind request).
Surface preference_surface(const Results& r, int position, int d1, int d2, int n);

// The position a preference map is drawn for when none is asked for: the first
// position with a drawable analysis of any row (0 when there is none).
int default_preference_position(const Results& r);

// One contour chain in grid coordinates: x = a, y = b are cell centres.
struct Contour {
  double level = 0;
  std::vector<std::pair<double, double>> points;
  bool closed = false;
};

// Contour lines of values on an n x m grid (value of node (a, b) at [b*n + a])
// by marching squares: the boundary between the nodes >= level and those below,
// crossing each edge where the linear interpolation between its nodes meets the
// level. Ambiguous squares are decided by the mean of their four corners.
std::vector<Contour> contour_lines(const std::vector<double>& values, int n, int m, double level);

// ---- The SVG writer ----

// Appends text with the five XML special characters escaped; characters that
// XML does not allow (controls other than tab, line feed, carriage return, and
// U+FFFE, U+FFFF) become U+FFFD.
void append_escaped(std::string& out, std::string_view text);
std::string xml_escape(std::string_view text);

// Appends a number in user units with at most `decimals` decimals, no exponent
// and no trailing zeros ("-0" as "0").
void append_number(std::string& out, double v, int decimals = 2);

// A small writer of SVG text: elements written in order into one string,
// attributes given as preformatted text except for names, which are escaped.
class SvgWriter {
 public:
  // The document's size in user units; width and height are given in the same
  // units as the view box, so the picture scales.
  SvgWriter(double width, double height);
  // <g ...> with attributes written as given; close with end_group().
  void begin_group(std::string_view attributes);
  void end_group();
  void rect(double x, double y, double w, double h, std::string_view attributes);
  void circle(double cx, double cy, double r, std::string_view attributes);
  void line(double x1, double y1, double x2, double y2, std::string_view attributes);
  void polygon(const std::vector<std::pair<double, double>>& pts, std::string_view attributes);
  void polyline(const std::vector<std::pair<double, double>>& pts, std::string_view attributes);
  void path(std::string_view d, std::string_view attributes);
  // <text> whose content is escaped.
  void text(double x, double y, std::string_view content, std::string_view attributes);
  // Written as given: for elements the writer has no method for.
  void raw(std::string_view markup);
  // Closes the document and returns it.
  std::string finish();

 private:
  std::string out_;
  int open_groups_ = 0;
};

// The colour of a share 0..1 on the viridis scale, as "#rrggbb".
std::string viridis(double t);

// ---- Pictures and the study page ----

struct MapOptions {
  int dims = 3;          // joint maps for every pair of the leading `dims` dimensions
  int position = 0;      // preference map position; 0 = default_preference_position
  int grid = 100;        // cells of the preference grid along each axis
  int label_limit = 60;  // maps with more row points than this draw rows without labels
  // Above this many rows the joint maps draw the rows as a density, and the
  // page's table shows the first `page_rows` rows only.
  int density_limit = 2000;
  int page_rows = 200;
  bool original_frame = true;  // korvand-map --frame original|analysed
  // Refuse an existing folder that is not empty unless korvand-map wrote it
  // (its marker file tells); korvand-map sets this unless --force. The study
  // draws into the folder it is building, which holds its other files.
  bool only_own_folder = false;
};

// One picture: its file name under maps/, a heading, and the SVG text.
struct Picture {
  std::string file;
  std::string kind;  // "joint", "preference", "weights"
  std::string heading;
  std::string svg;
};

// Every picture of a results file: the joint maps of each position and pair of
// dimensions, the preference maps of the chosen position, the weight plots.
// Throws MapError (kind request) when options.position names a position
// without a drawable analysis.
std::vector<Picture> draw_maps(const Results& r, const MapOptions& options);

// index.html: one self-contained page with the job's title and parameters, the
// summary, the pictures and the table of rows.
// Above `big_rows` rows the table of rows shows the first `page_rows` only and
// points to table.csv for the rest.
std::string study_page(const Results& r, const std::vector<Picture>& pictures, int big_rows = 2000,
                       int page_rows = 200);

// Reads a results file and writes maps/*.svg and index.html into out_dir
// (created when missing; a symbolic link to a folder is followed). Everything
// is written into a temporary folder first and moved into place only when all
// of it is written: on any failure no picture is left behind, the files of an
// earlier run are put back, and an out_dir created here is removed again.
// The files an earlier run wrote (listed in its marker file, MARKER_FILE) and
// not written again go; no other file is ever deleted. An output that is the
// results file itself (also through a link) is refused (kind request) before
// anything is written.
inline constexpr const char* MARKER_FILE = ".korvand-map";
void write_study_maps(const std::string& results_path, const std::string& out_dir, const MapOptions& options = {});

}  // namespace korvand::map
