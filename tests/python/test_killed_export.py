"""An export killed at any moment leaves its pair folder whole or absent,
as a sequence of quenby-batch leaves its pair folders."""
import os
import random
import signal
import subprocess
import sys
import time

import pytest

import quenby
from conftest import textured_frames

EXPORTING = r"""
import sys
import numpy as np
import quenby
from conftest import textured_frames
a, b = textured_frames(2, 272, 480, rgb=True)
for k in range(10000):
    quenby.export_pair(f"{sys.argv[1]}/pair_{k:06d}", a, b, block=4)
"""

FILES = sorted(["prediction.png", "error.png", "vectors.png", "vectors_plain.png", "sad.png",
                "work.png", "field.csv", "summary.json"])


def start_exporting(out):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(__file__), env.get("PYTHONPATH", "")])
    return subprocess.Popen([sys.executable, "-c", EXPORTING, str(out)], env=env)


def wait_for_first_pair(out, process):
    deadline = time.monotonic() + 20
    while not (out / "pair_000000").exists():
        assert process.poll() is None, "the exporting process ended early"
        assert time.monotonic() < deadline, "no pair was exported"
        time.sleep(0.005)


@pytest.mark.parametrize("trial", range(5))
def test_a_killed_export_leaves_every_pair_folder_whole_or_absent(tmp_path, trial):
    out = tmp_path / "out"
    out.mkdir()
    process = start_exporting(out)
    wait_for_first_pair(out, process)
    time.sleep(random.Random(trial).uniform(0.0, 0.08))
    process.send_signal(signal.SIGKILL if trial % 2 == 0 else signal.SIGTERM)
    process.wait()
    pairs = [entry for entry in out.iterdir() if not entry.name.startswith(".")]
    assert pairs
    for pair in pairs:
        assert sorted(file.name for file in pair.iterdir()) == FILES, pair.name
    # The next export clears what the killed one left beside its folders.
    a, b = textured_frames(2, 32, 48)
    quenby.export_pair(out / "pair_999999", a, b)
    assert [entry.name for entry in out.iterdir() if entry.name.startswith(".")] == []
