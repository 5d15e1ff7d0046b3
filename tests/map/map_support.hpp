// What the map tests share: results files built from known row points, the
// renderer (rsvg-convert) and a PNG reader, the axes read back from an SVG, and
// headless chromium.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/scripted.hpp"

namespace korvand::map::testing {

using Json = nlohmann::ordered_json;
using korvand::testing::read_file;
using korvand::testing::TempDir;

// ---- Results files from known row points ----

struct AnalysisSpec {
  AnalysisSpec(int position_ = 1, std::string code_ = "UM", std::string model_ = "unfolding",
               std::vector<double> y_ = {}, std::vector<double> w_ = {},
               std::vector<std::vector<double>> rotation_ = {}, double slope_ = 1, double intercept_ = 0)
      : position(position_),
        code(std::move(code_)),
        model(std::move(model_)),
        y(std::move(y_)),
        w(std::move(w_)),
        rotation(std::move(rotation_)),
        slope(slope_),
        intercept(intercept_) {}
  int position;
  std::string code;
  std::string model;                          // as the file names it
  std::vector<double> y;                      // ideal point, or the vector's end point
  std::vector<double> w;                      // normalized weights; empty: all 1
  std::vector<std::vector<double>> rotation;  // general model: the principal axes (columns)
  double slope, intercept;
  double fit = 0.9;
  std::string regression = "metric";
  double nonmetric_fit = 0;  // written for a non-metric analysis
};

struct RowSpec {
  RowSpec(std::string name_ = "", std::vector<AnalysisSpec> analyses_ = {}, bool omitted_ = false)
      : name(std::move(name_)), analyses(std::move(analyses_)), omitted(omitted_) {}
  std::string name;  // empty: no name (null)
  std::vector<AnalysisSpec> analyses;
  bool omitted;
  Json statistics = nullptr;
};

// The kind of point, from the signs of the weights.
inline std::string point_kind(const AnalysisSpec& a) {
  if (a.model == "vector") return "vector";
  bool neg = false, pos = false;
  for (double v : a.w) (v < 0 ? neg : pos) = true;
  if (!neg) return "ideal";
  return pos ? "saddle" : "anti-ideal";
}

inline double radius_of(const std::vector<std::vector<double>>& points) {
  double m = 0;
  for (const auto& p : points) {
    double s = 0;
    for (double v : p) s += v * v;
    m = std::max(m, std::sqrt(s));
  }
  return m;
}

// A whole results document as the engine writes it.
inline Json results_doc(const std::vector<std::vector<double>>& points, const std::vector<std::string>& names,
                        std::vector<RowSpec> rows, const std::string& title = "TEST JOB") {
  const int NDIM = static_cast<int>(points[0].size());
  const int NCOL = static_cast<int>(points.size());
  int MAXANA = 1;
  for (const auto& r : rows)
    for (const auto& a : r.analyses) MAXANA = std::max(MAXANA, a.position);
  Json doc;
  doc["program"] = {{"name", "korvand"}, {"version", "1.0"}};
  doc["job"] = {{"title", title},        {"direction", "low"}, {"NROW", rows.size()}, {"NCOL", NCOL},
                {"IOPSEL", 0},           {"NDIM", NDIM},       {"MAXANA", MAXANA},    {"ITRANS", 0},
                {"MODEL", {1, 1, 1, 1}}, {"NITER", 25},        {"CRIT", 1e-6}};
  Json conf;
  conf["NCOL"] = NCOL;
  conf["NDIM"] = NDIM;
  conf["names"] = names.empty() ? Json(nullptr) : Json(names);
  conf["points"] = points;
  conf["WDIM"] = std::vector<double>(static_cast<std::size_t>(NDIM), 1.0);
  conf["RMAX"] = radius_of(points);
  conf["transformation"] = {{"ITRANS", 0}, {"status", "none"}, {"weights", nullptr}, {"rotation", nullptr}};
  doc["configuration"] = conf;
  Json jrows = Json::array();
  int number = 0;
  for (auto& r : rows) {
    Json jr;
    jr["row"] = ++number;
    jr["name"] = r.name.empty() ? Json(nullptr) : Json(r.name);
    jr["variance"] = r.omitted ? 0.0 : 1.0;
    jr["omitted"] = r.omitted;
    Json as = Json::array();
    if (!r.omitted)
      for (auto& a : r.analyses) {
        if (a.w.empty()) a.w.assign(static_cast<std::size_t>(NDIM), 1.0);
        Json ja;
        ja["position"] = a.position;
        ja["code"] = a.code;
        ja["model"] = a.model;
        const bool metric = a.regression == "metric";
        ja["regression"] = a.regression;
        ja["metric_fit"] = a.fit;
        ja["variance"] = 1.0;
        ja["vaf"] = a.fit * a.fit;
        ja["nonmetric_fit"] = metric ? Json(nullptr) : Json(a.nonmetric_fit);
        ja["iterations"] = metric ? Json(nullptr) : Json(7);
        ja["converged"] = metric ? Json(nullptr) : Json(true);
        ja["slope"] = a.slope;
        ja["intercept"] = a.intercept;
        ja["coordinates"] = a.y;
        ja["weights"] = a.w;
        ja["rotation"] = a.model == "general unfolding" ? Json(a.rotation) : Json(nullptr);
        ja["point"] = point_kind(a);
        ja["decomposition"] = "ok";
        as.push_back(ja);
      }
    jr["analyses"] = as;
    jr["statistics"] = r.statistics;
    jrows.push_back(jr);
  }
  doc["rows"] = jrows;
  doc["summary"] = Json::array({{{"code", "UM"},
                                 {"count", rows.size()},
                                 {"average_fit", 0.9},
                                 {"rms_fit", 0.9},
                                 {"total_variance", nullptr},
                                 {"variance_accounted_for", nullptr},
                                 {"proportion", nullptr}}});
  doc["complete"] = true;
  return doc;
}

// The predicted value of a row at x, written out from the model's formula.
inline double predict(const AnalysisSpec& a, const std::vector<double>& x) {
  const std::size_t D = x.size();
  std::vector<double> w = a.w.empty() ? std::vector<double>(D, 1.0) : a.w;
  if (a.model == "vector") {
    double s = 0;
    for (std::size_t k = 0; k < D; ++k) s += a.y[k] * x[k];
    return -(a.intercept + a.slope * s);
  }
  double q = 0;
  for (std::size_t j = 0; j < D; ++j) {
    double d = 0;
    if (a.model == "general unfolding")
      for (std::size_t i = 0; i < D; ++i) d += a.rotation[j][i] * (x[i] - a.y[i]);
    else
      d = x[j] - a.y[j];
    q += w[j] * d * d;
  }
  return a.intercept + a.slope * q;
}

// ---- Tools ----

// The path of a program on PATH, or empty. A test that needs it fails when it
// is missing: scripts/setup.sh installs it.
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= p.size()) {
    std::size_t end = p.find(':', at);
    if (end == std::string::npos) end = p.size();
    std::filesystem::path f = std::filesystem::path(p.substr(at, end - at)) / name;
    if (access(f.c_str(), X_OK) == 0) return f.string();
    at = end + 1;
  }
  return {};
}

// Runs a shell command; the exit status.
inline int shell(const std::string& command) {
  int s = std::system(command.c_str());
  return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  struct Pixel {
    int r, g, b;
  };
  Pixel at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
    const unsigned char* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
  }
};

inline Image read_png(const std::string& path) {
  Image im;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return im;
  img.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> buf(PNG_IMAGE_SIZE(img));
  // A transparent background composes onto white, as on paper.
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&img, &white, buf.data(), 0, nullptr)) return im;
  im.width = static_cast<int>(img.width);
  im.height = static_cast<int>(img.height);
  im.rgba = std::move(buf);
  return im;
}

// The colour "#rrggbb" as a pixel.
inline Image::Pixel hex(const std::string& c) {
  auto v = [&](int at) { return std::stoi(c.substr(static_cast<std::size_t>(at), 2), nullptr, 16); };
  return {v(1), v(3), v(5)};
}

inline int distance(Image::Pixel a, Image::Pixel b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Renders an SVG file with rsvg-convert at the given zoom; the image (empty on failure).
inline Image render(const std::string& svg_path, double zoom = 1) {
  std::string rsvg = find_program("rsvg-convert");
  if (rsvg.empty()) {
    ADD_FAILURE() << "rsvg-convert is not installed (Debian librsvg2-bin): run scripts/setup.sh";
    return {};
  }
  std::string png = svg_path + ".png";
  int rc = shell(rsvg + " -z " + std::to_string(zoom) + " -f png -o '" + png + "' '" + svg_path + "'");
  if (rc != 0) {
    ADD_FAILURE() << "rsvg-convert failed on " << svg_path;
    return {};
  }
  return read_png(png);
}

// ---- Reading an SVG back ----

// The user units of a data value along an axis, from the picture's own ticks:
// value v is drawn at a + b v.
struct AxisMap {
  double a = 0, b = 0;
  int ticks = 0;
  double at(double v) const { return a + b * v; }
};

// The ticks of <g class="xaxis"> or "yaxis": each a <g class="tick"> with its
// line and its value as text. Fits a + b v by least squares and checks that the
// ticks are evenly spaced in value and position.
inline AxisMap read_axis(const pugi::xml_document& doc, const char* axis) {
  AxisMap m;
  std::vector<std::pair<double, double>> vp;
  std::string q = std::string("//g[@class='") + axis + "']/g[@class='tick']";
  for (const auto& t : doc.select_nodes(q.c_str())) {
    auto line = t.node().child("line");
    auto text = t.node().child("text");
    double pos = std::string(axis) == "xaxis" ? line.attribute("x1").as_double() : line.attribute("y1").as_double();
    vp.emplace_back(std::stod(text.text().get()), pos);
  }
  m.ticks = static_cast<int>(vp.size());
  if (vp.size() < 2) return m;
  double n = static_cast<double>(vp.size()), sv = 0, sp = 0, svv = 0, svp = 0;
  for (auto [v, p] : vp) {
    sv += v;
    sp += p;
    svv += v * v;
    svp += v * p;
  }
  m.b = (n * svp - sv * sp) / (n * svv - sv * sv);
  m.a = (sp - m.b * sv) / n;
  for (auto [v, p] : vp) EXPECT_NEAR(m.at(v), p, 0.02) << axis << " tick " << v << " is off the line";
  return m;
}

inline pugi::xml_document parse_svg(const std::string& path) {
  pugi::xml_document doc;
  auto res = doc.load_file(path.c_str());
  EXPECT_TRUE(res) << path << ": " << res.description() << " at offset " << res.offset;
  return doc;
}

// The centres of the markers of a class (rect or circle) on a map, in user
// units, the legend's left out.
inline std::vector<std::pair<double, double>> marker_centres(const pugi::xml_document& doc, const char* cls) {
  std::vector<std::pair<double, double>> c;
  const std::string q = std::string("//*[@class='") + cls + "'][not(ancestor::g[@class='legend'])]";
  for (const auto& n : doc.select_nodes(q.c_str())) {
    auto e = n.node();
    if (std::string(e.name()) == "rect")
      c.emplace_back(e.attribute("x").as_double() + e.attribute("width").as_double() / 2,
                     e.attribute("y").as_double() + e.attribute("height").as_double() / 2);
    else
      c.emplace_back(e.attribute("cx").as_double(), e.attribute("cy").as_double());
  }
  return c;
}

// The caption of a picture as one text.
inline std::string caption_of(const pugi::xml_document& doc) {
  std::string s;
  for (const auto& t : doc.select_nodes("//g[@class='caption']/text")) {
    if (!s.empty()) s += ' ';
    s += t.node().text().get();
  }
  return s;
}

// ---- Headless chromium ----

inline std::string chromium() {
  for (const char* n : {"chromium", "chromium-browser"})
    if (auto p = find_program(n); !p.empty()) return p;
  return {};
}

// Runs chromium headless on a local file with the network cut off, in a fresh
// profile; extra arguments e.g. --dump-dom or --screenshot=PATH. Returns the
// exit status; stdout goes to out_file.
inline int run_chromium(const TempDir& dir, const std::string& page, const std::string& extra,
                        const std::string& out_file) {
  std::string exe = chromium();
  if (exe.empty()) {
    ADD_FAILURE() << "chromium is not installed: run scripts/setup.sh (Debian chromium)";
    return -1;
  }
  static int profile = 0;
  std::string profile_dir = dir.file("profile" + std::to_string(++profile));
  std::string cmd = "timeout 180 '" + exe +
                    "' --headless --disable-gpu --no-first-run --disable-background-networking"
                    " --disable-component-update --disable-sync --disable-extensions"
                    " --proxy-server=127.0.0.1:9 --host-resolver-rules='MAP * ~NOTFOUND'"
                    " --user-data-dir='" +
                    profile_dir + "' " + (geteuid() == 0 ? "--no-sandbox " : "") + extra + " 'file://" + page +
                    "' > '" + out_file + "' 2> '" + out_file + ".err'";
  return shell(cmd);
}

}  // namespace korvand::map::testing
