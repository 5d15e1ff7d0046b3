// Writing maps/ and index.html: all of it into a temporary folder beside them
// first, moved into place only when everything is written.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cleanup/cleanup.hpp"
#include "map/map.hpp"

namespace korvand::map {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void output_error(const fs::path& p, const std::string& what) {
  throw MapError(MapErrorKind::output, p.string() + ": " + what);
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) output_error(p, std::string("cannot create: ") + std::strerror(errno));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) output_error(p, std::string("cannot write: ") + std::strerror(errno));
}

fs::path make_temp_dir(const fs::path& parent) {
  std::string tmpl = (parent / ".korvand-map-XXXXXX").string();
  cleanup::Making making(parent);  // locked, and removed on a signal or by the next run once this one is gone
  if (mkdtemp(tmpl.data()) == nullptr)
    output_error(parent, std::string("cannot create a temporary folder: ") + std::strerror(errno));
  making.folder(tmpl);
  return tmpl;
}

}  // namespace

void write_study_maps(const std::string& results_path, const std::string& out_dir, const MapOptions& options) {
  // Everything is read, checked and drawn before the first byte is written.
  Results r = read_results(results_path);
  fs::path out(out_dir);
  std::error_code ec;
  // The page names the results file as seen from the page when it lies in the
  // same folder tree (a study's folder is built under another name and renamed).
  const fs::path beside = fs::relative(fs::absolute(results_path, ec), fs::absolute(out, ec), ec);
  if (!ec && !beside.empty() && *beside.begin() != "..") r.path = beside.generic_string();
  std::vector<Picture> pictures = draw_maps(r, options);
  std::string page = study_page(r, pictures);

  bool created = false;
  if (!fs::exists(out, ec)) {
    fs::create_directories(out, ec);
    if (ec) output_error(out, "cannot create the folder: " + ec.message());
    created = true;
    cleanup::made_folder(out);
  } else if (!fs::is_directory(out, ec)) {
    output_error(out, "is not a folder");
  }
  fs::path tmp;
  try {
    tmp = make_temp_dir(out);
    fs::create_directory(tmp / "maps", ec);
    if (ec) output_error(tmp / "maps", "cannot create the folder: " + ec.message());
    for (const auto& p : pictures) write_file(tmp / "maps" / p.file, p.svg);
    write_file(tmp / "index.html", page);
    // An earlier maps/ goes as a whole, so that no picture of an earlier run
    // stays beside the new ones.
    cleanup::Lock swapping;  // a signal finds the earlier page and maps or the new ones, never a mix
    if (fs::exists(out / "maps", ec)) {
      fs::rename(out / "maps", tmp / "old-maps", ec);
      if (ec) output_error(out / "maps", "cannot replace: " + ec.message());
    }
    fs::rename(tmp / "maps", out / "maps", ec);
    if (ec) {
      std::error_code back;
      if (fs::exists(tmp / "old-maps", back)) fs::rename(tmp / "old-maps", out / "maps", back);
      output_error(out / "maps", "cannot move into place: " + ec.message());
    }
    fs::rename(tmp / "index.html", out / "index.html", ec);
    if (ec) {
      // Put the earlier maps back, so that the page and its maps stay a pair.
      std::error_code back;
      fs::remove_all(out / "maps", back);
      if (fs::exists(tmp / "old-maps", back)) fs::rename(tmp / "old-maps", out / "maps", back);
      output_error(out / "index.html", "cannot move into place: " + ec.message());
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
