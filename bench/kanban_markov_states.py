#!/usr/bin/env python3
"""Counts the states of the Markov chain of kanbanN-markov.net from the net's structure,
without building the chain, for the N the solver cannot reach.

The net has four cells of N kanbans each. Cell 1: P2 -t0-> P0, P0 -t1-> P1 -t3-> P0,
P0 -t2-> P3. Cells 2 and 3 (alike): P4 -t4-> P5 -t6-> P4, P4 -t5-> P7 (P8, t7, P9, t9,
t8, P11 in cell 3). Cell 4: P12 -t10-> P13 -t12-> P12, P12 -t11-> P15 -t15-> P14.
t13 takes P3, P6, P10 and gives P2, P4, P8; t14 takes P7, P11, P14 and gives P6, P10,
P12. t3, t6, t9 and t12 are Erlang-4 (Intensity 0.25), t15 hyper-exponential
(Intensity 3), the others exponential.

A chain state is the marking after the starts and the firings in progress. Every
timed transition starts as soon as it is enabled, so after the starts a token waits
only in P3, P6, P10 (for t13), P7, P11, P14 (for t14); all others are in firings. t13
and t14 move a kanban of cells 2 and 3 together, so P6 = P10 at all times. A state is
then: g firings of t13 and h of t14 in progress; per cell how its other kanbans are
spread; the phases of the Erlang firings (c firings over 4 phases: C(c + 3, 3)
multisets) and the branches of the t15 firings (c + 1); and not all of t13's (or
t14's) inputs marked at once.

    python3 bench/kanban_markov_states.py 5

prints N, the states with every delay exponential, and the states of the chain.
For N = 1 and 2 the builder finds 425 / 3,600 and 26,325 / 1,351,080 states.
"""

import sys
from math import comb


def spreads(total, parts):
    """Every way to put total tokens into parts places."""
    if parts == 1:
        yield (total,)
        return
    for first in range(total + 1):
        for rest in spreads(total - first, parts - 1):
            yield (first,) + rest


def count(n, phases=True):
    erlang = (lambda c: comb(c + 3, 3)) if phases else (lambda c: 1)
    hyper = (lambda c: c + 1) if phases else (lambda c: 1)
    states = 0
    for g in range(n + 1):
        for h in range(n + 1 - g):
            # Cell 1: t0, t1, t2, t3 (Erlang) in progress, P3 waiting; by P3 > 0.
            cell1 = {}
            for _, _, _, d, p3 in spreads(n - g, 5):
                cell1[p3 > 0] = cell1.get(p3 > 0, 0) + erlang(d)
            # Cell 4: P14 waiting, t10, t11, t12 (Erlang), t15 (hyper) in progress.
            cell4 = {}
            for p14, _, _, d, q in spreads(n - h, 5):
                cell4[p14 > 0] = cell4.get(p14 > 0, 0) + erlang(d) * hyper(q)
            free = n - g - h
            for p6 in range(free + 1):
                # Cells 2 and 3 each: t4, t5, t6 (Erlang) in progress, P7 waiting.
                cell2 = {}
                for _, _, d, p7 in spreads(free - p6, 4):
                    cell2[p7 > 0] = cell2.get(p7 > 0, 0) + erlang(d)
                for p3, n1 in cell1.items():
                    if p3 and p6 > 0:
                        continue  # t13 would start
                    for p7, n2 in cell2.items():
                        for p11, n3 in cell2.items():
                            for p14, n4 in cell4.items():
                                if p7 and p11 and p14:
                                    continue  # t14 would start
                                states += n1 * n2 * n3 * n4
    return states


if __name__ == "__main__":
    for n in map(int, sys.argv[1:] or ["1", "2", "3", "4"]):
        print(n, count(n, phases=False), count(n))
