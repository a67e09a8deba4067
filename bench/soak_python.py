#!/usr/bin/env python3
"""A long session of the Python module: 200 export_pair calls from four
threads, each thread writing its own folder over and over, on a 1280 x 720
pair. Resident memory and open file descriptors must stay flat.

    PYTHONPATH=build/python python3 bench/soak_python.py [--quick]
"""

import argparse
import concurrent.futures
import os
import pathlib
import shutil
import sys
import tempfile

import numpy as np

import quenby

FLAT_MB = 16.0


def resident_mb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def open_descriptors():
    return len(os.listdir("/proc/self/fd")) - 1  # the listing's own


def pair(width, height):
    """A texture and the same moved 3 pixels right and 1 down."""
    y, x = np.mgrid[0:height + 1, 0:width + 3]
    texture = ((x * 7) ^ (y * 5)).astype(np.uint8) + ((x // 37 + y // 29) % 2 * 60).astype(np.uint8)
    rgb = np.stack([texture, texture // 2 + 64, 255 - texture], axis=-1)
    return np.ascontiguousarray(rgb[1:, 3:]), np.ascontiguousarray(rgb[:-1, :-3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="40 calls on a 320 x 240 pair")
    args = parser.parse_args()
    calls, width, height = (40, 320, 240) if args.quick else (200, 1280, 720)
    image1, image2 = pair(width, height)
    root = pathlib.Path(tempfile.mkdtemp(prefix="quenby_soak_py_"))
    try:
        def export(i):
            return quenby.export_pair(root / f"thread_{i % 4}", image1, image2, block=16, range=16)

        before = (resident_mb(), open_descriptors())
        samples = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            quarter = calls // 4
            for start in range(0, calls, quarter):
                list(pool.map(export, range(start, start + quarter)))
                samples.append((start + quarter, resident_mb(), open_descriptors()))
    finally:
        shutil.rmtree(root)
    settled = samples[0]
    most = max(rss for _, rss, _ in samples)
    memory_flat = most - settled[1] <= FLAT_MB
    descriptors_flat = samples[-1][2] == before[1]
    print(f"soak, export_pair on a {width} x {height} pair at 16 x 16, +-16, {calls} calls from 4 "
          f"threads: resident {before[0]:.0f} MB before, "
          + ", ".join(f"{rss:.0f} MB after {n}" for n, rss, _ in samples)
          + f" (goal: within {FLAT_MB:.0f} MB of the first: {'met' if memory_flat else 'MISSED'}); "
          f"open descriptors {before[1]} before, "
          + ", ".join(f"{fds} after {n}" for n, _, fds in samples)
          + f" (goal: as before: {'met' if descriptors_flat else 'MISSED'})")
    return 0 if memory_flat and descriptors_flat else 1


if __name__ == "__main__":
    sys.exit(main())
