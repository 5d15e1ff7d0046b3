// The models: one row of facts per model, which every room asks instead of
// spelling a model's number, letter, names, coefficients or place in the
// nested chain itself. A new model is one row here, its design (src/fit) and
// its parameter recovery (src/transform).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "array.hpp"

namespace korvand {

// The number of models: the model index IMOD runs 1..MODELS.
inline constexpr i32 MODELS = 4;

// The number of analysis positions of an option card (fields of four columns):
// MAXANA is at most this. A property of the card, not of the models.
inline constexpr i32 CARD_POSITIONS = 4;

// The models by their index IMOD.
enum class Model : std::uint8_t { general = 1, weighted = 2, unfolding = 3, vector = 4 };

struct ModelFacts {
  i32 IMOD;
  // The first letter of its analysis codes ("GM", "WP", ...).
  char letter;
  // Its name in the results file, the table, the maps, the page and the
  // study's messages: "general unfolding".
  std::string_view text;
  // Its name in the report's headings and F-test lines: "GENERAL UNFOLDING MODEL".
  std::string_view report;
  // The next smaller model of the nested chain (each model contains it), 0 for
  // the smallest.
  i32 smaller;
  // The number of regression coefficients in NDIM dimensions, the constant
  // included (NPARG, NPARW, NPARU, NPARV). In 64 bits, since the storage plan
  // asks it of card values that are not yet known to be small.
  std::int64_t (*coefficients)(std::int64_t NDIM);
  // The fewest dimensions in which the model is fitted at all (the general
  // model needs two for its rotation)...
  i32 least_dimensions;
  // ... and in which it differs from its smaller model (in one dimension the
  // weighted model's single weight is absorbed by the regression).
  i32 distinct_dimensions;
  // It has weights of its own per dimension (listed, stored and plotted).
  bool weights;
  // It has a rotation: principal axes of its quadratic form.
  bool rotation;
  // Its row point is a direction from the origin (a vector), not a location.
  bool direction;
  // The field of card 3 (9I5: 1 to 9) that punches its flag, 1 applied; 0 for
  // a model without a place on the classic card. Such a model cannot be asked
  // for by a deck: its flag stays 0 after the cards are read, so that a deck's
  // option naming it is "not applied" with the classic warning, and a study
  // refuses it (the deck it writes could not say so).
  i32 card_field;

  constexpr Model model() const { return static_cast<Model>(IMOD); }

  // The facts of model IMOD, or nullptr for no model.
  static constexpr const ModelFacts* of(i32 IMOD);
  static constexpr const ModelFacts& of(Model m);
  // The model named `text` (the results file's names), or nullptr: an unknown
  // name is no model, never a guess.
  static constexpr const ModelFacts* from_text(std::string_view text);
  // The model of a code letter, upper or lower case, or nullptr.
  static constexpr const ModelFacts* from_letter(char letter);
};

// One row per model, in the order of IMOD.
inline constexpr std::array<ModelFacts, MODELS> MODEL_TABLE = {{
    {1, 'G', "general unfolding", "GENERAL UNFOLDING MODEL", 2,
     [](std::int64_t NDIM) { return NDIM * (NDIM + 3) / 2 + 1; }, 2, 2, true, true, false, 8},
    {2, 'W', "weighted unfolding", "WEIGHTED UNFOLDING MODEL", 3, [](std::int64_t NDIM) { return 2 * NDIM + 1; }, 1, 2,
     true, false, false, 7},
    {3, 'U', "unfolding", "UNFOLDING MODEL", 4, [](std::int64_t NDIM) { return NDIM + 2; }, 1, 1, false, false, false,
     6},
    {4, 'V', "vector", "VECTOR MODEL", 0, [](std::int64_t NDIM) { return NDIM + 1; }, 1, 1, false, false, true, 5},
}};

constexpr const ModelFacts* ModelFacts::of(i32 IMOD) {
  return IMOD >= 1 && IMOD <= MODELS ? &MODEL_TABLE[static_cast<std::size_t>(IMOD - 1)] : nullptr;
}
constexpr const ModelFacts& ModelFacts::of(Model m) { return MODEL_TABLE[static_cast<std::size_t>(m) - 1]; }
constexpr const ModelFacts* ModelFacts::from_text(std::string_view text) {
  for (const ModelFacts& f : MODEL_TABLE)
    if (f.text == text) return &f;
  return nullptr;
}
constexpr const ModelFacts* ModelFacts::from_letter(char letter) {
  const char up = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
  for (const ModelFacts& f : MODEL_TABLE)
    if (f.letter == up) return &f;
  return nullptr;
}

// The rows are in IMOD order, and the nested chain runs down that order: a
// model's smaller model has a larger index (the statistics across a row's
// options sort its models by IMOD and compare neighbours).
constexpr bool chain_runs_down() {
  for (const ModelFacts& f : MODEL_TABLE)
    if (f.IMOD != static_cast<i32>(&f - MODEL_TABLE.data()) + 1 || (f.smaller != 0 && f.smaller <= f.IMOD) ||
        f.smaller > MODELS)
      return false;
  return true;
}
static_assert(chain_runs_down(), "the table's rows in IMOD order, each smaller model after its larger one");

// The fields of card 3 that can hold a model's flag: between ISTAND (field 4)
// and NITER (field 9). Two models never share one.
inline constexpr i32 FIRST_MODEL_FIELD = 5, LAST_MODEL_FIELD = 8;
constexpr bool card_fields_distinct() {
  for (const ModelFacts& f : MODEL_TABLE) {
    if (f.card_field == 0) continue;
    if (f.card_field < FIRST_MODEL_FIELD || f.card_field > LAST_MODEL_FIELD) return false;
    for (const ModelFacts& g : MODEL_TABLE)
      if (&g != &f && g.card_field == f.card_field) return false;
  }
  return true;
}
static_assert(card_fields_distinct(), "each model's flag in a field of its own, fields 5 to 8 of card 3");

// The model whose flag card 3 punches in `field`, or nullptr.
constexpr const ModelFacts* model_of_card_field(i32 field) {
  for (const ModelFacts& f : MODEL_TABLE)
    if (f.card_field != 0 && f.card_field == field) return &f;
  return nullptr;
}

// Calls f(facts) for each model a deck can ask for, in the order of their
// fields on card 3: V, U, W, G, from the smallest of the nested chain up.
template <class F>
constexpr void for_each_card_model(F&& f) {
  for (i32 field = FIRST_MODEL_FIELD; field <= LAST_MODEL_FIELD; ++field)
    if (const ModelFacts* m = model_of_card_field(field)) f(*m);
}

// The place of model m in an array of one entry per model (MODEL[IMOD - 1]).
constexpr std::size_t slot(Model m) { return static_cast<std::size_t>(m) - 1; }

// The preliminary transformation works in the design slices of two models,
// which are sized for it whenever it is asked: the general model's (the
// quadratic terms of the function common to all rows) and the vector model's
// (the linear terms it is residualized on).
inline constexpr Model TRANSFORM_QUADRATIC = Model::general;
inline constexpr Model TRANSFORM_LINEAR = Model::vector;
constexpr bool transformation_works_in(i32 IMOD) {
  return IMOD == static_cast<i32>(TRANSFORM_QUADRATIC) || IMOD == static_cast<i32>(TRANSFORM_LINEAR);
}

// Whether model `larger` contains model `smaller` (follows it down the nested
// chain); a model contains itself.
constexpr bool model_contains(i32 larger, i32 smaller) {
  for (const ModelFacts* f = ModelFacts::of(larger); f; f = ModelFacts::of(f->smaller))
    if (f->IMOD == smaller) return true;
  return false;
}

// The number of regression coefficients of model IMOD in NDIM dimensions; 0
// for no model.
constexpr std::int64_t model_coefficients(i32 IMOD, std::int64_t NDIM) {
  const ModelFacts* f = ModelFacts::of(IMOD);
  return f ? f->coefficients(NDIM) : 0;
}

// The name of model IMOD in the files written from the results, "none" for no model.
constexpr std::string_view model_text(i32 IMOD) {
  const ModelFacts* f = ModelFacts::of(IMOD);
  return f ? f->text : std::string_view("none");
}

}  // namespace korvand
