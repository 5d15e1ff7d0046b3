#!/usr/bin/env bash
# Draws the pictures of the examples again: each classic deck is run by korvand
# with --results, korvand-map draws its results file into examples/<name>/
# (maps/*.svg and index.html); the study example runs through korvand-study,
# whose folder holds its maps, which are copied to examples/study/.
#
#   examples/make_maps.sh [BUILD_DIR]     (default: build; the programs are built there)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(cd "$root" && mkdir -p "${1:-build}" && cd "${1:-build}" && pwd)"
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAND_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target korvand korvand-map korvand-study >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A classic deck: the report and the results file in the scratch folder, the
# pictures beside the deck; korvand-map's options after the deck.
draw() {
  local name="$1" deck="$2"
  shift 2
  "$build/korvand" -i "$deck" -o "$work/$name.lst" --results "$work/$name.json" </dev/null >/dev/null
  rm -rf "$here/$name/maps"
  # From the scratch folder, so that the page names the file as "$name.json".
  # --force: the folder holds the page of an earlier run, which may predate the marker.
  (cd "$work" && "$build/korvand-map" "$name.json" --out "$here/$name" --force "$@")
  echo "== examples/$name/: $(ls "$here/$name/maps" | wc -l) maps and index.html"
}

# The preference map of the typical job is that of its unfolding model (UM, position 2).
draw typical "$here/typical.job" --position 2
draw ties "$here/ties.job"
draw property "$here/property.job"

# The study: the panel's liking, high values preferred, all four models; the
# preference map of the unfolding model.
# From the example's folder, so that the page names the files as the README's
# command does (products.csv, liking.csv), wherever the project lies.
(cd "$here/study" && "$build/korvand-study" --stimuli products.csv --data liking.csv \
  --direction high --analyses VM,UM,WM,GP --map-position 2 --out "$work/study" >/dev/null)
rm -rf "$here/study/maps"
cp -R "$work/study/maps" "$here/study/maps"
cp "$work/study/index.html" "$here/study/index.html"
echo "== examples/study/: $(ls "$here/study/maps" | wc -l) maps and index.html"

# The configuration from a profile: the panel's liking of the same products
# mapped on the principal components of their sensory profile, the attributes
# as arrows. Two of its pictures are kept: the consumers' vectors (VM) and the
# preference map of the unfolding model.
(cd "$here/profile" && "$build/korvand-study" --profile profile.csv --data liking.csv --direction high \
  --analyses VM,UM --map-position 2 --out "$work/profile" >/dev/null)
rm -rf "$here/profile/maps"
mkdir -p "$here/profile/maps"
cp "$work/profile/maps/joint-p1-d1-d2.svg" "$work/profile/maps/preference-p2-d1-d2.svg" "$here/profile/maps/"
cp "$work/profile/stimuli.csv" "$here/profile/stimuli.csv"
echo "== examples/profile/: 2 maps and stimuli.csv"

# Segments: the panel of 30 clustered into three segments (Ward's clustering),
# each segment's mean row fitted and drawn with its members in its colour; the
# page and the maps of the vector and unfolding models.
(cd "$here/segments" && "$build/korvand-study" --stimuli products.csv --data liking.csv --direction high \
  --segments 3 --analyses VM,UM --map-position 2 --out "$work/segments" >/dev/null)
rm -rf "$here/segments/maps"
cp -R "$work/segments/maps" "$here/segments/maps"
cp "$work/segments/index.html" "$here/segments/index.html"
echo "== examples/segments/: $(ls "$here/segments/maps" | wc -l) maps and index.html"
