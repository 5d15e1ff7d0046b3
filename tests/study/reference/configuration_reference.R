# The reference values of the configurations korvand-study computes, made by R
# from the files beside this script and the example profile:
#   Rscript tests/study/reference/configuration_reference.R
# (run from the repository's top folder) writes configuration_reference.json.
# The sign rule is the study's: each component's loading largest in magnitude
# positive (principal components), each dimension's coordinate largest in
# magnitude positive (classical scaling).
library(jsonlite)

signs_by <- function(m) sapply(seq_len(ncol(m)), function(c) {
  j <- which.max(abs(m[, c]))
  if (m[j, c] < 0) -1 else 1
})

pca <- function(x, scale, k) {
  p <- prcomp(x, scale. = scale)
  s <- signs_by(p$rotation[, 1:k, drop = FALSE])
  scores <- sweep(p$x[, 1:k, drop = FALSE], 2, s, "*")
  list(scores = unname(scores),
       shares = unname(p$sdev^2 / sum(p$sdev^2)),
       summary_shares = unname(summary(p)$importance["Proportion of Variance", ]),
       correlations = unname(cor(x, scores)))
}

profile <- read.csv("examples/profile/profile.csv", check.names = FALSE)
stimuli <- unique(profile[[1]])
means <- t(sapply(stimuli, function(s) colMeans(profile[profile[[1]] == s, -1])))

liking <- read.csv("examples/profile/liking.csv", check.names = FALSE, row.names = 1)
# High values preferred: the study negates them, as the models read them.
internal <- pca(t(-as.matrix(liking)), TRUE, 2)

d <- as.matrix(read.csv("tests/study/reference/dissimilarities.csv", check.names = FALSE, row.names = 1))
cs <- cmdscale(d, k = 2, eig = TRUE)
cs_points <- sweep(cs$points, 2, signs_by(cs$points), "*")

out <- list(
  profile_standardized = pca(means, TRUE, 2),
  profile_covariance = pca(means, FALSE, 2),
  internal = internal,
  cmdscale = list(points = unname(cs_points), eigenvalues = cs$eig))
writeLines(toJSON(out, digits = I(17), matrix = "rowmajor"), "tests/study/reference/configuration_reference.json")
