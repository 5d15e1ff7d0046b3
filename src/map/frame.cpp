// The frame of the pictures, the names of the dimensions and the headings.
#include <algorithm>

#include "map/map.hpp"

namespace korvand::map {

void set_frame(Results& r, bool original) {
  const auto D = static_cast<std::size_t>(r.NDIM);
  r.origin.assign(D, 0.0);
  r.original = false;
  r.frame_note.clear();
  if (!original) return;
  if (r.transformation == "applied") {
    // The points are those of the transformed configuration, which the centre
    // alone does not take back to the stimuli file's coordinates.
    r.frame_note = "The configuration was transformed before the analysis: the map is drawn in the frame as analysed.";
    return;
  }
  r.original = true;
  r.origin = r.centre;
  for (std::size_t i = 0; i < static_cast<std::size_t>(r.NCOL); ++i)
    for (std::size_t k = 0; k < D; ++k) r.points[i * D + k] += r.centre[k];
  for (auto& row : r.rows)
    for (auto& a : row.analyses) {
      if (!a.drawable) continue;
      if (ModelFacts::of(a.model).direction) {
        // The vector keeps its direction and starts at the centre; the
        // intercept takes up the shift, so that the predicted value at a
        // point x of the original frame is -(intercept + slope y.x) still.
        double yc = 0;
        for (std::size_t k = 0; k < D; ++k) yc += a.coordinates[k] * r.centre[k];
        a.intercept -= a.slope * yc;
        continue;
      }
      if (a.original_given && !a.coordinates_original) {
        a.drawable = false;
        a.no_original = true;
        continue;
      }
      // The regions move with the points: the frames differ by the centre alone.
      for (std::size_t i = 0; i < a.ellipses().size(); ++i) {
        const RegionEllipse e = a.ellipses()[i];
        const std::size_t at = i * RegionEllipse::SIZE;
        a.ellipse_numbers[at + RegionEllipse::C1] += r.centre[static_cast<std::size_t>(e.d1)];
        a.ellipse_numbers[at + RegionEllipse::C2] += r.centre[static_cast<std::size_t>(e.d2)];
      }
      if (a.coordinates_original) {
        std::copy(a.coordinates_original.begin(), a.coordinates_original.end(), a.coordinates.begin());
      } else {
        // An older file: the point is the analysed one moved by the centre.
        for (std::size_t k = 0; k < D; ++k) a.coordinates[k] += r.centre[k];
      }
    }
}

std::string Results::dimension_label(int k) const {
  if (k >= 0) {
    const auto at = static_cast<std::size_t>(k);
    if (at < dimension_names.size()) return dimension_names[at];
  }
  return "Dimension " + std::to_string(k + 1);
}

std::string Results::heading() const {
  if (!study) return title;
  std::string s = (study->purpose == "property" ? "Properties " : "Study ") + std::string("of ") + study->data +
                  " on the stimuli of " + study->stimuli + ", direction " + study->direction;
  if (study->transpose) s += ", transposed";
  return s;
}

}  // namespace korvand::map
