// A whole study: the study folder is built beside its final place, the engine
// runs in-process on the deck, and only a complete folder is renamed into place.
#include "study/study.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "cleanup/cleanup.hpp"
#include "job/job.hpp"
#include "map/map.hpp"
#include "writers/files.hpp"

namespace korvand::study {

namespace fs = std::filesystem;

namespace {

// The engine's console: the deck and the report are named by the options, so
// nothing is asked; whatever the engine writes is kept for the log and for
// messages.
class EngineConsole : public Console {
 public:
  bool read_line(std::string&) override { return false; }
  void write(std::string_view bytes) override { text.append(bytes); }
  // What the engine says on its error stream (a count of analyses that are not
  // estimable, a decomposition that did not converge ...): passed on to the
  // user's, as korvand alone would show it.
  void error_line(std::string_view line) override { errors.emplace_back(line); }
  std::string text;
  std::vector<std::string> errors;
};

// A folder that is removed when the study does not reach its end.
class PartialFolder {
 public:
  explicit PartialFolder(fs::path p) : path(std::move(p)) {}
  ~PartialFolder() {
    if (!path.empty()) {
      std::error_code ec;
      fs::remove_all(path, ec);
      cleanup::forget(path);
    }
  }
  PartialFolder(const PartialFolder&) = delete;
  PartialFolder& operator=(const PartialFolder&) = delete;
  fs::path path;
};

[[noreturn]] void cannot_create(const std::string& what) { throw StudyError(EXIT_CANTCREATE, what); }

// A fresh, empty folder beside the study folder `dir`, made with the
// permissions the user's umask gives any new folder (it becomes the study).
fs::path make_temporary(const fs::path& dir, cleanup::Building kind) {
  const fs::path parent = dir.parent_path();
  std::error_code ec;
  fs::path p = cleanup::make_building(parent, kind, dir.filename().string(), ec);
  if (ec == std::errc::file_exists) cannot_create("cannot make a folder in " + parent.string() + ": no free name");
  if (ec) cannot_create("cannot make a folder in " + parent.string() + ": " + ec.message());
  return p;
}

bool empty_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_empty(p, ec) && !ec;
}

// Whether `path` is `dir` or lies inside it (both made absolute; links resolved where they exist).
bool inside(const fs::path& path, const fs::path& dir) {
  std::error_code e1, e2;
  const fs::path p = fs::weakly_canonical(fs::absolute(path), e1), d = fs::weakly_canonical(fs::absolute(dir), e2);
  if (e1 || e2) return false;
  auto pi = p.begin(), di = d.begin();
  for (; di != d.end(); ++di, ++pi) {
    if (di->empty()) continue;  // the empty element after a trailing separator
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

// Whether two names are one file: the same file found through both (links
// followed, hard links alike), or, where one does not exist yet, the same
// place once "./", ".." and links of the folders are resolved.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code e1, e2;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a), e1), pb = fs::weakly_canonical(fs::absolute(b), e2);
  return !e1 && !e2 && pa == pb;
}

// An output named like an input would replace what was read: refused before
// anything is written.
void check_not_an_input(const Settings& s, const char* option, const std::string& output) {
  for (const std::string* in : {&s.stimuli, &s.data})
    if (!in->empty() && same_file(output, *in))
      throw StudyError(EXIT_USAGE, std::string(option) + " " + output + " is the input file " + *in +
                                       ", which writing it would replace; name another file");
}

// The folder the study is to become, and the checks that can be made before any work.
fs::path study_folder(const Settings& s) {
  if (s.out.empty()) throw StudyError(EXIT_USAGE, "--out DIR is required: the folder of the study");
  fs::path dir = fs::absolute(fs::path(s.out)).lexically_normal();
  if (dir.filename().empty()) dir = dir.parent_path();  // "study/" is the folder "study"
  std::error_code ec;
  const auto st = fs::symlink_status(dir, ec);
  check_not_an_input(s, "--out", s.out);
  if (!s.log.empty()) check_not_an_input(s, "--log", s.log);
  if (fs::exists(st)) {
    if (!fs::is_directory(st)) cannot_create(s.out + " exists and is not a folder");
    // The study folder is replaced whole: never the folder one works in, or one above it.
    std::error_code here;
    if (inside(fs::current_path(here), dir))
      cannot_create(s.out + " is the current folder or lies above it; choose another --out");
    if (!empty_folder(dir) && !s.force)
      cannot_create(s.out + " exists and is not empty: give --force to replace it, or another --out");
    for (const std::string* in : {&s.stimuli, &s.data, &s.profile, &s.dissimilarities})
      if (!in->empty() && inside(*in, dir))
        cannot_create(s.out + " holds the input file " + *in +
                      ", which replacing the folder would delete; choose "
                      "another --out");
  }
  if (!s.log.empty() && inside(s.log, dir))
    throw StudyError(EXIT_USAGE, "--log " + s.log + " lies in the study folder; write the log elsewhere");
  return dir;
}

void check_settings(const Settings& s) {
  if (s.direction == Direction::UNSET)
    throw StudyError(
        EXIT_USAGE,
        "say which values are preferred: --direction high (the larger the better, e.g. 9 = like extremely; a "
        "property's vector points to increasing values)\n"
        "or --direction low (the smaller the better, e.g. rank 1 = the favourite: the classic reading); ideal and "
        "anti-ideal points trade places between the two.");
  if (s.stimuli.empty() && s.profile.empty() && s.dissimilarities.empty() && !s.internal)
    throw StudyError(EXIT_USAGE,
                     "--stimuli FILE is required: the stimuli and their coordinates (or --profile FILE, "
                     "--dissimilarities FILE or --internal, which compute them)");
  if (s.data.empty())
    throw StudyError(EXIT_USAGE, "--data FILE is required: one row of values per subject or property");
  if (s.segments != 0 && !s.groups.empty())
    throw StudyError(EXIT_USAGE, "give --segments K (found by clustering) or --groups FILE (your own), not both");
  if (s.groups_missing_other && s.groups.empty())
    throw StudyError(EXIT_USAGE, "--groups-missing other needs --groups FILE");
  // The parameter cards hold five columns per number.
  auto field = [](i32 v, i32 lo, const char* what) {
    if (v < lo || v > 99999)
      throw StudyError(EXIT_USAGE, std::string(what) + " must lie in " + std::to_string(lo) + "..99999");
  };
  field(s.dims, 0, "--dims");
  field(s.NITER, 1, "--iterations");
  field(s.NSCAT, 0, "--plots");
  field(s.IPLDIM, 0, "--cross-plots");
  // Below 1e-10 the engine would put its own default in place of the criterion.
  if (!(s.CRIT >= 1.0E-10f && s.CRIT < 1.0f)) throw StudyError(EXIT_USAGE, "--criterion must lie between 1e-10 and 1");
}

// Writes a file whole, or fails with the system's reason (a full disk says so).
void write_file(const fs::path& file, const std::string& text, const std::string& shown) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) cannot_create("cannot write " + shown + ": " + std::strerror(errno));
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : ENOSPC;
      ::close(fd);
      cannot_create("cannot write " + shown + ": " + std::strerror(e));
    }
    at += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) cannot_create("cannot write " + shown + ": " + std::strerror(errno));
}

void write_names(const fs::path& file, const std::vector<std::string>& names, const std::string& shown) {
  std::string text;
  for (const auto& n : names) text.append(n).push_back('\n');
  write_file(file, text, shown);
}

// A line for the terminal: control characters (a file name may hold one) are
// shown escaped, never sent raw; cells and names are escaped where quoted.
std::string without_controls(std::string_view line) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string o;
  for (const char ch : line) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7f) {
      o += "\\x";
      o += HEX[b >> 4];
      o += HEX[b & 15];
    } else {
      o += ch;
    }
  }
  return o;
}

// A message about the folder being built names the study folder instead: the
// hidden folder is gone when the message is read.
std::string without_temporary(std::string m, const std::string& tmp, const std::string& out) {
  if (tmp.empty()) return m;
  for (std::size_t at = m.find(tmp); at != std::string::npos; at = m.find(tmp, at + out.size()))
    m.replace(at, tmp.size(), out);
  return m;
}

// Moves the finished folder into place: an absent or empty folder is replaced
// at once; a folder with contents (--force) is first moved aside, so that on a
// failure it can be put back.
void put_in_place(const fs::path& done, const fs::path& dir, const Settings& s) {
  std::error_code ec;
  const auto st = fs::symlink_status(dir, ec);
  if (fs::exists(st) && !empty_folder(dir)) {
    if (!s.force) cannot_create(s.out + " exists and is not empty: give --force to replace it, or another --out");
    const fs::path old = make_temporary(dir, cleanup::Building::aside);
    cleanup::move_aside(dir, old, ec);  // put back on a signal
    if (ec) cannot_create("cannot replace " + s.out + ": " + ec.message());
    cleanup::rename_into_place(done, dir, ec);
    if (ec) {
      std::error_code back;
      cleanup::rename_into_place(old, dir, back);
      cannot_create("cannot put the study in place as " + s.out + ": " + ec.message());
    }
    fs::remove_all(old, ec);
    cleanup::forget(old);
    return;
  }
  cleanup::rename_into_place(done, dir, ec);
  if (ec) cannot_create("cannot put the study in place as " + s.out + ": " + ec.message());
}

// The log of the engine's console, when asked for: its failure is the
// study's (an output asked for is missing), with the system's reason. It is
// written before the study is put in place, so that a study whose log cannot
// be written leaves nothing behind, as every other failed study.
void write_log(const Settings& s, const std::string& text) {
  if (s.log.empty()) return;
  write_file(s.log, text, "the log " + s.log);
}

int build_study(const Settings& s, std::ostream& out, std::ostream& err, const fs::path& dir, const fs::path& tmp,
                const std::vector<AnalysisCode>& analyses, const Configuration& config, const ExternalData& data,
                const JobParams& job, i32 words, PartialFolder& partial, const Settings& deck,
                const StudyInputs& inputs, const std::optional<RunOptions::StudyInfo::Segments>& segments);

int study(const Settings& s, std::ostream& out, std::ostream& err) {
  check_settings(s);
  const fs::path dir = study_folder(s);

  // The configuration: read, or built from a profile, dissimilarities or the data.
  StudyInputs inputs = read_study_inputs(s);
  const Configuration& config = inputs.config;
  const ExternalData& data = inputs.data;
  for (const auto& n : data.notes) err << "korvand-study: note: " << n << '\n';
  std::vector<std::string> notes;
  if (inputs.built) notes = inputs.built->notes;
  const std::vector<AnalysisCode> analyses = study_analyses(s, config, notes);
  for (const auto& n : notes) err << "korvand-study: note: " << n << '\n';
  if (s.map_position > static_cast<i32>(analyses.size())) {
    std::string list;
    for (const AnalysisCode a : analyses) list += (list.empty() ? "" : " ") + code_text(a);
    throw StudyError(EXIT_USAGE, "--map-position " + std::to_string(s.map_position) + ": the study has " +
                                     std::to_string(analyses.size()) +
                                     (analyses.size() == 1 ? " analysis (" : " analyses (") + list + ")");
  }
  if (data.NROW() > 99999)
    throw StudyError(EXIT_DATA, s.data + " holds " + std::to_string(data.NROW()) + " rows; a job holds at most 99999");
  if (config.NCOL() > 99999)
    throw StudyError(EXIT_DATA,
                     s.stimuli + " holds " + std::to_string(config.NCOL()) + " stimuli; a job holds at most 99999");

  // Rows without variance are left out by the engine: say so here, by name.
  std::vector<std::string> flat;
  for (i32 L = 0; L < data.NROW(); ++L) {
    // Over the cells present (a missing cell is NaN).
    const float* y = data.Y.data() + static_cast<std::size_t>(L) * static_cast<std::size_t>(data.NCOL);
    const float* first = std::find_if(y, y + data.NCOL, [](float v) { return !std::isnan(v); });
    if (std::all_of(y, y + data.NCOL, [&](float v) { return std::isnan(v) || v == *first; }))
      flat.push_back(data.row_names[static_cast<std::size_t>(L)]);
  }
  if (!flat.empty()) {
    err << "korvand-study: note: " << flat.size() << (flat.size() == 1 ? " row has" : " rows have")
        << " the same value for every stimulus and will be left out of the analysis:";
    for (std::size_t k = 0; k < flat.size() && k < 5; ++k) err << (k ? ", " : " ") << flat[k];
    if (flat.size() > 5) err << " and " << flat.size() - 5 << " more";
    err << '\n';
  }

  // The segments, and their mean rows after the data's rows.
  std::optional<RunOptions::StudyInfo::Segments> segments;
  const i32 data_rows = data.NROW();
  if (s.segments != 0 || !s.groups.empty()) {
    Segmentation found =
        s.groups.empty() ? cluster_segments(data, s) : given_segments(read_csv(s.groups, s.dialect), data, s);
    for (const auto& n : found.notes) err << "korvand-study: note: " << n << '\n';
    append_segment_rows(inputs.data, found.segments, s);
    segments = std::move(found.segments);
    if (data.NROW() > 99999)
      throw StudyError(EXIT_DATA, s.data + " holds " + std::to_string(data_rows) + " rows, and with the " +
                                      std::to_string(segments->sizes.size()) +
                                      " segments' mean rows the job would hold more than 99999");
  }

  const Settings deck = deck_settings(s, inputs);
  const JobParams job = job_parameters(deck, analyses, config, data);
  const i32 words = words_needed(job);
  // Beyond the classic 63000 words the engine is given the work array the job
  // needs (its --words), up to the largest it takes.
  if (words > MAX_WORDS)
    throw StudyError(EXIT_REFUSED, "the job needs " + std::to_string(words) +
                                       " words of work array, more than the engine's largest, " +
                                       std::to_string(MAX_WORDS) + "; study fewer rows or stimuli at a time");

  // Everything is built in a hidden folder beside the study folder.
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) cannot_create("cannot make the folder " + dir.parent_path().string() + ": " + ec.message());
  PartialFolder partial(make_temporary(dir, cleanup::Building::partial));
  const fs::path& tmp = partial.path;
  const std::string hidden = (tmp / "").string(),
                    shown = (fs::path(s.out) / "").string();  // ".../.study.partial-x/", "study/"
  try {
    return build_study(s, out, err, dir, tmp, analyses, config, data, job, words, partial, deck, inputs, segments);
  } catch (const StudyError& e) {
    throw StudyError(e.status, without_temporary(e.what(), hidden, shown));
  }
}

int build_study(const Settings& s, std::ostream& out, std::ostream& err, const fs::path& dir, const fs::path& tmp,
                const std::vector<AnalysisCode>& analyses, const Configuration& config, const ExternalData& data,
                const JobParams& job, i32 words, PartialFolder& partial, const Settings& deck,
                const StudyInputs& inputs, const std::optional<RunOptions::StudyInfo::Segments>& segments) {
  std::error_code ec;
  fs::create_directory(tmp / "names", ec);
  if (ec) cannot_create("cannot make " + (tmp / "names").string() + ": " + ec.message());
  write_names(tmp / "names" / "rows.txt", data.row_names, (tmp / "names" / "rows.txt").string());
  write_names(tmp / "names" / "stimuli.txt", config.names, (tmp / "names" / "stimuli.txt").string());
  write_names(tmp / "names" / "dimensions.txt", config.dimension_names, (tmp / "names" / "dimensions.txt").string());
  write_deck((tmp / "job.dat").string(), deck, job, analyses, config, data);
  if (inputs.built) write_file(tmp / "stimuli.csv", stimuli_csv(config), (tmp / "stimuli.csv").string());

  EngineConsole console;
  RunOptions engine = engine_options(tmp.string(), words, data, config, deck);
  attach_configuration(engine, s, inputs);
  if (segments) engine.study->segments = segments;
  const RunStatus ran = run_with_results(console, engine);
  // What the engine says names the deck and the report where the study puts them.
  const std::string hidden = (tmp / "").string(), shown = (fs::path(s.out) / "").string();
  const std::string said = without_temporary(console.text, hidden, shown);
  // A refused job's line on the error stream sends the user to the report,
  // which a failed study does not keep: the reason is said below instead.
  const std::string refusal = ran.message + " - see the report";
  for (const auto& l : console.errors)
    if (ran.code == EXIT_DONE || l != refusal)
      err << "korvand-study: " << without_controls(without_temporary(l, hidden, shown)) << '\n';
  if (ran.code != EXIT_DONE) {
    write_log(s, said);
    // Named by what the user gave: the deck is made from the two files. Then
    // the engine's own message, each of its lines.
    err << "korvand-study: the engine stopped with status " << ran.code << " on the study of " << s.stimuli << " and "
        << s.data << " (its deck " << (fs::path(s.out) / "job.dat").string() << "):\n";
    const std::string message = without_temporary(ran.message, hidden, shown);
    for (std::size_t at = 0; at < message.size();) {
      const std::size_t end = std::min(message.find('\n', at), message.size());
      err << "  " << without_controls(std::string_view(message).substr(at, end - at)) << '\n';
      at = end + 1;
    }
    return ran.code;
  }

  // The pictures and the study page, from the results file the engine wrote.
  try {
    map::MapOptions maps;
    maps.position = s.map_position;
    map::write_study_maps((tmp / "results.json").string(), tmp.string(), maps);
  } catch (const map::MapError& e) {
    // A position no row could be analysed at (every row without variance) is
    // the data's fault; a results file the maps cannot read would be ours.
    const int status = e.kind() == map::MapErrorKind::output    ? EXIT_CANTCREATE
                       : e.kind() == map::MapErrorKind::request ? EXIT_DATA
                       : e.kind() == map::MapErrorKind::memory  ? EXIT_NOMEM
                                                                : EXIT_INTERNAL;
    throw StudyError(status, std::string("the maps cannot be drawn: ") + e.what());
  }

  write_log(s, said);
  put_in_place(tmp, dir, s);
  partial.path.clear();
  const i32 data_rows = segments ? data.NROW() - static_cast<i32>(segments->sizes.size()) : data.NROW();
  out << "korvand-study: " << s.out << ": " << data_rows << " rows, ";
  if (segments) out << segments->sizes.size() << " segments, ";
  out << config.NCOL() << " stimuli, " << config.NDIM << (config.NDIM == 1 ? " dimension" : " dimensions")
      << ", analyses";
  for (const AnalysisCode a : analyses) out << ' ' << code_text(a);
  out << "; the report is report.lst, the maps are in index.html";
  // job.dat alone needs the same work array.
  const bool coded = data.missing > 0;
  if (words > IARRAY_WORDS && !coded) out << " (korvand runs job.dat alone with --words " << words << ")";
  out << '\n';
  // And, with missing cells, the code that marks them: the last line says how.
  if (coded) {
    out << "korvand-study: job.dat alone makes the same report with: korvand -i job.dat -o report.lst --missing-value "
        << missing_code_text(missing_code(data, s.direction == Direction::HIGH));
    if (words > IARRAY_WORDS) out << " --words " << words;
    out << '\n';
  }
  return EXIT_DONE;
}

}  // namespace

int run_study(const Settings& s, std::ostream& out, std::ostream& err) {
  try {
    return study(s, out, err);
  } catch (const StudyError& e) {
    // Each line of the message on its own line, all beginning with the program's name.
    const std::string m = e.what();
    std::size_t at = 0;
    while (at <= m.size()) {
      std::size_t end = m.find('\n', at);
      if (end == std::string::npos) end = m.size();
      err << "korvand-study: " << without_controls(m.substr(at, end - at)) << '\n';
      at = end + 1;
    }
    return e.status;
  } catch (const std::bad_alloc&) {
    err << "korvand-study: out of memory while making the study of " << without_controls(s.data) << '\n';
    return EXIT_NOMEM;
  } catch (const std::exception& e) {
    err << "korvand-study: internal error: " << e.what() << '\n';
    return EXIT_INTERNAL;
  }
}

}  // namespace korvand::study
