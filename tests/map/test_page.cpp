// The program korvand-map and the page it writes: the files, usage errors and
// their exit status, and index.html in headless chromium with the network cut
// off: one table line per row, every map laid out with a size, labels that do
// not overlap, a screenshot that shows the maps, and not one request.
#include <fstream>
#include <numbers>
#include <set>

#include "map/map.hpp"
#include "map/map_support.hpp"

namespace korvand::map::testing {
namespace {

// Twelve stimuli, four of them crowded together, and 13 rows (one left out for
// zero variance) with the four models at four positions and their statistics.
Json page_doc() {
  std::vector<std::vector<double>> pts;
  std::vector<std::string> names;
  for (int k = 0; k < 8; ++k) {
    double a = 2 * std::numbers::pi * k / 8;
    pts.push_back({1.2 * std::cos(a), 1.2 * std::sin(a)});
    names.push_back("Stimulus " + std::to_string(k + 1));
  }
  for (int k = 0; k < 4; ++k) {
    pts.push_back({0.3 + 0.01 * k, 0.2 - 0.008 * k});
    names.push_back(k == 0 ? "Kiwi & <Lime>" : "Crowd " + std::to_string(k));
  }
  std::vector<RowSpec> rows;
  for (int l = 0; l < 12; ++l) {
    RowSpec r;
    r.name = "Panelist " + std::to_string(l + 1);
    double a = 0.9 * l, c = std::cos(0.3 * l), s = std::sin(0.3 * l);
    std::vector<double> y = {0.8 * std::cos(a), 0.8 * std::sin(a)};
    r.analyses = {{1, "GM", "general unfolding", y, {1.2, 0.72}, {{c, s}, {-s, c}}},
                  {2, "WM", "weighted unfolding", y, {1.1, 0.88}},
                  {3, "UM", "unfolding", y},
                  {4, "VM", "vector", {std::cos(a), std::sin(a)}}};
    auto test = [](double F, int d1, int d2, double p) { return Json{{"F", F}, {"df1", d1}, {"df2", d2}, {"p", p}}; };
    Json models = Json::array();
    const char* m[] = {"general unfolding", "weighted unfolding", "unfolding", "vector"};
    for (int k = 0; k < 4; ++k) {
      Json e = {{"model", m[k]}, {"position", k + 1}, {"pvaf", 0.9 - 0.1 * k}, {"perfect_fit", false}};
      e["f_constant"] = test(10.0, 5 - k, 6 + k, 0.001);
      e["f_smaller"] = k == 3 ? Json(nullptr) : test(3.0, 1, 6 + k, l % 2 ? 0.01 : 0.4);
      if (k < 3) e["f_smaller"]["versus"] = m[k + 1];
      models.push_back(e);
    }
    r.statistics = {{"nonmetric_note", false}, {"models", models}};
    rows.push_back(r);
  }
  // One non-metric analysis: the table gives both fits.
  rows[0].analyses[2].code = "UP";
  rows[0].analyses[2].regression = "primary";
  rows[0].analyses[2].nonmetric_fit = 0.95;
  rows.push_back({"Flat", {}, true});
  return results_doc(pts, names, rows, "FRUIT & VEG <PANEL>");
}

std::string run_map(const TempDir& dir, const std::string& args) {
  return std::string(KORVAND_MAP_BINARY) + " " + args + " > '" + dir.file("out.txt") + "' 2> '" + dir.file("err.txt") +
         "'";
}

std::set<std::string> files_in(const std::string& folder) {
  std::set<std::string> s;
  for (const auto& e : std::filesystem::directory_iterator(folder)) s.insert(e.path().filename().string());
  return s;
}

TEST(Program, WritesMapsAndPage) {
  TempDir dir;
  dir.write("results.json", page_doc().dump(1));
  ASSERT_EQ(shell(run_map(dir, "'" + dir.file("results.json") + "' --out '" + dir.file("study") + "'")), 0)
      << dir.read("err.txt");
  EXPECT_EQ(files_in(dir.file("study")), (std::set<std::string>{".korvand-map", "index.html", "maps"}));
  EXPECT_EQ(
      files_in(dir.file("study/maps")),
      (std::set<std::string>{"joint-p1-d1-d2.svg", "joint-p2-d1-d2.svg", "joint-p3-d1-d2.svg", "joint-p4-d1-d2.svg",
                             "preference-p1-d1-d2.svg", "weights-p1-d1-d2.svg", "weights-p2-d1-d2.svg"}));
  // Again with one dimension and another position: the earlier maps go.
  ASSERT_EQ(shell(run_map(dir, "'" + dir.file("results.json") + "' -o '" + dir.file("study") + "' -d 1 -p 3")), 0)
      << dir.read("err.txt");
  EXPECT_EQ(files_in(dir.file("study/maps")),
            (std::set<std::string>{"joint-p1-d1.svg", "joint-p2-d1.svg", "joint-p3-d1.svg", "joint-p4-d1.svg",
                                   "preference-p3-d1.svg", "weights-p1-d1.svg", "weights-p2-d1.svg"}));
}

// The study writes into its own folder, beside its other files.
TEST(Program, StudyFolderKeepsItsOtherFiles) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("study"));
  dir.write("study/results.json", page_doc().dump());
  dir.write("study/table.csv", "row,name\n");
  write_study_maps(dir.file("study/results.json"), dir.file("study"));
  EXPECT_EQ(files_in(dir.file("study")),
            (std::set<std::string>{".korvand-map", "index.html", "maps", "results.json", "table.csv"}));
  EXPECT_EQ(dir.read("study/table.csv"), "row,name\n");
}

TEST(Program, UsageErrors) {
  TempDir dir;
  dir.write("results.json", page_doc().dump());
  dir.write("plain-file", "x");
  std::string results = "'" + dir.file("results.json") + "'";
  struct Case {
    std::string args;
    int status;
    const char* message;  // on standard error
  };
  const Case cases[] = {
      {"", 64, "RESULTS.json is required"},
      {results, 64, "--out is required"},
      {results + " --out x --colour red", 64, "--colour"},
      {results + " --out x --dims 0", 64, "--dims"},
      {results + " --out x --dims many", 64, "--dims"},
      {results + " --out '" + dir.file("new") + "' --position 7", 64, "no analysis at position 7"},
      {results + " --out '" + dir.file("plain-file") + "'", 73, "plain-file: is not a folder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell(run_map(dir, c.args)), c.status) << c.args;
    std::string err = dir.read("err.txt");
    EXPECT_NE(err.find(c.message), std::string::npos) << c.args << ": " << err;
    EXPECT_EQ(dir.read("out.txt"), "") << c.args;
  }
  EXPECT_FALSE(dir.exists("new"));
  EXPECT_FALSE(dir.exists("x"));
  ASSERT_EQ(shell(run_map(dir, "--help")), 0);
  std::string help = dir.read("out.txt");
  for (const char* o : {"RESULTS.json", "--out", "--dims", "--position", "index.html"})
    EXPECT_NE(help.find(o), std::string::npos) << o;
  // --version names the program, as the other two do.
  ASSERT_EQ(shell(run_map(dir, "--version")), 0);
  EXPECT_EQ(dir.read("out.txt"), "korvand-map 1.0\n");
  EXPECT_EQ(dir.read("err.txt"), "");
}

// The model an F test compares with is named in the file: a name that is no
// model stops the page with the field's path, where it was once read as the
// vector model.
TEST(Page, AnUnknownSmallerModelIsAnErrorOfTheFile) {
  TempDir dir;
  Json doc = page_doc();
  doc["rows"][3]["statistics"]["models"][1]["f_smaller"]["versus"] = "vectors";
  dir.write("results.json", doc.dump());
  EXPECT_EQ(shell(run_map(dir, "'" + dir.file("results.json") + "' --out '" + dir.file("study") + "'")), 65);
  const std::string err = dir.read("err.txt");
  EXPECT_NE(err.find("results.json: field rows[3].statistics.models[1].f_smaller.versus: \"vectors\" is not a model"),
            std::string::npos)
      << err;
  EXPECT_FALSE(dir.exists("study/index.html"));
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Page-initiated requests in a network log of chromium: those whose isolation
// key is the page's own file origin (the browser's own background requests
// carry none).
std::vector<std::string> page_requests(const std::string& netlog_path) {
  std::vector<std::string> urls;
  Json log = Json::parse(read_file(netlog_path), nullptr, false);
  EXPECT_FALSE(log.is_discarded()) << "the network log is not JSON";
  if (log.is_discarded()) return urls;
  int start_job = log["constants"]["logEventTypes"].value("URL_REQUEST_START_JOB", -1);
  EXPECT_GE(start_job, 0);
  for (const auto& e : log["events"]) {
    if (e.value("type", -2) != start_job || !e.contains("params")) continue;
    const auto& p = e["params"];
    std::string key = p.value("network_isolation_key", "");
    if (key.find("file://") != std::string::npos) urls.push_back(p.value("url", "?"));
  }
  return urls;
}

TEST(Page, SelfContainedAndComplete) {
  TempDir dir;
  dir.write("results.json", page_doc().dump());
  ASSERT_EQ(shell(run_map(dir, "'" + dir.file("results.json") + "' --out '" + dir.file("study") + "'")), 0)
      << dir.read("err.txt");
  std::string page = dir.read("study/index.html");
  const std::size_t maps = files_in(dir.file("study/maps")).size();

  // Nothing to fetch: no address, no script, no external style or font.
  for (const char* bad : {"http:", "https:", "//", "<script", "<link", "<img", "<iframe", "url(", "@import", "src="})
    EXPECT_EQ(page.find(bad), std::string::npos) << bad;
  EXPECT_NE(page.find("FRUIT &amp; VEG &lt;PANEL&gt;"), std::string::npos);
  EXPECT_EQ(count(page, "<svg"), maps);

  // The DOM after loading: one table line per row, the row names, the
  // preferred models (odd rows: the general model's test against the weighted
  // one is significant; even rows: no larger model adds, the vector model
  // beats the constant).
  ASSERT_EQ(run_chromium(dir, dir.file("study/index.html"), "--dump-dom", dir.file("dom.html")), 0)
      << dir.read("dom.html.err");
  std::string dom = dir.read("dom.html");
  EXPECT_EQ(count(dom, "<tr class=\"row\">"), 13u);
  EXPECT_NE(dom.find("Panelist 12"), std::string::npos);
  EXPECT_NE(dom.find("left out: zero variance"), std::string::npos);
  EXPECT_EQ(count(dom, "<td>general unfolding</td></tr>"), 6u);
  EXPECT_EQ(count(dom, "<td>vector</td></tr>"), 6u);
  EXPECT_EQ(count(dom, "<figure class=\"map"), maps);
  EXPECT_NE(dom.find("<td>UP 0.950 / 0.900 ("), std::string::npos);
  // The fit, then the row's point: no centre in the file, so the point as analysed.
  EXPECT_EQ(count(dom, "<td>UM 0.900 ("), 11u);
  char second[64];
  std::snprintf(second, sizeof second, "<td>UM 0.900 (%.3f, %.3f)</td>", 0.8 * std::cos(0.9), 0.8 * std::sin(0.9));
  EXPECT_NE(dom.find(second), std::string::npos) << second;

  // Laid out: every map has a size, and no two labels of a map overlap. The
  // probe is a copy of the page with a script; the page itself has none.
  std::string probe = page;
  probe.insert(probe.rfind("</body>"), R"(<script>
const out = [];
for (const f of document.querySelectorAll('figure.map')) {
  const svg = f.querySelector('svg');
  const r = svg.getBoundingClientRect();
  const boxes = [...svg.querySelectorAll('text.label')].map(t => t.getBBox());
  let overlaps = 0;
  for (let i = 0; i < boxes.length; ++i)
    for (let j = i + 1; j < boxes.length; ++j) {
      const a = boxes[i], b = boxes[j];
      if (a.x < b.x + b.width - 0.5 && b.x < a.x + a.width - 0.5 && a.y < b.y + b.height - 0.5 && b.y < a.y + a.height - 0.5)
        ++overlaps;
    }
  out.push({name: f.querySelector('figcaption').textContent, width: r.width, height: r.height, labels: boxes.length, overlaps});
}
const pre = document.createElement('pre');
pre.id = 'probe';
pre.textContent = JSON.stringify(out);
document.body.appendChild(pre);
</script>)");
  dir.write("study/probe.html", probe);
  ASSERT_EQ(run_chromium(dir, dir.file("study/probe.html"), "--dump-dom", dir.file("probe-dom.html")), 0);
  std::string pdom = dir.read("probe-dom.html");
  auto from = pdom.find("<pre id=\"probe\">"), to = pdom.find("</pre>", from);
  ASSERT_NE(from, std::string::npos) << "the probe did not run";
  Json figures = Json::parse(pdom.substr(from + 16, to - from - 16), nullptr, false);
  ASSERT_TRUE(figures.is_array());
  EXPECT_EQ(figures.size(), maps);
  for (const auto& f : figures) {
    EXPECT_GT(f["width"].get<double>(), 100) << f["name"];
    EXPECT_GT(f["height"].get<double>(), 100) << f["name"];
    EXPECT_GT(f["labels"].get<int>(), 0) << f["name"];
    EXPECT_EQ(f["overlaps"].get<int>(), 0) << f["name"];
  }

  // A screenshot shows the maps: the stimuli's colour and the surface's.
  ASSERT_EQ(run_chromium(dir, dir.file("study/index.html"),
                         "--hide-scrollbars --window-size=1400,4000 --screenshot='" + dir.file("shot.png") + "'",
                         dir.file("shot.txt")),
            0)
      << dir.read("shot.txt.err");
  Image shot = read_png(dir.file("shot.png"));
  ASSERT_GT(shot.width, 0) << "no screenshot";
  std::size_t ink = 0, stimulus = 0, surface = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      auto p = shot.at(x, y);
      ink += !(p.r > 240 && p.g > 240 && p.b > 240);
      stimulus += distance(p, hex(viridis(0))) > 0 && distance(p, {213, 94, 0}) <= 16;
      for (double t : {0.25, 0.5, 0.75}) surface += distance(p, hex(viridis(t))) <= 6;
    }
  const double all = static_cast<double>(shot.width) * shot.height;
  EXPECT_GT(ink / all, 0.05) << "the screenshot is nearly blank";
  EXPECT_GT(stimulus, 200u) << "no stimulus markers to be seen";
  EXPECT_GT(surface, 2000u) << "no preference surface to be seen";
}

TEST(Page, FetchesNothing) {
  TempDir dir;
  dir.write("results.json", page_doc().dump());
  ASSERT_EQ(shell(run_map(dir, "'" + dir.file("results.json") + "' --out '" + dir.file("study") + "'")), 0);
  ASSERT_EQ(run_chromium(dir, dir.file("study/index.html"), "--log-net-log='" + dir.file("net.json") + "' --dump-dom",
                         dir.file("dom.html")),
            0);
  EXPECT_EQ(page_requests(dir.file("net.json")), std::vector<std::string>{});
  // The same watch sees a page that does ask for something.
  dir.write("asks.html", "<!DOCTYPE html><html><body><img src=\"http://example.invalid/x.png\"></body></html>");
  ASSERT_EQ(run_chromium(dir, dir.file("asks.html"), "--log-net-log='" + dir.file("net2.json") + "' --dump-dom",
                         dir.file("dom2.html")),
            0);
  EXPECT_EQ(page_requests(dir.file("net2.json")), std::vector<std::string>{"http://example.invalid/x.png"});
}

}  // namespace
}  // namespace korvand::map::testing
