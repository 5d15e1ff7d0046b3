#!/usr/bin/env python3
"""Writes the example decks of this folder (fixed seeds, so they never change).

  typical.job     20 subjects rank 10 stimuli in 2 dimensions (1 = most preferred);
                  the four models, metric: VM UM WM GP.
  ties.job        12 subjects sort 8 stimuli into 4 categories (many ties);
                  non-metric with the primary and the secondary approach: UP US WP VS.
  property.job    15 properties rated on 9 stimuli in 2 dimensions; the configuration
                  is first rotated and weighted (ITRANS 2); VM UM UP, with the
                  cross-analysis listings and plots.
  units/          the configuration, the data and the options on units of their own
                  (7, 8, 9), coordinates, weights, rotations and predicted values
                  stored on units 11 to 14: run it as
                  korvand units/job.dat units/job.lst units/config.dat units/data.dat \\
                          units/options.dat units/predicted.out units/coords.out \\
                          units/weights.out units/rotations.out
                  with blank answers to the two prompts: the units take the names in
                  the order in which they are first used (the predicted values are
                  written during the first row's analyses, the other stores after it).
"""
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def card(s):
    assert len(s) <= 80, s
    return s.ljust(80) + "\r\n"


def ints(*v):
    return "".join("%5d" % x for x in v)


def write(name, cards):
    path = os.path.join(HERE, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as f:
        f.write("".join(cards))


def ring(n, seed):
    rnd = random.Random(seed)
    return [(round(math.cos(2 * math.pi * k / n) * rnd.uniform(0.8, 1.3), 5),
             round(math.sin(2 * math.pi * k / n) * rnd.uniform(0.8, 1.3), 5)) for k in range(n)]


def typical():
    rnd = random.Random(1985)
    pts = ring(10, 1)
    rows = []
    for s in range(20):
        ix, iy = rnd.uniform(-0.8, 0.8), rnd.uniform(-0.8, 0.8)
        wx, wy = rnd.uniform(0.5, 1.5), rnd.uniform(0.5, 1.5)
        d = [wx * (x - ix) ** 2 + wy * (y - iy) ** 2 + rnd.gauss(0, 0.15) for x, y in pts]
        order = sorted(range(10), key=lambda i: d[i])
        rank = [0] * 10
        for r, i in enumerate(order):
            rank[i] = r + 1
        rows.append(rank)
    c = [card("TYPICAL JOB: 20 SUBJECTS RANK 10 STIMULI, 2 DIMENSIONS, MODELS VM UM WM GP"),
         card(ints(20, 10, 0)), card(ints(2, 4, 0, 0, 1, 1, 1, 1, 0)),
         card(ints(1, 1, 0, 2, 0, 0, 1, 0, 0)), card(ints(0, 0, 0, 1, 2, 0, 0, 0, 0)),
         card("(2F10.5)")]
    c += [card("%10.5f%10.5f" % p) for p in pts]
    c.append(card("(10F3.0)"))
    c += [card("".join("%3d" % v for v in r)) for r in rows]
    c.append(card("VM  UM  WM  GP"))
    write("typical.job", c)


def ties():
    rnd = random.Random(7)
    pts = ring(8, 2)
    rows = []
    for s in range(12):
        ix, iy = rnd.uniform(-0.6, 0.6), rnd.uniform(-0.6, 0.6)
        d = [(x - ix) ** 2 + (y - iy) ** 2 + rnd.gauss(0, 0.1) for x, y in pts]
        lo, hi = min(d), max(d)
        rows.append([1 + min(3, int(4 * (v - lo) / (hi - lo + 1e-9))) for v in d])
    c = [card("TIED CATEGORIES: 12 SUBJECTS SORT 8 STIMULI INTO 4 PILES, UP US WP VS"),
         card(ints(12, 8, 0)), card(ints(2, 4, 0, 0, 1, 1, 1, 0, 30) + "     .0001"),
         card(ints(0, 2, 0, 3, 0, 1, 0, 0, 0)), card(ints(0, 0, 0, 1, 2, 0, 0, 0, 0)),
         card("(2F10.5)")]
    c += [card("%10.5f%10.5f" % p) for p in pts]
    c.append(card("(8F2.0)"))
    c += [card("".join("%2d" % v for v in r)) for r in rows]
    c.append(card("UP  US  WP  VS"))
    write("ties.job", c)


def prop():
    rnd = random.Random(11)
    pts = ring(9, 3)
    # A common metric: the second dimension counts four times the first, in axes
    # turned by 30 degrees.
    a = math.radians(30)
    rows = []
    for s in range(15):
        ix, iy = rnd.uniform(-0.5, 0.5), rnd.uniform(-0.5, 0.5)
        v = []
        for x, y in pts:
            u, w = math.cos(a) * (x - ix) + math.sin(a) * (y - iy), -math.sin(a) * (x - ix) + math.cos(a) * (y - iy)
            v.append(round(1 + u * u + 4 * w * w + rnd.gauss(0, 0.05), 2))
        rows.append(v)
    c = [card("PROPERTY FITTING: 15 PROPERTIES OF 9 STIMULI, ROTATED AND WEIGHTED"),
         card(ints(15, 9, 0)), card(ints(2, 3, 2, 0, 1, 1, 0, 0, 0)),
         card(ints(0, 2, 1, 0, 2, 0, 0, 0, 0)), card(ints(0, 0, 0, 1, 2, 0, 0, 0, 0)),
         card("(2F10.5)")]
    c += [card("%10.5f%10.5f" % p) for p in pts]
    c.append(card("(9F8.2)"))
    c += [card("".join("%8.2f" % x for x in r)) for r in rows]
    c.append(card("VM  UM  UP"))
    write("property.job", c)


def units():
    rnd = random.Random(13)
    pts = [(round(rnd.uniform(-1, 1), 5), round(rnd.uniform(-1, 1), 5), round(rnd.uniform(-1, 1), 5))
           for _ in range(12)]
    rows = []
    for s in range(6):
        ip = [rnd.uniform(-0.5, 0.5) for _ in range(3)]
        rows.append([round(sum((p[k] - ip[k]) ** 2 for k in range(3)) + rnd.gauss(0, 0.05), 3) for p in pts])
    job = [card("SEPARATE UNITS: CONFIGURATION 7, DATA 8, OPTIONS 9, STORES 11 TO 14"),
           card(ints(6, 12, 2, 1, 4)), card(ints(3, 2, 0, 0, 1, 1, 1, 1, 0)),
           card(ints(0, 2, 0, 0, 0, 0, 0, 3, 2)), card(ints(7, 8, 9, 3, 4, 11, 12, 13, 14)),
           card("(3F10.5)"), card("(12F6.3)")]
    write("units/job.dat", job)
    write("units/config.dat", [card("%10.5f%10.5f%10.5f" % p) for p in pts])
    write("units/data.dat", [card("".join("%6.3f" % x for x in r)) for r in rows])
    write("units/options.dat", [card("GM  VM"), card("UM  WM")])


if __name__ == "__main__":
    typical()
    ties()
    prop()
    units()
