"""Searches run without the GIL: two threads run two jobs at once, and
both results are those of the same jobs run one after the other."""

import threading
import time

import numpy as np

import quenby
from conftest import textured_frames

JOBS = [
    dict(frames=textured_frames(2, 240, 320, step=(2, -3), seed=1), block=8, range=16),
    dict(frames=textured_frames(2, 240, 320, step=(-1, 1), seed=2, rgb=True), block=16, range=8),
]


def run_job(job):
    field = quenby.motion_field(*job["frames"], block=job["block"], range=job["range"])
    return field.dx, field.dy, field.sad, field.psnr


def test_two_threads_at_once_are_both_right():
    expected = [run_job(job) for job in JOBS]
    for _ in range(3):
        results = [None] * len(JOBS)
        barrier = threading.Barrier(len(JOBS))

        def work(i):
            barrier.wait()
            results[i] = [run_job(JOBS[i]) for _ in range(3)]

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(JOBS))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for i, runs in enumerate(results):
            for dx, dy, sad, psnr in runs:
                np.testing.assert_array_equal(dx, expected[i][0])
                np.testing.assert_array_equal(dy, expected[i][1])
                np.testing.assert_array_equal(sad, expected[i][2])
                assert psnr == expected[i][3]


def test_python_runs_while_a_search_does():
    frames = textured_frames(2, 480, 640, step=(1, 1), seed=3)
    started = threading.Event()
    seconds = []

    def search():
        started.set()
        start = time.perf_counter()
        quenby.motion_field(*frames, block=4, range=24)
        seconds.append(time.perf_counter() - start)

    thread = threading.Thread(target=search)
    thread.start()
    started.wait()
    loops = 0
    while thread.is_alive():
        loops += 1
    thread.join()
    # Holding the GIL, the search would leave this thread a few switch
    # intervals at most; released, it spins the whole time.
    assert seconds[0] > 0.05
    assert loops > 20000 * seconds[0]
