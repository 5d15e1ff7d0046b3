# Writes the two decks of the refit tests and what R's lm and anova give for
# them, the values that the results file's statistics are checked against:
#   close.job     15 stimuli in 2 dimensions, 8 rows whose vector and
#                 unfolding fits are close (an unfolding model that adds
#                 little), some of them fitting well;
#   aliased.job   a 2 x 2 design, every point twice (8 stimuli, coordinates
#                 -0.5 and 0.5): the squared coordinates are constant, so the
#                 unfolding and weighted designs have the rank of the vector
#                 design (3) and the general one rank 4;
#   expected.csv  per job, row and model: the test against the constant and
#                 against the next smaller model (df1, df2, F, p; NA where
#                 anova gives none).
# Every coordinate and value is a multiple of 1/8, which the engine reads
# exactly, so that the two computations start from the same numbers.
# usage: Rscript make_refit.R   (in this folder)
set.seed(20261231)

card <- function(s) sprintf("%-80s", s)
write_deck <- function(file, title, X, Y) {
  n <- nrow(X); m <- nrow(Y)
  lines <- c(card(title),
             card(sprintf("%5d%5d%5d", m, n, 0)),
             card(sprintf("%5d%5d%5d%5d%5d%5d%5d%5d%5d", 2, 4, 0, 0, 1, 1, 1, 1, 0)),
             card(sprintf("%5d%5d%5d%5d%5d%5d%5d%5d%5d", 0, 0, 0, 0, 0, 0, 0, 0, 0)),
             card(sprintf("%5d%5d%5d%5d%5d%5d%5d%5d%5d", 0, 0, 0, 1, 2, 0, 0, 0, 0)),
             card("(2F8.3)"),
             card(apply(X, 1, function(p) paste(sprintf("%8.3f", p), collapse = ""))),
             card(sprintf("(%dF6.3)", n)),
             card(apply(Y, 1, function(y) paste(sprintf("%6.3f", y), collapse = ""))),
             card("VM  UM  WM  GM"))
  writeLines(paste0(lines, "\r"), file, sep = "\n")
}
eighths <- function(v) round(v * 8) / 8

# The models in the engine's order, as R formulas on centred coordinates.
models <- list(
  "general unfolding" = y ~ x1 + x2 + I(x1^2) + I(x2^2) + I(x1 * x2),
  "weighted unfolding" = y ~ x1 + x2 + I(x1^2) + I(x2^2),
  "unfolding" = y ~ x1 + x2 + I(x1^2 + x2^2),
  "vector" = y ~ x1 + x2)

tests_of <- function(job, X, Y) {
  out <- NULL
  for (r in seq_len(nrow(Y))) {
    d <- data.frame(x1 = X[, 1], x2 = X[, 2], y = Y[r, ])
    fits <- lapply(models, lm, data = d)
    null <- lm(y ~ 1, data = d)
    for (k in seq_along(models)) {
      a <- anova(null, fits[[k]])
      row <- data.frame(job = job, row = r, model = names(models)[k],
                        df1 = a$Df[2], df2 = a$Res.Df[2], F = a$F[2], p = a$"Pr(>F)"[2],
                        versus = NA, df1_smaller = NA, df2_smaller = NA, F_smaller = NA, p_smaller = NA)
      if (k < length(models)) {
        b <- anova(fits[[k + 1]], fits[[k]])
        row$versus <- names(models)[k + 1]
        row$df1_smaller <- b$Df[2]
        row$df2_smaller <- b$Res.Df[2]
        # A smaller model of the same rank: anova has no test (Df 0).
        if (b$Df[2] > 0) {
          row$F_smaller <- b$F[2]
          row$p_smaller <- b$"Pr(>F)"[2]
        }
      }
      out <- rbind(out, row)
    }
  }
  out
}

# close.job: a vector model plus a little of the squared distance, and noise.
X <- eighths(matrix(runif(30, -1.6, 1.6), 15, 2))
X[15, ] <- X[15, ] - colSums(X)  # centred exactly: the engine's centring changes nothing
stopifnot(all(colSums(X) == 0), all(abs(X) < 4))
q <- X[, 1]^2 + X[, 2]^2
noise <- c(0.6, 0.3, 0.15, 0.1, 0.05, 0.6, 0.4, 0.2)
quad <- c(0.02, 0.01, 0.004, 0.002, 0.001, 0.3, 0, 0.05)
Y <- t(sapply(seq_along(noise), function(r)
  eighths(5 + 1.5 * X[, 1] - 0.9 * X[, 2] + quad[r] * q + rnorm(15, 0, noise[r]))))
write_deck("close.job", "REFIT: 15 STIMULI, 8 ROWS WHOSE NESTED FITS ARE CLOSE", X, Y)
expected <- tests_of("close", X, Y)

# aliased.job: the 2 x 2 design twice over, centred.
A <- rbind(c(-0.5, -0.5), c(-0.5, 0.5), c(0.5, -0.5), c(0.5, 0.5))
A <- rbind(A, A)
B <- t(sapply(1:4, function(r) eighths(4 + r * A[, 1] - A[, 2] + (r - 2) * A[, 1] * A[, 2] + rnorm(8, 0, 0.4))))
write_deck("aliased.job", "REFIT: A 2 X 2 DESIGN, EVERY POINT TWICE", A, B)
expected <- rbind(expected, tests_of("aliased", A, B))

# Every number to 17 significant digits, which read back as the same double.
for (col in c("F", "p", "F_smaller", "p_smaller"))
  expected[[col]] <- ifelse(is.na(expected[[col]]), NA, sprintf("%.17g", expected[[col]]))
write.csv(expected, "expected.csv", row.names = FALSE, na = "", quote = FALSE)
# The rank of each design, as lm finds it.
for (k in seq_along(models))
  cat(names(models)[k], ": rank", lm(models[[k]], data = data.frame(x1 = A[, 1], x2 = A[, 2], y = B[1, ]))$rank,
      "in the 2 x 2 design\n")
