"""Belief propagation: the engine side by side with a vectorized NumPy loopy BP.

Usage: python3 bench/bp_bench_numpy.py [path/to/bp_bench] [n ...]
       (default build/test/bench/bp_bench, n = 10000 100000)

Runs the C++ benchmark (bench/bp_bench.cpp) with --dump, which times one
infer_beliefs call per graph (random graph of n nodes, out-degree 4, two edge
types) and writes the graph and the engine's resulting beliefs. Then runs the
same binary pairwise model here with NumPy, vectorized over all messages: one
variable per edge, coupling 0.6, damping 0.35, the same clamps, the same
stopping rule (largest change below 1e-5, at most 32 sweeps), and checks that
its beliefs agree with the engine's within 1e-9. Prints message updates per
second (single thread on both sides) and the ratio.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
J, DAMPING, TOL, MAX_ITER = 0.6, 0.35, 1e-5, 32
LO, HI = 0.000001, 0.999999
MIN_NORMAL = np.finfo(np.float64).tiny


def load(path):
    with open(path, "rb") as f:
        m, n = np.frombuffer(f.read(16), dtype=np.uint64)
        m = int(m)
        cols = {}
        for name, dtype in (("src", np.uint32), ("dst", np.uint32), ("type", np.uint32),
                            ("alpha", np.float64), ("beta", np.float64),
                            ("out_alpha", np.float64), ("out_beta", np.float64)):
            cols[name] = np.frombuffer(f.read(m * np.dtype(dtype).itemsize), dtype=dtype)
    return int(n), cols


def neighbour_slots(src, dst, typ):
    """Directed slots (i, j), sorted by i then j, without repeats, and the
    index of each slot's reverse (j, i)."""
    n = len(src)
    var = np.arange(n, dtype=np.int64)
    keys = np.concatenate([(src.astype(np.int64) << 2) | (typ.astype(np.int64) << 1),
                           (dst.astype(np.int64) << 2) | (typ.astype(np.int64) << 1) | 1])
    members = np.concatenate([var, var])
    order = np.lexsort((members, keys))
    keys, members = keys[order], members[order]
    starts = np.flatnonzero(np.r_[True, keys[1:] != keys[:-1]])
    sizes = np.diff(np.r_[starts, len(keys)])
    group_of = np.repeat(np.arange(len(starts)), sizes)
    k = sizes[group_of]                      # group size of every member entry
    entry = np.repeat(np.arange(len(keys)), k)
    first = np.repeat(np.cumsum(k) - k, k)
    partner = starts[group_of][entry] + (np.arange(len(entry)) - first)
    keep = partner != entry
    i = members[entry[keep]]
    j = members[partner[keep]]
    pair = np.unique(i * n + j)              # sorted by (i, j), repeats dropped
    i, j = pair // n, pair % n
    rev = np.searchsorted(pair, j * n + i)
    return i, j, rev


def numpy_bp(cols):
    alpha, beta = cols["alpha"], cols["beta"]
    n = len(alpha)
    a = np.maximum(alpha, 0.01)
    b = np.maximum(beta, 0.01)
    p = np.clip(a / (b + a), LO, HI)
    u0, u1 = np.log(1.0 - p), np.log(p)
    i, _, rev = neighbour_slots(cols["src"], cols["dst"], cols["type"])
    m0 = np.full(len(i), 0.5)
    m1 = np.full(len(i), 0.5)

    def incoming(m0, m1):
        l0 = np.log(np.maximum(m0, LO))[rev]
        l1 = np.log(np.maximum(m1, LO))[rev]
        return l0, l1, u0 + np.bincount(i, l0, n), u1 + np.bincount(i, l1, n)

    sweeps = 0
    while True:
        l0, l1, t0, t1 = incoming(m0, m1)
        c0 = t0[i] - l0
        c1 = t1[i] - l1
        out0 = np.logaddexp(J + c0, c1 - J)
        out1 = np.logaddexp(c0 - J, c1 + J)
        z = np.logaddexp(out0, out1)
        e0 = np.clip(np.exp(out0 - z), LO, HI)
        e1 = np.clip(np.exp(out1 - z), LO, HI)
        w0 = DAMPING * m0 + (1 - DAMPING) * e0
        w1 = DAMPING * m1 + (1 - DAMPING) * e1
        s = np.maximum(w1 + w0, MIN_NORMAL)
        n0, n1 = w0 / s, w1 / s
        delta = max(np.abs(n0 - m0).max(), np.abs(n1 - m1).max())
        m0, m1 = n0, n1
        sweeps += 1
        if delta < TOL or sweeps == MAX_ITER:
            break
    _, _, b0, b1 = incoming(m0, m1)
    marg = np.clip(np.exp(b1 - np.logaddexp(b0, b1)), LO, HI)
    total = np.maximum(b + a, 0.02)
    a2 = np.maximum(total * marg, 0.01)
    b2 = np.maximum(total * (1 - marg), 0.01)
    f = total / (b2 + a2)
    return f * a2, f * b2, len(i), sweeps


def main():
    args = sys.argv[1:]
    exe = args.pop(0) if args and not args[0].isdigit() else os.path.join(
        ROOT, "build", "test", "bench", "bp_bench")
    sizes = args or ["10000", "100000"]
    with tempfile.TemporaryDirectory() as tmp:
        run = subprocess.run([exe, "--dump", tmp] + sizes, check=True, capture_output=True,
                             text=True)
        for line in run.stdout.splitlines():
            if not line.startswith("engine "):
                print(line)
        engine = {}
        for line in run.stdout.splitlines():
            if line.startswith("engine "):
                fields = dict(kv.split("=") for kv in line.split()[1:])
                engine[int(fields["n"])] = fields
        print(f"{'nodes':>8} {'edges':>8} {'slots':>9} {'sweeps':>6} "
              f"{'engine upd/s':>13} {'numpy upd/s':>12} {'ratio':>6} "
              f"{'max |dp|':>9} {'engine peak B/edge':>18}")
        ok = True
        for n in map(int, sizes):
            _, cols = load(os.path.join(tmp, f"bp_{n}.bin"))
            t0 = time.process_time()
            alpha2, beta2, slots, sweeps = numpy_bp(cols)
            secs = time.process_time() - t0
            e = engine[n]
            p_np = alpha2 / (alpha2 + beta2)
            p_engine = cols["out_alpha"] / (cols["out_alpha"] + cols["out_beta"])
            diff = float(np.abs(p_np - p_engine).max())
            np_rate = slots * sweeps / secs
            eng_rate = float(e["updates_per_s"])
            same = int(e["slots"]) == slots and int(e["sweeps"]) == sweeps and diff < 1e-9
            ok = ok and same
            print(f"{n:>8} {len(cols['src']):>8} {slots:>9} {sweeps:>6} "
                  f"{eng_rate:>13.3e} {np_rate:>12.3e} {eng_rate / np_rate:>6.2f} "
                  f"{diff:>9.1e} {float(e['peak_bytes_per_edge']):>18.1f}"
                  + ("" if same else "   MISMATCH"))
    print("beliefs agree within 1e-9" if ok else "MISMATCH between the engine and NumPy")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
