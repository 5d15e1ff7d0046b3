// What the pictures share: the plot frame with equal scales, axes and ticks,
// the markers, the label placer, legends and captions. Private to src/map/.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "map/map.hpp"

namespace korvand::map::plot {

// Colours: a colour-blind safe set for the markers (they read apart in grey by
// shape as well), viridis for the preference surface.
inline constexpr const char* STIMULUS = "#d55e00";
inline constexpr const char* IDEAL = "#0072b2";
inline constexpr const char* SADDLE = "#cc79a7";
inline constexpr const char* VECTOR = "#009e73";
inline constexpr const char* GENERAL_WEIGHT = "#e69f00";
inline constexpr const char* INK = "#222222";
inline constexpr const char* FAINT = "#999999";
// The segments' colours, segment k in SEGMENT_COLOURS[(k - 1) % 7]: the
// colour-blind safe set less the stimuli's vermillion, yellow last (it reads
// worst on white).
inline constexpr const char* SEGMENT_COLOURS[7] = {"#0072b2", "#e69f00", "#009e73", "#cc79a7",
                                                   "#56b4e9", "#000000", "#f0e442"};
inline const char* segment_colour(int k) { return SEGMENT_COLOURS[(k - 1) % 7]; }

inline constexpr double FONT = 11;        // labels
inline constexpr double SMALL_FONT = 10;  // ticks, legend, caption
inline constexpr double PLOT_SIDE = 520;  // the longer side of a plot area

// Data to user units, the same scale on both axes.
struct Frame {
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;  // data range
  double left = 0, top = 0;               // the plot area's top left corner
  double scale = 1;                       // user units per data unit
  double ox = 0, oy = 0;                  // the configuration's centroid, drawn as dashed lines
  double width() const { return (x1 - x0) * scale; }
  double height() const { return (y1 - y0) * scale; }
  double right() const { return left + width(); }
  double bottom() const { return top + height(); }
  double X(double x) const { return left + (x - x0) * scale; }
  double Y(double y) const { return top + (y1 - y) * scale; }
  double OX() const { return X(ox); }
  double OY() const { return Y(oy); }
};

// The frame whose longer side is `side` units, for the data range given.
Frame make_frame(double x0, double x1, double y0, double y1, double side, double left, double top);

// A range [lo, hi] that includes the given values, widened by `pad` of its span
// on both sides (a zero span becomes [-1, 1] around the value).
void pad_range(double& lo, double& hi, double pad);

// A round step (1, 2 or 5 times a power of ten) for about `count` ticks over span.
double nice_step(double span, int count);
std::string tick_text(double v, double step);
// The multiples of step within [lo, hi]; none when there would be over 100.
std::vector<double> tick_values(double lo, double hi, double step);

// The frame's box, the zero lines, ticks on the bottom and left sides and the
// axis titles. Each tick is a <g class="tick"> with its line and its value, in
// <g class="xaxis"> and <g class="yaxis">.
void axes(SvgWriter& svg, const Frame& f, const std::string& xtitle, const std::string& ytitle);
// A horizontal axis only, at user height y, over [f.x0, f.x1].
void x_axis(SvgWriter& svg, const Frame& f, double y, const std::string& title);

// Markers, centred at (x, y) in user units. `extra` is appended to the element.
enum class Mark { stimulus, ideal, anti_ideal, saddle, weighted, general };
void marker(SvgWriter& svg, Mark m, double x, double y, std::string_view extra = {});
// A row marker in a colour of its own (a segment's), `big` for a segment's mean row.
void segment_marker(SvgWriter& svg, Mark m, double x, double y, const char* colour, bool big,
                    std::string_view extra = {});
double marker_radius(Mark m);
// An arrow from (x0, y0) to its head at (x1, y1).
void arrow(SvgWriter& svg, double x0, double y0, double x1, double y1, const char* colour, std::string_view extra = {},
           double width = 1.4);
// A point beyond the range, drawn on the border at (x, y) as a triangle pointing
// in the direction (dx, dy) (user units).
void border_mark(SvgWriter& svg, double x, double y, double dx, double dy, const char* colour);

struct Box {
  double x0, y0, x1, y1;
  bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool inside(const Box& o) const { return x0 >= o.x0 && y0 >= o.y0 && x1 <= o.x1 && y1 <= o.y1; }
};

// The width of a text on the screen, estimated generously by class of
// character, so that labels placed apart by the estimate stay apart when drawn.
double text_width(std::string_view text, double font_size);

// Places labels next to their points without overlapping each other or the
// markers: candidates around the point in eight directions at growing
// distances, the first free one inside the bounds wins; a label that had to
// move away from its marker gets a thin leader line. When no candidate is free the label goes
// to its first place regardless.
class LabelPlacer {
 public:
  explicit LabelPlacer(Box bounds) : bounds_(bounds) {}
  // A marker's box, which labels keep clear of; returns its id.
  int obstacle(double x, double y, double r);
  struct Placed {
    double x, y;  // text start and baseline
    bool leader;
    double lx, ly;  // where the leader meets the label box
    bool crowded;   // no free place was found
  };
  // angle: the preferred direction in degrees (0 = right, 90 = up) or a
  // negative value for the usual order (right, left, up, down, diagonals).
  Placed place(double x, double y, double r, std::string_view text, double font_size, double angle = -1, int own = -1);
  // Takes the box when it lies inside the bounds and clear of every box so far.
  bool reserve(const Box& b);

 private:
  Box bounds_;
  std::vector<Box> boxes_;
  std::vector<int> owner_;
};

// Draws a label placed by the placer: text with a white halo, and its leader.
void label(SvgWriter& svg, const LabelPlacer::Placed& p, double px, double py, std::string_view text, double font_size,
           std::string_view cls);

// The labels of a picture, placed before anything is drawn so that the
// caption can say how many found no room: those are left out rather than
// drawn over others.
class Labels {
 public:
  explicit Labels(Box bounds) : placer_(bounds) {}
  int obstacle(double x, double y, double r) { return placer_.obstacle(x, y, r); }
  bool reserve(const Box& b) { return placer_.reserve(b); }
  void add(double x, double y, double r, const std::string& text, double font_size, const char* cls, double angle = -1,
           int own = -1);
  int dropped() const { return static_cast<int>(dropped_.size()); }
  // The labels left out for want of room, named (stimulus or row), or nothing.
  std::string note() const;
  void draw(SvgWriter& svg) const;

 private:
  struct Entry {
    double x, y;
    LabelPlacer::Placed at;
    std::string text;
    double font_size;
    const char* cls;
  };
  LabelPlacer placer_;
  std::vector<Entry> entries_;
  std::vector<std::pair<bool, std::string>> dropped_;  // (a stimulus's, the text)
};

// Legend entries in a column from (x, y) downwards.
struct LegendEntry {
  enum Kind { mark, vector, border, swatch } kind;
  Mark mark_kind;
  std::string text;
  std::string colour;
};
double legend(SvgWriter& svg, double x, double y, const std::vector<LegendEntry>& entries);

// The width of a picture: at least `plot_width`, and wide enough for its title
// (bold, 14 units) and subtitle (11 units) written from `left`.
double picture_width(double plot_width, double left, const std::string& title, const std::string& subtitle);
// The title and the subtitle line at the top of a picture.
void heading(SvgWriter& svg, double x, const std::string& title, const std::string& subtitle);
// Caption lines from (x, y) downwards.
void caption(SvgWriter& svg, double x, double y, const std::vector<std::string>& lines);

// A caption broken into lines of at most `chars` characters.
std::vector<std::string> wrap(const std::string& text, std::size_t chars);

// "UM (unfolding, metric)" or "UM, WM (unfolding, weighted unfolding)": what
// is analysed at a position.
std::string position_description(const Results& r, int position);
// "rows 3 (Anna), 7 and 2 more": a list of rows for notes.
std::string row_list(const Results& r, const std::vector<int>& rows, std::size_t show = 8);

}  // namespace korvand::map::plot
