"""Searches run without the GIL: two threads run two jobs at once, and
both results are those of the same jobs run one after the other."""

import sys
import threading

import numpy as np
import pytest

import quenby
from conftest import textured_frames

JOBS = [
    dict(frames=textured_frames(2, 240, 320, step=(2, -3), seed=1), block=8, range=16),
    dict(frames=textured_frames(2, 240, 320, step=(-1, 1), seed=2, rgb=True), block=16, range=8),
    dict(frames=textured_frames(2, 240, 320, step=(5, -6), seed=4), block=8, range=8,
         method="epzs"),
]


def run_job(job):
    field = quenby.motion_field(*job["frames"], block=job["block"], range=job["range"],
                                method=job.get("method", "exact"))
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


SEARCHES = {
    "exact": lambda frames: quenby.motion_field(*frames, block=4, range=24),
    "heuristic": lambda frames: quenby.motion_field(*frames, block=8, range=16, method="esa"),
    "compare": lambda frames: quenby.compare(frames[0][:240], frames[1][:240], block=8,
                                             range=12),
}


@pytest.mark.parametrize("name", SEARCHES)
def test_python_runs_while_a_search_does(name):
    frames = textured_frames(2, 480, 640, step=(1, 1), seed=3)
    started = threading.Event()

    def search():
        started.set()
        SEARCHES[name](frames)

    # With a switch interval longer than any search, a thread that holds the
    # GIL is never made to hand it over: this one could only spin while the
    # search thread lives if the search released it, whatever the machine's
    # speed or load. It stops spinning on its own and hands the GIL over in
    # join(), so the search thread does not wait out the interval to end.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(30.0)
    try:
        thread = threading.Thread(target=search)
        thread.start()
        started.wait()
        loops = 0
        while thread.is_alive() and loops < 1000:
            loops += 1
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert loops == 1000
