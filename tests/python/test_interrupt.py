"""Ctrl+C during a search: the search stops between rows of blocks,
KeyboardInterrupt is raised, and nothing is written."""
import os
import signal
import threading
import time

import numpy as np
import pytest

import quenby

# 2 x 2 blocks, +/- 128 on 720p noise: a search of a few seconds.
BLOCK, RANGE = 2, 128


def large_pair():
    rng = np.random.default_rng(3)
    a = rng.integers(0, 256, (720, 1280), dtype=np.uint8)
    return a, np.roll(a, (5, -7), axis=(0, 1))


def interrupted_after(seconds, call):
    """Runs ``call`` with SIGINT sent to this process after ``seconds``;
    returns the seconds from the signal to KeyboardInterrupt."""
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(seconds, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.join()
    return time.monotonic() - sent[0]


CALLS = {
    "motion_field": lambda a, b, out: quenby.motion_field(a, b, block=BLOCK, range=RANGE),
    "export_pair": lambda a, b, out: quenby.export_pair(out, a, b, block=BLOCK, range=RANGE),
}


@pytest.mark.parametrize("name", CALLS)
def test_ctrl_c_stops_the_search_and_writes_nothing(name, tmp_path):
    a, b = large_pair()
    out = tmp_path / "out"
    waited = interrupted_after(0.2, lambda: CALLS[name](a, b, out))
    assert not out.exists()
    # A fifth of the rows takes longer than the search took to stop.
    started = time.monotonic()
    quenby.motion_field(a[:144], b[:144], block=BLOCK, range=RANGE)
    assert waited < time.monotonic() - started
    # The module answers as before.
    assert quenby.motion_field(a[:64, :64], b[:64, :64], block=8, range=4).dx.shape == (8, 8)
