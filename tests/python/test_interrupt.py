"""Ctrl+C during a search: the search stops between rows of blocks,
KeyboardInterrupt is raised, and nothing is written."""
import os
import signal
import threading
import time

import numpy as np
import pytest

import quenby


def large_pair():
    """A pair whose exact search at 4 x 4 blocks, +/- 96, takes long enough
    to be interrupted in the middle."""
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
        timer.cancel()
    return time.monotonic() - sent[0]


CALLS = {
    "motion_field": lambda a, b, out: quenby.motion_field(a, b, block=4, range=96),
    "export_pair": lambda a, b, out: quenby.export_pair(out, a, b, block=4, range=96),
}


@pytest.mark.parametrize("name", CALLS)
def test_ctrl_c_stops_the_search_and_writes_nothing(name, tmp_path):
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    a, b = large_pair()
    out = tmp_path / "out"
    started = time.monotonic()
    waited = interrupted_after(0.3, lambda: CALLS[name](a, b, out))
    # The search would have gone on for far longer than the wait for it to stop.
    full = time.monotonic()
    quenby.motion_field(a[:360], b[:360], block=4, range=96)
    half_run = time.monotonic() - full
    assert waited < half_run, (waited, half_run, time.monotonic() - started)
    assert not out.exists()
    # The module answers as before.
    assert quenby.motion_field(a[:64, :64], b[:64, :64], block=8, range=4).dx.shape == (8, 8)
