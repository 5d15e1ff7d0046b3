// Reporting: the matrix printer, the line-printer plot, the listing of one
// analysis, criterion and predicted values, statistics across options, the
// history of the non-metric iteration, the preliminary transformation and the
// cross-analysis listings and plots. The listings print what the result records
// and the fitting hand them; they compute nothing of their own.
#pragma once

#include <string_view>

#include "array.hpp"
#include "codes.hpp"
#include "fit/fit.hpp"
#include "recio/recio.hpp"
#include "results/results.hpp"
#include "transform/transform.hpp"

namespace korvand {

// A label of four characters (an analysis code's text) as a word for A4.
inline Word word_of(std::string_view label) {
  Word w;
  for (std::size_t k = 0; k < w.c.size() && k < label.size(); ++k) w.c[k] = label[k];
  return w;
}

// Rows 1..NR and columns 1..NC of A (column-major, leading dimension LDA) in
// bands of ten columns. LABEL 0 numbers the rows, any other value labels every
// row with LABEL.
void MATPRT(Io& io, Vec<const float> A, i32 NR, i32 NC, i32 LDA, i32 IUNIT, i32 LABEL);

// A framed plot of 56 lines by 71 positions (INDEX is work space).
void LPPLOT(Io& io, Vec<const float> XP, Vec<const float> YP, Vec<i32> INDEX, i32 NPT, i32 NSPLIT, i32 MODE, i32 IUNIT,
            i32 IORIG);

// What the preliminary transformation did: the stretch factors, and for a
// rotation its heading and matrix; after a breakdown the message that the
// configuration is left unchanged. Nothing when no transformation was made.
void write_transformation(Io& io, i32 IOUT, const Transformation& t);

// The coordinates, weights and rotation of one analysis (ITRANS: the job's
// preliminary transformation, 0 when none).
void PARLST(Io& io, const AnalysisResult& r, i32 ITRANS, i32 IOUT);

// The report's name of model IMOD ("GENERAL UNFOLDING MODEL"), padded with
// blanks to the width of the report's column of model names; blanks for no
// model.
std::string_view report_model_name(i32 IMOD);

// Criterion and predicted values of one analysis: listing with its slope and
// intercept, scatter plot, stored records on IUPRED. YSTD, YCRIT, YPRED have
// NCOL values; WORKA, WORKB and WORKC at least 2 NCOL.
void ROWLST(Io& io, const AnalysisResult& r, Vec<const float> YSTD, Vec<const float> YCRIT, Vec<const float> YPRED,
            Vec<float> WORKA, Vec<float> WORKB, Vec<i32> WORKC, i32 IOUT, i32 ISTPR, i32 IUPRED, i32 NSCAT, i32 IPRRES,
            std::span<const i32> present = {});

// The history listing of the non-metric iteration, made when IPRHIS is 1: a
// header of five records when the iteration starts, then one line per
// iteration with its number, fit and change. Any other IPRHIS lists nothing.
class HistoryListing final : public NonmetricObserver {
 public:
  HistoryListing(Io& io, i32 IOUT, i32 IPRHIS) : io_(io), IOUT_(IOUT), on_(IPRHIS == 1) {}
  // Whether anything is listed: an iteration need not be observed otherwise.
  bool active() const { return on_; }
  void start() override;
  void iteration(i32 it, float FIT, float DIFF) override;

 private:
  Io& io_;
  i32 IOUT_;
  bool on_;
};

// The F tests between the models fitted to row L, from its statistics record.
void STATOP(Io& io, const RowStatistics& st, i32 L, i32 IOUT);

// Scratch file 2's record of codes: one record of the MAXANA analysis codes of
// each row, in row order. The option pass writes it, the analysis pass reads
// it once, and the cross-analysis listing again, a pass over the rows at a time.
class CodeRecords {
 public:
  CodeRecords(Io& io, i32 MAXANA) : io_(io), MAXANA_(MAXANA) {}
  // The next row's record: KODES(1..MAXANA).
  void write(Vec<const i32> KODES);
  void read(Vec<i32> KODES);
  void rewind();

 private:
  Io& io_;
  i32 MAXANA_;
};

// What the cross-analysis report is made from, and what of it is made.
struct CrossAnalysis {
  Mat<const float> ALLCO, ALLWT;  // NROW x NDANA: every row's coordinates and weights
  Mat<const float> ALLROT;        // NROW*NDIM x NDANA: every row's rotations
  Mat<const float> XCONF;         // the configuration as analysed
  Vec<const i32> NGW;             // per position: the rows with a general or weighted unfolding there
  float RMAX = 0.0f;              // the radius of the configuration
  i32 NROW = 0, NCOL = 0, NDIM = 0, MAXANA = 0;
  bool listings = false;  // the results of all rows, position by position
  bool plots = false;     // the plots of the row points and weights
  i32 IPLDIM = 0;         // the plots' pairs of dimensions go up to this one
};

// The cross-analysis listings and plots at the end of a run. WORKA, WORKB and
// WORKC hold NROW + NCOL values of work; KODES MAXANA codes; the codes of every
// row are read again through `codes`.
void CRSLST(Io& io, const CrossAnalysis& x, Vec<float> WORKA, Vec<float> WORKB, Vec<i32> WORKC, Vec<i32> KODES,
            CodeRecords& codes, i32 IOUT);

}  // namespace korvand
