// The pictures one by one, for draw_maps. Private to src/map/.
#pragma once

#include "map/map.hpp"

namespace korvand::map {

// d1, d2: 0-based dimensions; d2 < 0 draws along dimension 1 alone.
Picture joint_map(const Results& r, int position, int d1, int d2, const MapOptions& o);
Picture weight_plot(const Results& r, int position, int d1, int d2, const MapOptions& o);
Picture preference_map(const Results& r, int position, int d1, int d2, const MapOptions& o);
// Some row has a drawable weighted or general model at the position.
bool has_weight_rows(const Results& r, int position);

}  // namespace korvand::map
