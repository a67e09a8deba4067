#!/usr/bin/env python3
"""Motion fields of every consecutive frame pair of many clips, on a Dask cluster.

For each clip, OUT/<clip name>/ receives what ``quenby-batch CLIP --out
OUT/<clip name>`` writes: pair_NNNNNN/ (prediction.png, error.png,
vectors.png, vectors_plain.png, sad.png, work.png, field.csv, summary.json)
per pair and sequence.csv, the same bytes but for the durations. Each task
decodes a run of consecutive frames once and runs its pairs; a task per
clip then writes sequence.csv. A pair folder appears whole; one that a
killed worker of an older Quenby left without all of its files is named on
standard error and done again.

    python3 dask_clips.py --out results -b 16 -r 32 a.y4m b.mp4            # a local cluster
    python3 dask_clips.py --scheduler tcp://head:8786 --out results *.y4m  # an existing one

The workers need ``import quenby`` (PYTHONPATH or the installed module)
and the clips and OUT at the same paths as here (a shared file system).
"""

import argparse
import os
import shutil
import sys

from dask.distributed import Client, LocalCluster

import quenby

# Pairs per task: long enough that decoding up to the first frame of a run
# is a small part of it, short enough to spread a clip over the workers.
PAIRS_PER_TASK = 32


def clip_folder(out, clip):
    """OUT/<clip's file name without its extension>."""
    return os.path.join(out, os.path.splitext(os.path.basename(clip))[0])


def pair_folder_name(k):
    """quenby-batch's folder of pair k."""
    return f"pair_{k:06d}"


def frame_count(clip, size=None):
    """Frames in the clip (decodes it once, on the calling machine)."""
    return quenby.read_clip(clip, size=size).frame_count


RESULT_FILES = ("prediction.png", "error.png", "vectors.png", "vectors_plain.png", "sad.png",
                "work.png", "field.csv", "summary.json")


def clear_unfinished(folder):
    """Removes a pair folder that lacks any of its files, saying so: a killed
    worker left it, and its pair is done again."""
    if not os.path.isdir(folder):
        return
    if all(os.path.isfile(os.path.join(folder, name)) for name in RESULT_FILES):
        return
    print(f"{folder}: left unfinished by a killed worker; its pair is done again",
          file=sys.stderr)
    shutil.rmtree(folder)


def run_pairs(clip, first, last, out, parameters, size=None):
    """Pairs first .. last - 1 of the clip (frames first .. last): writes each
    pair's files and returns its (k, duration_s, psnr_db) row."""
    frames = iter(quenby.read_clip(clip, size=size, frames=range(first, last + 1)))
    previous = next(frames)
    rows = []
    for k, frame in zip(range(first, last), frames):
        folder = os.path.join(clip_folder(out, clip), pair_folder_name(k))
        clear_unfinished(folder)
        summary = quenby.export_pair(
            folder, previous, frame,
            names=(quenby.clip_frame_name(clip, k), quenby.clip_frame_name(clip, k + 1)),
            **parameters)
        rows.append((k, summary["duration_s"], summary["psnr_db"]))
        previous = frame
    return rows


def sequence_csv(rows):
    """sequence.csv as quenby-batch writes it (numbers as C++ streams print them)."""
    lines = ["pair,duration_s,psnr_db\n"]
    for k, seconds, psnr in sorted(rows):
        lines.append(f"{k},{seconds:g},{'inf' if psnr is None else format(psnr, 'g')}\n")
    return "".join(lines)


def write_sequence_csv(folder, *row_lists):
    """Joins the rows of a clip's tasks into its sequence.csv, written whole or not at all."""
    rows = [row for row_list in row_lists for row in row_list]
    path = os.path.join(folder, "sequence.csv")
    partial = os.path.join(folder, f".sequence.csv.partial-{os.getpid()}")
    with open(partial, "w", encoding="utf-8") as file:
        file.write(sequence_csv(rows))
    os.replace(partial, path)
    return path


def submit_clips(client, clips, out, parameters, size=None, pairs_per_task=PAIRS_PER_TASK):
    """Submits every clip's pairs; returns the futures of the clips' sequence.csv paths."""
    futures = []
    for clip in clips:
        count = frame_count(clip, size)
        if count < 2:
            raise ValueError(f"{clip} has {count} frame(s): a sequence needs at least two")
        runs = [client.submit(run_pairs, clip, first, min(first + pairs_per_task, count - 1),
                              out, parameters, size, pure=False)
                for first in range(0, count - 1, pairs_per_task)]
        futures.append(client.submit(write_sequence_csv, clip_folder(out, clip), *runs,
                                     pure=False))
    return futures


def run(client, clips, out, parameters, size=None, pairs_per_task=PAIRS_PER_TASK):
    """Computes every clip on the client's cluster; returns the sequence.csv paths."""
    return client.gather(submit_clips(client, clips, out, parameters, size, pairs_per_task))


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("clips", nargs="+", help="clips (.y4m, .mp4, .mkv, raw .yuv with --size)")
    parser.add_argument("--out", required=True, help="folder of the results, one per clip")
    parser.add_argument("--scheduler", help="address of a running scheduler (tcp://host:8786); "
                        "without it a local cluster starts")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of a local cluster")
    parser.add_argument("-b", "--block", type=int, default=8)
    parser.add_argument("-r", "--range", type=int, default=8)
    parser.add_argument("--direction", type=int, default=2)
    parser.add_argument("--threshold", type=float, default=0.0)
    parser.add_argument("--smooth", action="store_true")
    parser.add_argument("--size", help="WxH of raw .yuv clips")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_arguments(sys.argv[1:] if argv is None else argv)
    parameters = dict(block=args.block, range=args.range, direction=args.direction,
                      threshold=args.threshold, smooth=args.smooth)
    size = tuple(int(v) for v in args.size.lower().split("x")) if args.size else None
    if args.scheduler:
        with Client(args.scheduler) as client:
            paths = run(client, args.clips, args.out, parameters, size)
    else:
        with LocalCluster(n_workers=args.workers, threads_per_worker=1,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            paths = run(client, args.clips, args.out, parameters, size)
    for path in paths:
        print(path)


if __name__ == "__main__":
    main()
