#!/usr/bin/env python3
"""What a motion field costs from Python.

On the 1280 x 720 flower pair at 16 x 16, +/- 32 (or any pair given):
  - quenby.motion_field on the intensity planes and on the RGB images,
    against the C++ engine job alone (set-up, search, release) on the same
    planes, timed inside the module on the same engine;
  - a plain NumPy exhaustive search, vectorised over the candidates of each
    block, timed on some block rows and scaled to the frame: the ratio a
    Python user gains. Its vectors are checked against quenby's.

    PYTHONPATH=build/python python3 bench/python_bench.py [--rows N | --full] [IMAGE1 IMAGE2]
"""

import argparse
import pathlib
import statistics
import sys
import time

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

import quenby

DATA = pathlib.Path(__file__).resolve().parents[2] / "shared" / "data"
BLOCK, RANGE = 16, 32


def seconds_of(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def interleaved_medians(calls, rounds):
    """Median seconds of each call; the calls take turns so that whatever else
    the machine does weighs on all of them alike."""
    times = {name: [] for name in calls}
    for name, call in calls.items():
        call()  # warm-up: the engine's storage for this size
    names = list(calls)
    for round_ in range(rounds):
        # Each call leads in turn, so that no one always follows the same one.
        shift = round_ % len(names)
        for name in names[shift:] + names[:shift]:
            times[name].append(calls[name]())
    return {name: statistics.median(values) for name, values in times.items()}


def numpy_exhaustive_block(grey1, grey2, x, y, block, range_):
    """Best (dx, dy) of the block of grey2 at (x, y) in grey1: every candidate
    of the window at once. Ties keep the co-located block, then the first
    candidate in raster order, as the engine's definition says."""
    height, width = grey1.shape
    top, bottom = max(0, y - range_), min(height - block, y + range_)
    left, right = max(0, x - range_), min(width - block, x + range_)
    window = grey1[top:bottom + block, left:right + block].astype(np.int16)
    candidates = sliding_window_view(window, (block, block))
    target = grey2[y:y + block, x:x + block].astype(np.int16)
    sads = np.abs(candidates - target).sum(axis=(2, 3))
    best = np.unravel_index(np.argmin(sads), sads.shape)
    if sads[y - top, x - left] == sads[best]:
        return 0, 0
    return left + best[1] - x, top + best[0] - y


def numpy_exhaustive_rows(grey1, grey2, rows, block, range_):
    """dx, dy of every block in the given block rows."""
    columns = grey1.shape[1] // block
    found = np.zeros((len(rows), columns, 2), np.int32)
    for i, r in enumerate(rows):
        for c in range(columns):
            found[i, c] = numpy_exhaustive_block(grey1, grey2, c * block, r * block, block, range_)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("images", nargs="*", default=[str(DATA / "flower_720p_1.png"),
                                                      str(DATA / "flower_720p_2.png")])
    parser.add_argument("--rows", type=int, default=3,
                        help="block rows the NumPy search times (scaled to the frame)")
    parser.add_argument("--full", action="store_true", help="the NumPy search on every block")
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    if len(args.images) != 2:
        parser.error("give two images")
    rgb1, rgb2 = (quenby.read_image(path) for path in args.images)
    grey1, grey2 = (quenby._quenby.intensity(image) for image in (rgb1, rgb2))
    height, width = grey1.shape
    print(f"pair: {args.images[0]}, {width} x {height}; {BLOCK} x {BLOCK}, +-{RANGE}")

    medians = interleaved_medians({
        "engine job (C++)": lambda: quenby._quenby.engine_job_seconds(
            grey1, grey2, BLOCK, RANGE, 1)[0],
        "motion_field, intensity": lambda: seconds_of(
            lambda: quenby.motion_field(grey1, grey2, block=BLOCK, range=RANGE)),
        "motion_field, RGB": lambda: seconds_of(
            lambda: quenby.motion_field(rgb1, rgb2, block=BLOCK, range=RANGE)),
    }, args.rounds)
    job = medians["engine job (C++)"]
    for name, value in medians.items():
        print(f"{name:26s} {value * 1e3:8.2f} ms  {100 * (value / job - 1):+6.1f} % over the job")

    field = quenby.motion_field(grey1, grey2, block=BLOCK, range=RANGE)
    all_rows = height // BLOCK
    rows = list(range(all_rows)) if args.full else \
        list(np.linspace(0, all_rows - 1, min(args.rows, all_rows)).round().astype(int))
    start = time.perf_counter()
    found = numpy_exhaustive_rows(grey1, grey2, rows, BLOCK, RANGE)
    sampled = time.perf_counter() - start
    numpy_seconds = sampled * all_rows / len(rows)
    equal = np.array_equal(found[..., 0], field.dx[rows]) and \
        np.array_equal(found[..., 1], field.dy[rows])
    scaled = "" if args.full else f" (scaled from {len(rows)} of {all_rows} block rows)"
    print(f"{'NumPy exhaustive search':26s} {numpy_seconds:8.2f} s{scaled}; "
          f"vectors equal quenby's: {'yes' if equal else 'NO'}")
    print(f"motion_field on intensity is {numpy_seconds / medians['motion_field, intensity']:.0f} "
          "times as fast as the NumPy search")
    return 0 if equal else 1


if __name__ == "__main__":
    sys.exit(main())
