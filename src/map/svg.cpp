// The SVG writer: text escaping, numbers in user units, and the viridis scale.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "map/map.hpp"

namespace korvand::map {

// Builds an SVG document as text, appended piece by piece to one string. The constructor opens the
// svg element, each shape call appends one element, and finish closes the groups still open and
// moves the string out, so it is the last call on a writer. Text content passes through
// append_escaped and coordinates through append_number. Attribute strings, path data and raw
// markup go in as given, so callers must hand over well-formed, escaped markup. The colour scale
// at the end uses no writer.
void append_escaped(std::string& out, std::string_view text) {
  // Read as unsigned, because where char is signed the UTF-8 bytes from 0x80 up would be negative
  // and be taken for control characters below.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      default: break;
    }
    // XML 1.0 forbids the control characters other than tab, line feed and carriage return, and
    // one of them makes a document unreadable. Each becomes U+FFFD, the replacement character; DEL
    // is replaced as well.
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    // U+FFFE and U+FFFF are not characters XML allows.
    if (c == 0xEF && i + 2 < n && s[i + 1] == 0xBF && (s[i + 2] == 0xBE || s[i + 2] == 0xBF)) {
      out += "\xEF\xBF\xBD";
      // The loop's own step passes the first of the three bytes, this the other two.
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
}

std::string xml_escape(std::string_view text) {
  std::string s;
  append_escaped(s, text);
  return s;
}

void append_number(std::string& out, double v, int decimals) {
  // NaN and the infinities are no SVG numbers.
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  // Fixed notation writes a huge value in full: 1e70 needs 71 digits, does not fit and comes out
  // as 0.
  if (ec != std::errc()) {
    out += '0';
    return;
  }
  char* p = end;
  // Zeros are cut after a decimal point alone: 12.50 becomes 12.5 and 3.00 becomes 3, but without
  // decimals 100 would shrink to 1.
  if (decimals > 0) {
    while (p > buf && p[-1] == '0') --p;
    if (p > buf && p[-1] == '.') --p;
  }
  std::string_view s(buf, static_cast<std::size_t>(p - buf));
  // A small negative value rounds to -0.00, which the trimming leaves as -0.
  if (s == "-0") s = "0";
  out.append(s);
}

namespace {
void attr_number(std::string& out, const char* name, double v) {
  out += ' ';
  out += name;
  out += "=\"";
  append_number(out, v);
  out += '"';
}
void attributes(std::string& out, std::string_view a) {
  if (!a.empty()) {
    out += ' ';
    out.append(a);
  }
}
void points_attr(std::string& out, const std::vector<std::pair<double, double>>& pts) {
  out += " points=\"";
  bool first = true;
  for (const auto& [x, y] : pts) {
    if (!first) out += ' ';
    first = false;
    append_number(out, x);
    out += ',';
    append_number(out, y);
  }
  out += '"';
}
}  // namespace

SvgWriter::SvgWriter(double width, double height) {
  out_.reserve(1 << 16);
  out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"";
  attr_number(out_, "width", width);
  attr_number(out_, "height", height);
  out_ += " viewBox=\"0 0 ";
  append_number(out_, width);
  out_ += ' ';
  append_number(out_, height);
  out_ += "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n";
}

void SvgWriter::begin_group(std::string_view a) {
  out_ += "<g";
  attributes(out_, a);
  out_ += ">\n";
  ++open_groups_;
}

void SvgWriter::end_group() {
  // A surplus call writes nothing, so the closing tags cannot outnumber the opened groups.
  if (open_groups_ == 0) return;
  out_ += "</g>\n";
  --open_groups_;
}

void SvgWriter::rect(double x, double y, double w, double h, std::string_view a) {
  out_ += "<rect";
  attr_number(out_, "x", x);
  attr_number(out_, "y", y);
  // SVG does not allow a negative width or height, so these end at 0.
  attr_number(out_, "width", std::max(0.0, w));
  attr_number(out_, "height", std::max(0.0, h));
  attributes(out_, a);
  out_ += "/>\n";
}

void SvgWriter::circle(double cx, double cy, double r, std::string_view a) {
  out_ += "<circle";
  attr_number(out_, "cx", cx);
  attr_number(out_, "cy", cy);
  attr_number(out_, "r", r);
  attributes(out_, a);
  out_ += "/>\n";
}

void SvgWriter::line(double x1, double y1, double x2, double y2, std::string_view a) {
  out_ += "<line";
  attr_number(out_, "x1", x1);
  attr_number(out_, "y1", y1);
  attr_number(out_, "x2", x2);
  attr_number(out_, "y2", y2);
  attributes(out_, a);
  out_ += "/>\n";
}

void SvgWriter::polygon(const std::vector<std::pair<double, double>>& pts, std::string_view a) {
  out_ += "<polygon";
  points_attr(out_, pts);
  attributes(out_, a);
  out_ += "/>\n";
}

void SvgWriter::polyline(const std::vector<std::pair<double, double>>& pts, std::string_view a) {
  out_ += "<polyline";
  points_attr(out_, pts);
  attributes(out_, a);
  out_ += "/>\n";
}

void SvgWriter::path(std::string_view d, std::string_view a) {
  out_ += "<path d=\"";
  out_.append(d);
  out_ += '"';
  attributes(out_, a);
  out_ += "/>\n";
}

void SvgWriter::text(double x, double y, std::string_view content, std::string_view a) {
  out_ += "<text";
  attr_number(out_, "x", x);
  attr_number(out_, "y", y);
  attributes(out_, a);
  out_ += '>';
  append_escaped(out_, content);
  out_ += "</text>\n";
}

void SvgWriter::raw(std::string_view markup) { out_.append(markup); }

std::string SvgWriter::finish() {
  while (open_groups_ > 0) end_group();
  out_ += "</svg>\n";
  return std::move(out_);
}

std::string viridis(double t) {
  // Ten colours of the viridis scale at 0, 1/9, ..., 1, interpolated linearly.
  static constexpr unsigned char V[10][3] = {{68, 1, 84},    {72, 40, 120},  {62, 74, 137},  {49, 104, 142},
                                             {38, 130, 142}, {31, 158, 137}, {53, 183, 121}, {109, 205, 89},
                                             {180, 222, 44}, {253, 231, 37}};
  // Negated so that NaN, for which every such comparison is false, also becomes 0.
  if (!(t >= 0)) t = 0;
  if (t > 1) t = 1;
  double u = t * 9;
  // Held at 8 so that row k + 1 exists: t = 1 gives u = 9, k = 8 and f = 1, which is the last
  // colour.
  int k = std::min(8, static_cast<int>(u));
  double f = u - k;
  static const char* hex = "0123456789abcdef";
  std::string s = "#";
  for (int c = 0; c < 3; ++c) {
    // For t = 0.5, u is 4.5, k is 4 and f is 0.5: red 34.5, green 144 and blue 139.5 round to 35,
    // 144 and 140, giving #23908c.
    int v = static_cast<int>(std::lround(V[k][c] + f * (V[k + 1][c] - V[k][c])));
    s += hex[v >> 4];
    s += hex[v & 15];
  }
  return s;
}

}  // namespace korvand::map
