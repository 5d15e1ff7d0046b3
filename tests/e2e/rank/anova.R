# The rank-deficient designs of design2x2.job fitted by R's lm, and the F
# tests of anova between the nested models, written to anova.csv for the
# test of the engine's degrees of freedom (the test does not need R).
#   Rscript anova.R    (in this directory)
deck <- readLines("design2x2.job")
num <- function(line, n) as.numeric(substring(line, seq(1, by = 5, length.out = n), seq(5, by = 5, length.out = n)))
card2 <- num(deck[2], 3)
NROW <- card2[1]; NCOL <- card2[2]
X <- t(sapply(deck[7:(6 + NCOL)], num, n = 2, USE.NAMES = FALSE))
Y <- t(sapply(deck[(8 + NCOL):(7 + NCOL + NROW)], num, n = NCOL, USE.NAMES = FALSE))
x1 <- X[, 1] - mean(X[, 1]); x2 <- X[, 2] - mean(X[, 2])
out <- NULL
for (L in seq_len(NROW)) {
  y <- Y[L, ]
  fits <- list(constant = lm(y ~ 1),
               vector = lm(y ~ x1 + x2),
               unfolding = lm(y ~ x1 + x2 + I(x1^2 + x2^2)),
               "weighted unfolding" = lm(y ~ x1 + x2 + I(x1^2) + I(x2^2)))
  tests <- list(c("vector", "constant"), c("unfolding", "constant"), c("weighted unfolding", "constant"),
                c("unfolding", "vector"), c("weighted unfolding", "unfolding"))
  for (t in tests) {
    a <- anova(fits[[t[2]]], fits[[t[1]]])
    out <- rbind(out, data.frame(row = L, model = t[1], versus = t[2],
                                 aliased = sum(is.na(coef(fits[[t[1]]]))),
                                 na = paste(names(which(is.na(coef(fits[[t[1]]])))), collapse = ";"),
                                 df1 = a$Df[2], df2 = a$Res.Df[2],
                                 F = ifelse(is.na(a$F[2]), NA, signif(a$F[2], 10))))
  }
}
write.csv(out, "anova.csv", row.names = FALSE, na = "")
