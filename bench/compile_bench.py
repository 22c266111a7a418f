"""End-to-end compile throughput from Python: nivorel.compile (parse, build,
validate) on a generated valid program, in MB/s of source, with the peak
resident memory the compile adds.

Usage: python bench/compile_bench.py [megabytes=8] [runs=5]
The source comes from the C++ validation benchmark (`validate_bench --dump`),
built in build/rel when missing.
"""
import os
import resource
import subprocess
import sys
import threading
import time

import nivorel

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "rel")


def generated_source(megabytes):
    exe = os.path.join(BUILD, "bench", "validate_bench")
    if not os.path.exists(exe):
        subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DNIVOREL_BUILD_PYTHON=OFF", "-DNIVOREL_BUILD_BENCH=ON"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", BUILD, "--target", "validate_bench"], check=True,
                       stdout=subprocess.DEVNULL)
    out = subprocess.run([exe, "--dump", str(megabytes)], check=True, stdout=subprocess.PIPE)
    return out.stdout.decode("utf-8")


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    source = generated_source(megabytes)
    size_mb = len(source.encode("utf-8")) / (1024.0 * 1024.0)
    before = peak_rss_mb()
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        program = nivorel.compile(source)
        times.append(time.perf_counter() - t0)
        del program
    best, median = min(times), sorted(times)[len(times) // 2]
    print(f"source: {size_mb:.1f} MB")
    print(f"compile: best {size_mb / best:.1f} MB/s, median {size_mb / median:.1f} MB/s ({runs} runs)")
    print(f"peak resident: {peak_rss_mb():.1f} MB (before compiling: {before:.1f} MB)")

    # Two threads compiling at once: the lock is released while compiling.
    def work():
        nivorel.compile(source)
    threads = [threading.Thread(target=work) for _ in range(2)]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"two threads: {2 * size_mb / (time.perf_counter() - t0):.1f} MB/s together")


if __name__ == "__main__":
    main()
