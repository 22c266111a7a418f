"""Checks belief propagation bit for bit against a plain transcription.

Runs bp_reference_dump (path as the first argument), which writes random
graphs, configurations and the engine's results with exact hexadecimal
floats; recomputes every case here, step by step as the algorithm is
stated, with math.exp and math.log (the same C library functions), and
compares every number by float.hex. Exits 0 when all cases agree.
"""
import math
import subprocess
import sys

CLAMP_LO = 0.000001
CLAMP_HI = 0.999999
MIN_NORMAL = 2.2250738585072014e-308


def lse(a, b):
    m = max(a, b)
    if math.isinf(m):
        return m
    return m + math.log(math.exp(b - m) + math.exp(a - m))


def clamp(x, lo, hi):
    return min(max(x, lo), hi)


def propagate(config, edges):
    """edges: list of (id, src, dst, type, alpha, beta) for independent edges.
    Returns (diagnostics tuple, {id: (alpha, beta)})."""
    max_iter, damping, tol, coupling = config
    variables = sorted(edges, key=lambda e: e[0])
    n = len(variables)
    unchanged = {v[0]: (v[4], v[5]) for v in variables}
    if n < 2:
        return (0, max_iter, 0.0, n, 0, 1), None

    groups = {}
    for i, (_, src, dst, typ, _, _) in enumerate(variables):
        groups.setdefault((src, typ, "src"), []).append(i)
        groups.setdefault((dst, typ, "dst"), []).append(i)
    neighbors = [[] for _ in range(n)]
    for members in groups.values():
        members = sorted(set(members))
        for p in range(len(members)):
            for q in range(p + 1, len(members)):
                neighbors[members[p]].append(members[q])
                neighbors[members[q]].append(members[p])
    neighbors = [sorted(set(lst)) for lst in neighbors]
    connected = sum(1 for lst in neighbors if lst)
    if connected == 0:
        return (0, max_iter, 0.0, n, 0, 1), None
    reverse = [[neighbors[j].index(i) for j in neighbors[i]] for i in range(n)]

    unary = []
    for v in variables:
        a = max(v[4], 0.01)
        b = max(v[5], 0.01)
        p = clamp(a / (b + a), CLAMP_LO, CLAMP_HI)
        unary.append((math.log(1.0 - p), math.log(p)))

    current = [[(0.5, 0.5) for _ in neighbors[i]] for i in range(n)]
    nxt = [[(0.5, 0.5) for _ in neighbors[i]] for i in range(n)]
    J = coupling
    d = damping
    iterations = 0
    while True:
        delta = 0.0
        for i in range(n):
            for k, j in enumerate(neighbors[i]):
                c0, c1 = unary[i]
                for k2, j2 in enumerate(neighbors[i]):
                    if k2 == k:
                        continue
                    m0, m1 = current[j2][reverse[i][k2]]
                    c0 = c0 + math.log(max(m0, 0.000001))
                    c1 = c1 + math.log(max(m1, 0.000001))
                out0 = lse(J + c0, c1 - J)
                out1 = lse(c0 - J, c1 + J)
                z = lse(out0, out1)
                e0 = clamp(math.exp(out0 - z), CLAMP_LO, CLAMP_HI)
                e1 = clamp(math.exp(out1 - z), CLAMP_LO, CLAMP_HI)
                o0, o1 = current[i][k]
                w0 = d * o0 + (1 - d) * e0
                w1 = d * o1 + (1 - d) * e1
                s = w1 + w0
                if s < MIN_NORMAL:
                    s = MIN_NORMAL
                new0, new1 = w0 / s, w1 / s
                change = max(abs(new0 - o0), abs(new1 - o1))
                delta = max(delta, change)
                nxt[i][k] = (new0, new1)
        current, nxt = nxt, current
        iterations += 1
        if delta < tol:
            converged = 1
            break
        if iterations == max_iter:
            converged = 0
            break

    result = {}
    for i, v in enumerate(variables):
        b0, b1 = unary[i]
        for k, j in enumerate(neighbors[i]):
            m0, m1 = current[j][reverse[i][k]]
            b0 = b0 + math.log(max(m0, 0.000001))
            b1 = b1 + math.log(max(m1, 0.000001))
        marginal = clamp(math.exp(b1 - lse(b0, b1)), CLAMP_LO, CLAMP_HI)
        p = clamp(marginal, CLAMP_LO, CLAMP_HI)
        a = max(v[4], 0.01)
        b = max(v[5], 0.01)
        total = b + a
        if total < 0.02:
            total = 0.02
        a2 = max(total * p, 0.01)
        b2 = max(total * (1 - p), 0.01)
        f = total / (b2 + a2)
        result[v[0]] = (f * a2, f * b2)
    return (iterations, max_iter, delta, n, connected, converged), result


def parse(text):
    case = None
    for line in text.splitlines():
        words = line.split()
        tag = words[0]
        if tag == "case":
            case = {"index": int(words[1]), "edges": [], "out": {}}
        elif tag == "config":
            case["config"] = (int(words[1]),) + tuple(float.fromhex(w) for w in words[2:5])
        elif tag == "edge":
            if words[5] != "competing":
                case["edges"].append((int(words[1]), int(words[2]), int(words[3]), words[4],
                                      float.fromhex(words[5]), float.fromhex(words[6])))
        elif tag == "result":
            case["diag"] = (int(words[1]), int(words[2]), float.fromhex(words[3]),
                            int(words[4]), int(words[5]), int(words[6]))
        elif tag == "out":
            case["out"][int(words[1])] = (float.fromhex(words[2]), float.fromhex(words[3]))
        elif tag == "error":
            case["error"] = line
        elif tag == "end":
            yield case


def hexes(values):
    return tuple(v.hex() if isinstance(v, float) else v for v in values)


def main():
    dump = subprocess.run([sys.argv[1]] + sys.argv[2:], check=True, capture_output=True,
                          text=True).stdout
    failures = 0
    cases = 0
    sweeps = 0
    for case in parse(dump):
        cases += 1
        if "error" in case:
            print(f"case {case['index']}: engine error {case['error']}")
            failures += 1
            continue
        diag, result = propagate(case["config"], case["edges"])
        sweeps += diag[0]
        problems = []
        if hexes(diag) != hexes(case["diag"]):
            problems.append(f"diagnostics {hexes(case['diag'])} != expected {hexes(diag)}")
        for eid, alpha, beta in ((e[0], e[4], e[5]) for e in case["edges"]):
            want = result[eid] if result is not None else (alpha, beta)
            got = case["out"].get(eid)
            if got is None or hexes(got) != hexes(want):
                problems.append(f"edge {eid}: {got and hexes(got)} != expected {hexes(want)}")
        if len(case["out"]) != len(case["edges"]):
            problems.append("different set of independent edges in the result")
        if problems:
            failures += 1
            print(f"case {case['index']} config {case['config']}:")
            for p in problems[:5]:
                print("   ", p)
    print(f"{cases} cases, {sweeps} sweeps in all, {failures} differing")
    if cases == 0:
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
