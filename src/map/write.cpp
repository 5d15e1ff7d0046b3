// Writing maps/ and index.html: all of it into a temporary folder beside them
// first, moved into place only when everything is written.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "cleanup/cleanup.hpp"
#include "map/map.hpp"
#include "map/quote.hpp"

namespace korvand::map {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void output_error(const fs::path& p, const std::string& what) {
  throw MapError(MapErrorKind::output, shown(p.string()) + ": " + what);
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) output_error(p, std::string("cannot create: ") + std::strerror(errno));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) output_error(p, std::string("cannot write: ") + std::strerror(errno));
}

fs::path make_temp_dir(const fs::path& parent) {
  std::error_code ec;
  fs::path tmp = cleanup::make_building(parent, cleanup::Building::maps, "", ec);
  if (ec) output_error(parent, "cannot create a temporary folder: " + ec.message());
  return tmp;
}

// The first line of the marker file; the files written follow, one a line,
// relative to the folder.
constexpr const char* MARKER_HEAD = "korvand-map: the files below were written by korvand-map";

// The files an earlier run wrote into the folder, or nullopt when it has no
// marker of ours.
std::optional<std::vector<std::string>> own_files(const fs::path& dir) {
  std::ifstream in(dir / MARKER_FILE, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line) || line != MARKER_HEAD) return std::nullopt;
  std::vector<std::string> files;
  while (std::getline(in, line)) {
    // Only names of the kind written here: nothing outside the folder.
    const fs::path p(line);
    if (line.empty() || p.is_absolute() || line.find("..") != std::string::npos) continue;
    if (line != "index.html" && line.rfind("maps/", 0) != 0) continue;
    files.push_back(line);
  }
  return files;
}

bool same_file(const struct stat& a, const fs::path& p) {
  struct stat b {};
  return stat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void write_study_maps(const std::string& results_path, const std::string& out_dir, const MapOptions& options) {
  // Everything is read, checked and drawn before the first byte is written.
  ReadOptions ro;
  ro.all_details_up_to = options.density_limit;
  ro.details_rows = options.page_rows;
  Results r = read_results(results_path, ro);
  set_frame(r, options.original_frame);
  fs::path out(out_dir);
  std::error_code ec;
  // The page names the results file as seen from the page when it lies in the
  // same folder tree (a study's folder is built under another name and renamed).
  const fs::path beside = fs::relative(fs::absolute(results_path, ec), fs::absolute(out, ec), ec);
  if (!ec && !beside.empty() && *beside.begin() != "..") r.path = beside.generic_string();
  std::vector<Picture> pictures = draw_maps(r, options);
  std::string page = study_page(r, pictures, options.density_limit, options.page_rows);

  // What will be written, relative to the folder.
  std::vector<std::string> outputs;
  for (const auto& p : pictures) outputs.push_back("maps/" + p.file);
  outputs.push_back("index.html");
  outputs.push_back(MARKER_FILE);

  // The folder: followed when it is a link to one; refused when it is
  // anything else but a folder.
  std::error_code lec;
  const auto link = fs::symlink_status(out, lec);
  if (!lec && fs::is_symlink(link) && !fs::is_directory(out, ec))
    output_error(out, fs::exists(out, ec) ? "is a symbolic link to something that is not a folder"
                                          : "is a symbolic link to a folder that does not exist");
  const bool existed = fs::exists(out, ec);
  if (existed && !fs::is_directory(out, ec)) output_error(out, "is not a folder");

  // No output may be the file read: that would replace the results themselves.
  struct stat input {};
  if (existed && stat(results_path.c_str(), &input) == 0) {
    for (const auto& o : outputs)
      if (same_file(input, out / o))
        throw MapError(MapErrorKind::request, shown(results_path) + ": the output " + shown((out / o).string()) +
                                                  " is the results file read; choose another --out folder");
  }

  const auto earlier = existed ? own_files(out) : std::nullopt;
  if (existed && options.only_own_folder && !earlier && !fs::is_empty(out, ec))
    output_error(out, "is a folder that is not empty and was not written by korvand-map (no " +
                          std::string(MARKER_FILE) +
                          " in it): choose another folder, or give --force to write "
                          "into it (no other file is deleted)");

  bool created = false;
  if (!existed) {
    fs::create_directories(out, ec);
    if (ec) output_error(out, "cannot create the folder: " + ec.message());
    created = true;
    cleanup::made_folder(out);
  }
  fs::path tmp;
  // The moves done so far, to be undone on a failure: (where it is now, where it was).
  std::vector<std::pair<fs::path, fs::path>> moved;
  std::vector<fs::path> placed;
  bool made_maps = false;
  try {
    tmp = make_temp_dir(out);
    fs::create_directory(tmp / "maps", ec);
    if (ec) output_error(tmp / "maps", "cannot create the folder: " + ec.message());
    fs::create_directory(tmp / "old", ec);
    if (ec) output_error(tmp / "old", "cannot create the folder: " + ec.message());
    fs::create_directory(tmp / "old" / "maps", ec);
    for (const auto& p : pictures) write_file(tmp / "maps" / p.file, p.svg);
    write_file(tmp / "index.html", page);
    std::string marker = std::string(MARKER_HEAD) + "\n";
    for (const auto& o : outputs)
      if (o != MARKER_FILE) marker += o + "\n";
    write_file(tmp / MARKER_FILE, marker);

    // The earlier files of ours, and those of the same names as the new ones,
    // go aside first (put back on a failure). All of it under the registry's
    // lock: a signal finds the earlier page and maps or the new ones, never a mix.
    cleanup::Lock swapping;
    try {
      std::set<std::string> aside(outputs.begin(), outputs.end());
      if (earlier)
        for (const auto& f : *earlier) aside.insert(f);
      for (const auto& f : aside) {
        const fs::path from = out / f;
        if (!fs::exists(fs::symlink_status(from, ec))) continue;
        if (fs::is_directory(fs::symlink_status(from, ec))) continue;
        const fs::path to = tmp / "old" / f;
        fs::rename(from, to, ec);
        if (ec) output_error(from, "cannot replace: " + ec.message());
        moved.emplace_back(to, from);
      }
      if (!fs::exists(out / "maps", ec)) {
        fs::create_directory(out / "maps", ec);
        if (ec) output_error(out / "maps", "cannot create the folder: " + ec.message());
        made_maps = true;
      } else if (!fs::is_directory(out / "maps", ec)) {
        output_error(out / "maps", "is not a folder");
      }
      // The marker last: the folder is ours once everything is in place.
      for (const auto& o : outputs) {
        fs::rename(tmp / o, out / o, ec);
        if (ec) output_error(out / o, "cannot move into place: " + ec.message());
        placed.push_back(out / o);
      }
    } catch (...) {
      // Undone before the lock is let go.
      std::error_code ignore;
      for (const auto& p : placed) fs::remove(p, ignore);
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) fs::rename(it->first, it->second, ignore);
      if (made_maps) fs::remove(out / "maps", ignore);  // only when empty
      throw;
    }
    if (created) cleanup::forget(out);
    swapping.unlock();
    fs::remove_all(tmp, ec);
    cleanup::forget(tmp);
  } catch (...) {
    std::error_code ignore;
    if (!tmp.empty()) fs::remove_all(tmp, ignore);
    if (!tmp.empty()) cleanup::forget(tmp);
    if (created) fs::remove_all(out, ignore);
    if (created) cleanup::forget(out);
    throw;
  }
}

}  // namespace korvand::map
