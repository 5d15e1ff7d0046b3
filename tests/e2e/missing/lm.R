# The rows of incomplete2.job and incomplete3.job (missing cells -99) fitted
# by R's lm with na.omit, each of the four models on the centred
# configuration, written to lm.csv for the test of the engine's fits, points,
# weights and F tests on rows with missing cells (the test does not need R).
#   Rscript lm.R    (in this directory)
fixed <- function(line, width, n) {
  line <- formatC(line, width = -width * n)
  as.numeric(substring(line, seq(1, by = width, length.out = n), seq(width, by = width, length.out = n)))
}
out <- NULL
for (file in c("incomplete2.job", "incomplete3.job")) {
  deck <- sub("\r$", "", readLines(file))
  card2 <- fixed(deck[2], 5, 3); card3 <- fixed(deck[3], 5, 1)
  NROW <- card2[1]; NCOL <- card2[2]; NDIM <- card3[1]
  X <- t(sapply(deck[7:(6 + NCOL)], fixed, width = 10, n = NDIM, USE.NAMES = FALSE))
  if (NDIM == 1) X <- t(X)
  X <- sweep(X, 2, colMeans(X))  # the engine centres on every stimulus
  RMAX <- max(sqrt(rowSums(X^2)))
  per <- ceiling(NCOL / 12)
  first <- 8 + NCOL
  colnames(X) <- paste0("x", 1:NDIM)
  sq <- paste0("I(x", 1:NDIM, "^2)")
  cross <- NULL
  for (k in 1:(NDIM - 1)) for (m in (k + 1):NDIM) cross <- c(cross, paste0("I(x", k, "*x", m, ")"))
  lin <- paste(colnames(X), collapse = " + ")
  forms <- list(general = paste("y ~", lin, "+", paste(c(sq, cross), collapse = " + ")),
                weighted = paste("y ~", lin, "+", paste(sq, collapse = " + ")),
                unfolding = paste("y ~", lin, "+", paste0("I(", paste0("x", 1:NDIM, "^2", collapse = " + "), ")")),
                vector = paste("y ~", lin))
  for (L in 1:NROW) {
    lines <- deck[(first + (L - 1) * per):(first + L * per - 1)]
    y <- unlist(lapply(lines, fixed, width = 6, n = 12))[1:NCOL]
    y[y == -99] <- NA
    d <- data.frame(X, y = y)
    fits <- lapply(forms, function(f) lm(as.formula(f), data = d, na.action = na.omit))
    fits$constant <- lm(y ~ 1, data = d, na.action = na.omit)
    add <- function(model, what, k, value) {
      out <<- rbind(out, data.frame(file = file, row = L, model = model, what = what, k = k,
                                    value = ifelse(is.na(value), NA, signif(value, 12))))
    }
    for (model in names(forms)) {
      f <- fits[[model]]
      b <- coef(f)
      add(model, "n", 0, length(residuals(f)))
      add(model, "rank", 0, f$rank)
      add(model, "fit", 0, sqrt(summary(f)$r.squared))
      if (f$rank < length(b)) next  # aliased: not estimable
      bl <- b[2:(NDIM + 1)]
      if (model == "vector") {
        R <- sqrt(summary(f)$r.squared)
        point <- -bl * R * RMAX / sqrt(sum(bl^2))  # the engine stores the vector's coefficients negated
        w <- rep(1, NDIM)
      } else if (model == "unfolding") {
        s <- b[NDIM + 2]
        point <- -bl / (2 * s)
        w <- rep(sign(s), NDIM)
      } else if (model == "weighted") {
        s <- b[(NDIM + 2):(2 * NDIM + 1)]
        point <- -bl / (2 * s)
        w <- s / sqrt(mean(s^2))
      } else {
        Q <- diag(b[(NDIM + 2):(2 * NDIM + 1)], NDIM)
        at <- 2 * NDIM + 1
        for (k in 1:(NDIM - 1)) for (m in (k + 1):NDIM) {
          at <- at + 1
          Q[k, m] <- Q[m, k] <- b[at] / 2
        }
        point <- -0.5 * solve(Q, bl)
        lambda <- eigen(Q, symmetric = TRUE)$values  # descending
        w <- lambda / sqrt(mean(lambda^2))
      }
      for (k in 1:NDIM) add(model, "point", k, point[k])
      for (k in 1:NDIM) add(model, "weight", k, w[k])
    }
    # The F tests of the nested models: each against the constant, and each
    # against the next smaller one.
    tests <- list(c("general", "constant"), c("weighted", "constant"), c("unfolding", "constant"),
                  c("vector", "constant"), c("general", "weighted"), c("weighted", "unfolding"),
                  c("unfolding", "vector"))
    for (t in tests) {
      a <- anova(fits[[t[2]]], fits[[t[1]]])
      what <- if (t[2] == "constant") "constant" else "smaller"
      add(t[1], paste0(what, "_df1"), 0, a$Df[2])
      add(t[1], paste0(what, "_df2"), 0, a$Res.Df[2])
      add(t[1], paste0(what, "_F"), 0, a$F[2])
    }
  }
}
write.csv(out, "lm.csv", row.names = FALSE, na = "")
