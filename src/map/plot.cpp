// The plot frame, axes, markers, labels, legends and captions of the pictures.
#include "map/plot.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "map/quote.hpp"

namespace korvand::map::plot {

// Fits a data range into a square of the given side with one scale for both directions, so that
// distances and angles on a map are true. The longer range fills the side: x from 0 to 4 and y
// from 0 to 2 with side 400 give a scale of 100. An empty range gets scale 1 to avoid a division
// by zero. The frame then goes to axes() or x_axis(), which place their lines and ticks through
// it.
Frame make_frame(double x0, double x1, double y0, double y1, double side, double left, double top) {
  Frame f;
  f.x0 = x0;
  f.x1 = x1;
  f.y0 = y0;
  f.y1 = y1;
  f.left = left;
  f.top = top;
  double span = std::max(x1 - x0, y1 - y0);
  f.scale = span > 0 ? side / span : 1;
  return f;
}

void pad_range(double& lo, double& hi, double pad) {
  // Written as a negation so that a NaN bound also lands here. A single value of 3 becomes 2 to 4,
  // and a lower bound that is not finite is replaced by 0, giving -1 to 1. Otherwise both ends
  // move out by a share of the range: 0 to 10 with pad 0.05 becomes -0.5 to 10.5.
  if (!(hi > lo)) {
    double c = std::isfinite(lo) ? lo : 0;
    lo = c - 1;
    hi = c + 1;
    return;
  }
  double d = (hi - lo) * pad;
  lo -= d;
  hi += d;
}

// Rounds span / count to 1, 2, 5 or 10 times a power of ten, so the number of ticks comes near
// count without matching it exactly. A span of 24 with count 6 gives a raw step of 4, a mantissa
// of 4 and so a step of 5. A span that is zero, negative or NaN gives 1, because its logarithm
// would be of no use.
double nice_step(double span, int count) {
  if (!(span > 0)) return 1;
  double raw = span / count;
  double p = std::pow(10.0, std::floor(std::log10(raw)));
  double m = raw / p;
  double s = m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10;
  return s * p;
}

std::string tick_text(double v, double step) {
  // The decimals follow from the step: 0.5 needs one, 0.02 needs two, 20 needs none. The small
  // addend keeps a step such as 0.001 from gaining a decimal when its logarithm comes out a hair
  // below -3.
  int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  // A tick meant as zero may carry a rounding residue or a negative sign; both are replaced by
  // plain 0 so that no "-0" is printed.
  if (std::fabs(v) < step * 1e-6) v = 0;
  std::string s;
  append_number(s, v, decimals);
  return s;
}

std::vector<double> tick_values(double lo, double hi, double step) {
  std::vector<double> v;
  if (!(step > 0) || !std::isfinite(lo) || !std::isfinite(hi)) return v;
  // The ends are turned into whole multiples of the step, with a tiny tolerance that keeps a tick
  // lying on the edge. From -0.3 to 1.1 with step 0.5 the multiples are 0 to 2, giving ticks at 0,
  // 0.5 and 1. A range that needs more than 100 ticks gives an empty list, as does one that is not
  // finite.
  double first = std::ceil(lo / step - 1e-9), last = std::floor(hi / step + 1e-9);
  // Counted by index, not by adding steps, which stall where a step is below
  // the resolution of the values.
  if (!(last - first < 100)) return v;
  for (double k = first; k <= last; ++k) v.push_back(k * step);
  return v;
}

namespace {
std::string num(double v) {
  std::string s;
  append_number(s, v);
  return s;
}
}  // namespace

void axes(SvgWriter& svg, const Frame& f, const std::string& xtitle, const std::string& ytitle) {
  // The white rectangle is the background of the plot, and SVG paints in document order, so call
  // axes() before drawing anything that belongs inside the frame.
  svg.rect(f.left, f.top, f.width(), f.height(), "fill=\"#ffffff\" stroke=\"#888888\" stroke-width=\"1\"");
  // The origin is the configuration's centroid: dashed lines through it.
  if (f.x0 < f.ox && f.x1 > f.ox)
    svg.line(f.OX(), f.top, f.OX(), f.bottom(), "stroke=\"#bbbbbb\" stroke-width=\"0.8\" stroke-dasharray=\"4 3\"");
  if (f.y0 < f.oy && f.y1 > f.oy)
    svg.line(f.left, f.OY(), f.right(), f.OY(), "stroke=\"#bbbbbb\" stroke-width=\"0.8\" stroke-dasharray=\"4 3\"");
  // Both axes share one step, taken from the longer range, so that equal distances between ticks
  // mean equal distances in the data.
  double step = nice_step(std::max(f.x1 - f.x0, f.y1 - f.y0), 6);
  std::string font = "font-size=\"" + num(SMALL_FONT) + "\" fill=\"" + INK + "\"";
  svg.begin_group("class=\"xaxis\"");
  for (double v : tick_values(f.x0, f.x1, step)) {
    svg.begin_group("class=\"tick\"");
    svg.line(f.X(v), f.bottom(), f.X(v), f.bottom() + 5, "stroke=\"#444444\"");
    svg.text(f.X(v), f.bottom() + 16, tick_text(v, step), font + " text-anchor=\"middle\"");
    svg.end_group();
  }
  svg.text(f.left + f.width() / 2, f.bottom() + 32, xtitle, font + " text-anchor=\"middle\"");
  svg.end_group();
  svg.begin_group("class=\"yaxis\"");
  for (double v : tick_values(f.y0, f.y1, step)) {
    svg.begin_group("class=\"tick\"");
    svg.line(f.left - 5, f.Y(v), f.left, f.Y(v), "stroke=\"#444444\"");
    svg.text(f.left - 8, f.Y(v) + 3.5, tick_text(v, step), font + " text-anchor=\"end\"");
    svg.end_group();
  }
  double cx = f.left - 44, cy = f.top + f.height() / 2;
  // The title is turned about its own anchor point, which leaves it centred on the axis and
  // reading upwards.
  svg.text(cx, cy, ytitle, font + " text-anchor=\"middle\" transform=\"rotate(-90 " + num(cx) + " " + num(cy) + ")\"");
  svg.end_group();
}

// Draws a lone horizontal axis at height y, without a background or a vertical counterpart. Its
// step therefore depends on the x range alone.
void x_axis(SvgWriter& svg, const Frame& f, double y, const std::string& title) {
  svg.line(f.left, y, f.right(), y, "stroke=\"#888888\" stroke-width=\"1\"");
  double step = nice_step(f.x1 - f.x0, 8);
  std::string font = "font-size=\"" + num(SMALL_FONT) + "\" fill=\"" + INK + "\"";
  svg.begin_group("class=\"xaxis\"");
  for (double v : tick_values(f.x0, f.x1, step)) {
    svg.begin_group("class=\"tick\"");
    svg.line(f.X(v), y, f.X(v), y + 5, "stroke=\"#444444\"");
    svg.text(f.X(v), y + 16, tick_text(v, step), font + " text-anchor=\"middle\"");
    svg.end_group();
  }
  svg.text(f.left + f.width() / 2, y + 32, title, font + " text-anchor=\"middle\"");
  svg.end_group();
}

// These are the furthest reaches of the shapes that marker() draws, to within half a unit or so of
// outline. Change a size there and here together, or whatever relies on the radius will keep the
// wrong distance.
double marker_radius(Mark m) {
  switch (m) {
    case Mark::stimulus: return 4;
    case Mark::saddle: return 5.5;
    case Mark::general: return 5;
    default: return 4.5;
  }
}

// The extra text is put at the end of the element's attributes. It must not repeat one already set
// here, such as class or fill, because XML does not allow an attribute twice in one element.
void marker(SvgWriter& svg, Mark m, double x, double y, std::string_view extra) {
  std::string e(extra);
  switch (m) {
    case Mark::stimulus:
      svg.rect(x - 4, y - 4, 8, 8,
               std::string("class=\"stimulus\" fill=\"") + STIMULUS + "\" stroke=\"#ffffff\" stroke-width=\"1\" " + e);
      break;
    case Mark::ideal: svg.circle(x, y, 4.5, std::string("class=\"ideal\" fill=\"") + IDEAL + "\" " + e); break;
    case Mark::anti_ideal:
      svg.circle(x, y, 4.5,
                 std::string("class=\"anti-ideal\" fill=\"none\" stroke=\"") + IDEAL + "\" stroke-width=\"1.8\" " + e);
      break;
    case Mark::saddle:
      svg.polygon({{x, y - 5.5}, {x + 5.5, y}, {x, y + 5.5}, {x - 5.5, y}},
                  std::string("class=\"saddle\" fill=\"") + SADDLE + "\" stroke=\"#000000\" stroke-width=\"0.6\" " + e);
      break;
    case Mark::weighted: svg.circle(x, y, 4.5, std::string("class=\"weighted\" fill=\"") + IDEAL + "\" " + e); break;
    case Mark::general:
      svg.polygon({{x, y - 5.5}, {x + 5, y + 3.5}, {x - 5, y + 3.5}},
                  std::string("class=\"general\" fill=\"") + GENERAL_WEIGHT + "\" " + e);
      break;
  }
}

// Draws a row's point in its segment's colour. Anti-ideal points become hollow rings and saddles
// diamonds; every other kind becomes a filled circle. For a large ring the casing is drawn first:
// at 5.5 wide under a ring of 3, it shows 1.25 of white on either side.
void segment_marker(SvgWriter& svg, Mark m, double x, double y, const char* colour, bool big, std::string_view extra) {
  const double r = big ? 7.5 : 4.5;
  // A mean row is outlined in black, so that it stands out of its members.
  std::string a = big ? "class=\"segment-mean " : "class=\"segment-member ";
  if (m == Mark::anti_ideal) {
    a += "anti-ideal\" fill=\"none\" stroke=\"";
    a += colour;
    a += big ? "\" stroke-width=\"3\" " : "\" stroke-width=\"1.8\" ";
  } else {
    a += m == Mark::saddle ? "saddle\" fill=\"" : "ideal\" fill=\"";
    a += colour;
    a += big ? "\" stroke=\"#000000\" stroke-width=\"1.6\" " : "\" ";
  }
  a += extra;
  // A hollow mean row gets a white casing, so that it reads on any background.
  if (big && m == Mark::anti_ideal) svg.circle(x, y, r, "fill=\"none\" stroke=\"#ffffff\" stroke-width=\"5.5\"");
  if (m == Mark::saddle) {
    // The diamond reaches one unit further than the circle, since it covers less area at the same
    // radius. For a member row this gives 5.5, the size that marker() uses for a saddle.
    const double h = r + 1;
    svg.polygon({{x, y - h}, {x + h, y}, {x, y + h}, {x - h, y}}, a);
  } else {
    svg.circle(x, y, r, a);
  }
}

void arrow(SvgWriter& svg, double x0, double y0, double x1, double y1, const char* colour, std::string_view extra,
           double width) {
  double dx = x1 - x0, dy = y1 - y0;
  double len = std::hypot(dx, dy);
  std::string e(extra);
  // A vector of almost no length has no direction to divide out, so it is shown as a small dot.
  if (len < 1e-9) {
    svg.circle(x1, y1, 2, std::string("fill=\"") + colour + "\" " + e);
    return;
  }
  double ux = dx / len, uy = dy / len;
  // The head takes at most 60 percent of the length, so that a short arrow keeps some shaft. With
  // length 10 and width 1.2 the head is 6 long and 2.52 to each side.
  double head = std::min(width > 1.4 ? 13.0 : 9.0, len * 0.6), half = head * 0.42;
  double bx = x1 - ux * head, by = y1 - uy * head;
  svg.begin_group("class=\"vector\" " + e);
  // The shaft stops at the base of the head; drawn to the tip, its blunt end would stick out past
  // the point.
  svg.line(x0, y0, bx, by, std::string("stroke=\"") + colour + "\" stroke-width=\"" + num(width) + "\"");
  svg.polygon({{x1, y1}, {bx - uy * half, by + ux * half}, {bx + uy * half, by - ux * half}},
              std::string("class=\"head\" fill=\"") + colour + "\"");
  svg.end_group();
}

void border_mark(SvgWriter& svg, double x, double y, double dx, double dy, const char* colour) {
  double len = std::hypot(dx, dy);
  // The direction is in picture coordinates, where y grows downwards. A zero direction falls back
  // to pointing right.
  double ux = len > 0 ? dx / len : 1, uy = len > 0 ? dy / len : 0;
  double tx = x + ux * 5, ty = y + uy * 5, bx = x - ux * 4, by = y - uy * 4;
  svg.polygon({{tx, ty}, {bx - uy * 4.5, by + ux * 4.5}, {bx + uy * 4.5, by - ux * 4.5}},
              std::string("class=\"beyond\" fill=\"") + colour + "\" stroke=\"#000000\" stroke-width=\"0.8\"");
}

double text_width(std::string_view text, double font_size) {
  // Advances of a wide sans-serif face, in em, rounded up by class of character.
  double em = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed, which would make the bytes of multi-byte characters negative and
    // defeat the comparisons below.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // inside a multi-byte character
    if (c >= 0x80)
      em += 0.9;
    else if (c == 'W' || c == 'M' || c == 'm' || c == 'w' || c == '@')
      em += 1.0;
    else if (c >= 'A' && c <= 'Z')
      em += 0.8;
    else if (std::string_view(" .,;:'!|ijlftr()[]").find(static_cast<char>(c)) != std::string_view::npos)
      em += 0.42;
    else
      em += 0.65;
  }
  // An estimate without font data: "Will" is 1.0 + 3 × 0.42 = 2.26 em, so 22.6 units at size 10. A
  // two-byte letter counts once, as 0.9.
  return em * font_size;
}

int LabelPlacer::obstacle(double x, double y, double r) {
  boxes_.push_back({x - r, y - r, x + r, y + r});
  // An obstacle owns itself, and its index is handed back. Pass that index to place() as own, and
  // the label may overlap the box of its own marker but not the others.
  owner_.push_back(static_cast<int>(boxes_.size()) - 1);
  return static_cast<int>(boxes_.size()) - 1;
}

// Tries 16 directions on each of ten growing rings and takes the first box that lies within the
// bounds and hits nothing foreign. Taken boxes are remembered, so earlier calls get the better
// places and the order of calls matters.
LabelPlacer::Placed LabelPlacer::place(double x, double y, double r, std::string_view text, double fs, double angle,
                                       int own) {
  double w = text_width(text, fs), h = fs * 1.2;
  static constexpr double usual[16] = {0,    180,   90,    270,   45,   135,   315,   225,
                                       22.5, 157.5, 337.5, 202.5, 67.5, 112.5, 292.5, 247.5};
  double angles[16];
  // A negative angle means no preference: right, left, above and below are tried before the
  // diagonals. Otherwise the search fans out from the given angle, alternating between its two
  // sides.
  if (angle < 0) {
    std::copy(std::begin(usual), std::end(usual), angles);
  } else {
    static constexpr double turn[16] = {0,   22.5,  -22.5,  45,  -45,  67.5,  -67.5,  90,
                                        -90, 112.5, -112.5, 135, -135, 157.5, -157.5, 180};
    for (int k = 0; k < 16; ++k) angles[k] = angle + turn[k];
  }
  Placed first{};
  bool have_first = false;
  for (int ring = 0; ring < 10; ++ring) {
    // With r 4 and font size 10 the rings lie at 6, 15, 24 and so on from the point.
    double d = r + 2 + ring * fs * 0.9;
    for (double a : angles) {
      double c = std::cos(a * M_PI / 180), s = std::sin(a * M_PI / 180);
      // The box touches the circle of radius d in the direction a.
      double cx = x + c * (d + w / 2), cy = y - s * (d + h / 2);
      Box b{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
      // The text's baseline sits a quarter of the font size above the bottom of the box. From the
      // second ring on, a leader is asked for, and clamping the point to the box gives the nearest
      // spot for its end.
      Placed p{b.x0, b.y1 - 0.25 * fs, ring >= 1, std::clamp(x, b.x0, b.x1), std::clamp(y, b.y0, b.y1), false};
      if (!have_first) {
        // The very first candidate is kept as the answer for when all fail. Its crowded flag tells
        // the caller that the place is not free, and its box is never stored, so it takes no room
        // from later labels.
        first = p;
        first.leader = false;
        first.crowded = true;
        have_first = true;
      }
      if (!b.inside(bounds_)) continue;
      bool free = true;
      for (std::size_t k = 0; k < boxes_.size() && free; ++k)
        if (owner_[k] != own && boxes_[k].overlaps(b)) free = false;
      if (!free) continue;
      boxes_.push_back(b);
      // -2 is no obstacle's index, so a placed label blocks later ones even when they name an
      // owner.
      owner_.push_back(-2);
      return p;
    }
  }
  return first;
}

// Claims a fixed box, with no search and no owner exempted. On failure nothing is stored, so the
// caller can try another box.
bool LabelPlacer::reserve(const Box& b) {
  if (!b.inside(bounds_)) return false;
  for (const auto& o : boxes_)
    if (o.overlaps(b)) return false;
  boxes_.push_back(b);
  owner_.push_back(-2);
  return true;
}

void label(SvgWriter& svg, const LabelPlacer::Placed& p, double px, double py, std::string_view text, double font_size,
           std::string_view cls) {
  std::string n;
  append_number(n, font_size);
  if (p.leader) svg.line(px, py, p.lx, p.ly, "class=\"leader\" stroke=\"#777777\" stroke-width=\"0.6\"");
  // The white stroke is painted before the fill, which gives the letters a halo over lines and
  // markers without thinning them.
  svg.text(p.x, p.y, text,
           "class=\"" + std::string(cls) + "\" font-size=\"" + n + "\" fill=\"" + INK +
               "\" stroke=\"#ffffff\" stroke-width=\"2.5\" stroke-linejoin=\"round\" paint-order=\"stroke\"");
}

void Labels::add(double x, double y, double r, const std::string& text, double font_size, const char* cls, double angle,
                 int own) {
  auto at = placer_.place(x, y, r, text, font_size, angle, own);
  if (at.crowded)
    dropped_.emplace_back(std::string_view(cls).find("stimulus") != std::string_view::npos, text);
  else
    entries_.push_back({x, y, at, text, font_size, cls});
}

// The text starts with a space so that it can follow another sentence directly, and it is empty
// when no label was dropped. One stimulus and two rows give "the labels of the stimulus ... and of
// the rows ...".
std::string Labels::note() const {
  if (dropped_.empty()) return {};
  std::string stimuli, rows;
  std::size_t ns = 0, nr = 0;
  for (const auto& [stimulus, text] : dropped_) {
    std::string& list = stimulus ? stimuli : rows;
    list += (list.empty() ? "" : ", ") + quote(text);
    ++(stimulus ? ns : nr);
  }
  std::string s = " Left out for want of room, the label";
  s += dropped_.size() == 1 ? " of " : "s of ";
  if (ns) s += (ns == 1 ? "the stimulus " : "the stimuli ") + stimuli;
  if (ns && nr) s += " and of ";
  if (nr) s += (nr == 1 ? "the row " : "the rows ") + rows;
  s += " (see the tables of the page).";
  return s;
}

// Placement is already settled by add(); this only writes the stored labels. Call it after the
// markers and lines, so that the text lies on top of them.
void Labels::draw(SvgWriter& svg) const {
  svg.begin_group("class=\"labels\"");
  for (const auto& e : entries_) label(svg, e.at, e.x, e.y, e.text, e.font_size, e.cls);
  svg.end_group();
}

double legend(SvgWriter& svg, double x, double y, const std::vector<LegendEntry>& entries) {
  svg.begin_group("class=\"legend\"");
  std::string font = "font-size=\"" + num(SMALL_FONT) + "\" fill=\"" + INK + "\"";
  for (const auto& e : entries) {
    switch (e.kind) {
      case LegendEntry::mark: marker(svg, e.mark_kind, x + 6, y); break;
      case LegendEntry::vector: arrow(svg, x - 4, y + 4, x + 14, y - 4, e.colour.c_str()); break;
      case LegendEntry::border: border_mark(svg, x + 6, y, 1, 0, e.colour.c_str()); break;
      case LegendEntry::swatch: svg.rect(x, y - 5, 12, 10, "fill=\"" + e.colour + "\""); break;
    }
    svg.text(x + 20, y + 3.5, e.text, font);
    // Each entry moves down by 17, and the final y is returned so that the caller can go on below:
    // three entries from 100 return 151, and none returns 100.
    y += 17;
  }
  svg.end_group();
  return y;
}

double picture_width(double plot_width, double left, const std::string& title, const std::string& subtitle) {
  // The title's estimated width is raised by 5 percent because it is set in bold, which
  // text_width() does not know.
  return std::max({plot_width, left + text_width(title, 14) * 1.05 + 20, left + text_width(subtitle, 11) + 20});
}

void heading(SvgWriter& svg, double x, const std::string& title, const std::string& subtitle) {
  svg.text(x, 22, title, std::string("class=\"title\" font-size=\"14\" font-weight=\"bold\" fill=\"") + INK + "\"");
  svg.text(x, 40, subtitle, std::string("class=\"subtitle\" font-size=\"11\" fill=\"") + INK + "\"");
}

void caption(SvgWriter& svg, double x, double y, const std::vector<std::string>& lines) {
  // Font size and colour sit on the group and are inherited, so the lines themselves carry no
  // attributes.
  svg.begin_group(std::string("class=\"caption\" font-size=\"") + num(SMALL_FONT) + "\" fill=\"#444444\"");
  for (const auto& l : lines) {
    svg.text(x, y, l, "");
    y += 13.5;
  }
  svg.end_group();
}

// Fills lines greedily, breaking at spaces. With a limit of 5, "aa bb cc" gives "aa bb" and "cc".
// Length is counted in bytes, and a word longer than the limit gets a line to itself uncut.
std::vector<std::string> wrap(const std::string& text, std::size_t chars) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.size() + 1 + word.size() > chars) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string position_description(const Results& r, int position) {
  std::vector<std::string> codes, models;
  for (const auto& row : r.rows)
    if (const Analysis* a = row.at(position)) {
      if (std::find(codes.begin(), codes.end(), a->code.view()) == codes.end()) codes.emplace_back(a->code.view());
      std::string m(model_name(a->model));
      // The regression is added only while a single code has been seen. Once a second code turns
      // up the list may mix both forms, which is why it is rebuilt below from the model names
      // alone.
      if (codes.size() == 1) m += ", " + std::string(a->regression);
      if (std::find(models.begin(), models.end(), m) == models.end()) models.push_back(m);
    }
  std::string s;
  for (std::size_t k = 0; k < codes.size(); ++k) s += (k ? ", " : "") + codes[k];
  if (codes.size() > 1) {
    // Several codes: name the models only, without the regression.
    std::vector<std::string> plain;
    for (const auto& row : r.rows)
      if (const Analysis* a = row.at(position)) {
        std::string m(model_name(a->model));
        if (std::find(plain.begin(), plain.end(), m) == plain.end()) plain.push_back(m);
      }
    models = plain;
  }
  s += " (";
  for (std::size_t k = 0; k < models.size(); ++k) s += (k ? ", " : "") + models[k];
  return s + ")";
}

std::string row_list(const Results& r, const std::vector<int>& rows, std::size_t show) {
  std::string s = rows.size() == 1 ? "row " : "rows ";
  for (std::size_t k = 0; k < rows.size() && k < show; ++k) {
    // The word "and" comes before the last number only if the whole list is shown. Rows 3, 7 and 9
    // give "rows 3, 7 and 9" with show 3, but "rows 3, 7 and 1 more" with show 2.
    if (k) s += k + 1 == rows.size() ? " and " : ", ";
    s += std::to_string(rows[k]);
    for (const auto& row : r.rows)
      if (row.row == rows[k] && row.name) s += " (" + *row.name + ")";
  }
  if (rows.size() > show) s += " and " + std::to_string(rows.size() - show) + " more";
  return s;
}

}  // namespace korvand::map::plot
