# The reference memberships of the study's segments, made by R:
#   Rscript tests/study/reference/segments_reference.R
# (run from the repository's top folder) writes segments_liking.csv (30
# panelists' liking of the 8 products of examples/study/, continuous values
# without ties, three kinds of panelist and noise) and segments_reference.json:
# hclust(dist(x), method = "ward.D2") cut by cutree into K groups, of the rows
# as the models read them, renumbered as the study numbers them (by size,
# largest first; groups of one size in the order of their first rows).
library(jsonlite)

set.seed(26)
products <- read.csv("examples/study/products.csv", check.names = FALSE)
names <- products[[1]]
kinds <- rbind(c(9, 8, 6, 4, 3, 3, 5, 7), c(3, 4, 6, 8, 9, 7, 5, 3), c(5, 7, 9, 7, 5, 3, 2, 3))
n <- 30
kind <- sample(1:3, n, replace = TRUE)
liking <- t(sapply(seq_len(n), function(i) kinds[kind[i], ] + rnorm(8, sd = 1.2)))
liking <- round(liking, 3)
colnames(liking) <- names
rows <- sprintf("C%02d", seq_len(n))
write.csv(data.frame(panelist = rows, liking, check.names = FALSE), "tests/study/reference/segments_liking.csv",
          row.names = FALSE, quote = FALSE)
x <- as.matrix(read.csv("tests/study/reference/segments_liking.csv", check.names = FALSE, row.names = 1))

# The study's numbering of cutree's groups.
by_size <- function(g) {
  sizes <- tabulate(g)
  first <- sapply(seq_along(sizes), function(k) min(which(g == k)))
  order <- order(-sizes, first)
  match(g, order)
}
segments <- function(z, ks) {
  h <- hclust(dist(z), method = "ward.D2")
  setNames(lapply(ks, function(k) by_size(cutree(h, k))), paste0("k", ks))
}

# --direction high, --standardize center-normalize: negated, centred, divided
# by the root of the mean square (divisor n).
centre_normalize <- function(y) { d <- y - mean(y); d / sqrt(mean(d^2)) }
high <- t(apply(-x, 1, centre_normalize))
# --direction low, --standardize none: the values as read.
# --direction low, --standardize center: the deviations from the row's mean;
# --standardize normalize: the values divided by their root mean square.
centre <- t(apply(x, 1, function(y) y - mean(y)))
normalize <- t(apply(x, 1, function(y) y / sqrt(mean(y^2))))
out <- list(high_center_normalize = segments(high, 2:5), low_none = segments(x, 2:6),
            low_center = segments(centre, 2:6), low_normalize = segments(normalize, 2:6))
writeLines(toJSON(out, digits = NA, auto_unbox = FALSE), "tests/study/reference/segments_reference.json")
