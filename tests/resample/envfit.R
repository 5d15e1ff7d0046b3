# The permutation p-values of property vectors that tests/resample checks
# against: vegan's envfit on a configuration of 12 stimuli in 2 dimensions
# and 8 properties of strengths from none to strong. Writes envfit.csv: one
# line per property, its r2 and p-value (9999 permutations), then its 12
# values; the configuration is the first two lines (x1, then x2).
#   Rscript tests/resample/envfit.R   (from the repository's top)
library(vegan)
set.seed(20261231)
n <- 12
t <- 2 * pi * (0:(n - 1)) / n
r <- ifelse((0:(n - 1)) %% 3 == 2, 0.6, 1.3)
X <- cbind(x1 = 1.15 * r * cos(t), x2 = 0.95 * r * sin(t))
X <- scale(X, scale = FALSE)
strength <- c(0, 0.1, 0.2, 0.3, 0.4, 0.6, 0.8, 1.5)
angle <- runif(length(strength), -pi, pi)
P <- sapply(seq_along(strength), function(k)
  strength[k] * (cos(angle[k]) * X[, 1] + sin(angle[k]) * X[, 2]) + rnorm(n))
colnames(P) <- paste0("p", seq_along(strength))
fit <- envfit(X, as.data.frame(P), permutations = 9999)
out <- file("tests/resample/envfit.csv", "w")
writeLines(paste(c("config", "", sprintf("%.17g", X[, 1])), collapse = ","), out)
writeLines(paste(c("config", "", sprintf("%.17g", X[, 2])), collapse = ","), out)
for (k in seq_along(strength))
  writeLines(paste(c(sprintf("%.17g", fit$vectors$r[k]), sprintf("%.17g", fit$vectors$pvals[k]),
                     sprintf("%.17g", P[, k])), collapse = ","), out)
close(out)
