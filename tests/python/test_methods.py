"""The heuristics through method=: the same names and fields as
quenby-batch's --method, along a clip too."""

import json
import os
import subprocess

import numpy as np
import pytest

import quenby
from conftest import clip_frames, synthetic_pair, textured_frames, write_y4m

HEURISTICS = quenby.search_methods()[1:]


def field_rows(path):
    """(x, y, dx, dy, sad) columns of a field.csv."""
    rows = np.loadtxt(path, delimiter=",", skiprows=1, dtype=np.int64, ndmin=2)
    return rows[:, 1:6]


def assert_field_equals_csv(field, path):
    expected = field_rows(path)
    assert expected.shape[0] == field.dx.size
    for column, values in enumerate((field.x, field.y, field.dx, field.dy, field.sad)):
        np.testing.assert_array_equal(values.ravel(), expected[:, column])


def test_the_names_are_those_of_the_batch_tool(tmp_path):
    _, paths = synthetic_pair(tmp_path)
    program = os.environ.get("QUENBY_BATCH")
    if not program or not os.path.exists(program):
        pytest.skip("quenby-batch not given (QUENBY_BATCH)")
    done = subprocess.run([program, *paths, "--method", "nosuch"], capture_output=True, text=True)
    assert done.returncode == 2
    listed = done.stderr.split("--method takes one of ", 1)[1].split(", not")[0]
    assert quenby.search_methods() == listed.split(", ")
    assert quenby.search_methods()[0] == "exact" and len(HEURISTICS) >= 10
    # Every name the batch tool takes runs here too.
    frames = textured_frames(2, 32, 48, step=(1, 2))
    for name in quenby.search_methods():
        assert quenby.motion_field(*frames, method=name).method == name


# method, block, range, direction, smooth
SYNTHETIC_CASES = [
    ("tss", 8, 7, 2, False),
    ("ntss", 16, 16, 1, False),
    ("hexbs", 8, 4, 2, True),
    ("epzs", 8, 7, 2, False),
    ("umh", 16, 7, 1, False),
    ("arps", 4, 6, 2, False),
    ("se3ss", 8, 7, 1, False),
    ("esa", 8, 5, 2, False),
]


@pytest.mark.parametrize("method,block,range_,direction,smooth", SYNTHETIC_CASES)
def test_a_heuristic_field_equals_the_batch_tools(tmp_path, batch, method, block, range_,
                                                   direction, smooth):
    frames, paths = synthetic_pair(tmp_path, seed=block + range_)
    out = tmp_path / "batch"
    batch(*paths, "-b", block, "-r", range_, "--direction", direction, "--method", method,
          "--out", out, *(["--smooth"] if smooth else []))
    field = quenby.motion_field(*frames, block=block, range=range_, direction=direction,
                                smooth=smooth, method=method)
    assert_field_equals_csv(field, out / "field.csv")
    summary = json.loads((out / "summary.json").read_text())
    assert summary["parameters"]["method"] == method
    assert field.psnr == pytest.approx(summary["psnr_db"], abs=0.0)
    # export_pair with the method writes the batch tool's files, byte for byte.
    exported = tmp_path / "exported"
    written = quenby.export_pair(exported, *frames, names=paths, block=block, range=range_,
                                 direction=direction, smooth=smooth, method=method)
    assert written["parameters"] == summary["parameters"]
    for name in ("field.csv", "prediction.png", "error.png", "vectors.png"):
        assert (exported / name).read_bytes() == (out / name).read_bytes(), name


@pytest.mark.parametrize("method", ["epzs", "umh"])
def test_real_pair_fields_equal_the_batch_tools(real_pair, batch, tmp_path, method):
    batch(*real_pair, "-b", 16, "-r", 16, "--method", method, "--out", tmp_path)
    images = [quenby.read_image(path) for path in real_pair]
    field = quenby.motion_field(*images, block=16, range=16, method=method)
    assert_field_equals_csv(field, tmp_path / "field.csv")
    # A heuristic on real motion misses somewhere, and never beats the exact SAD.
    exact = quenby.motion_field(*images, block=16, range=16)
    assert (field.sad >= exact.sad).all()
    assert (field.sad > exact.sad).any()


def test_heuristics_find_a_pure_translation_and_never_beat_the_exact_sad():
    frames = textured_frames(2, 64, 80, step=(2, -1), seed=11)
    exact = quenby.motion_field(*frames, block=8, range=4)
    inside = exact.sad == 0
    assert inside.sum() > 40
    for method in HEURISTICS:
        field = quenby.motion_field(*frames, block=8, range=4, method=method)
        assert (field.sad >= exact.sad).all(), method
        if method in ("esa",):
            np.testing.assert_array_equal(field.sad, exact.sad)


@pytest.mark.parametrize("method", ["epzs", "umh", "tss"])
def test_a_clip_carries_predictors_as_the_batch_tool_does(tmp_path, batch, method):
    path = write_y4m(tmp_path / "clip.y4m", clip_frames())
    out = tmp_path / "batch"
    batch(path, "-b", 8, "-r", 8, "--method", method, "--out", out)
    frames = list(quenby.read_clip(path))
    vectors = quenby.block_motion(frames, block=8, range=8, method=method)
    assert vectors.shape[0] == len(frames) - 1
    for k in range(len(frames) - 1):
        expected = field_rows(out / f"pair_{k:06d}" / "field.csv")
        np.testing.assert_array_equal(vectors[k, ..., 1].ravel(), expected[:, 2])
        np.testing.assert_array_equal(vectors[k, ..., 0].ravel(), expected[:, 3])


def test_epzs_predicts_from_the_pairs_before():
    frames = clip_frames()
    carried = quenby.block_motion(frames, block=8, range=8, method="epzs")
    alone = np.stack([quenby.motion_field(frames[k], frames[k + 1], block=8, range=8,
                                          method="epzs").vectors()
                      for k in range(len(frames) - 1)])
    # The first pair has nothing before it; later ones do.
    np.testing.assert_array_equal(carried[0], alone[0])
    assert any((carried[k] != alone[k]).any() for k in range(1, len(frames) - 1))


UNKNOWN = "unknown method 'three-step': the methods are " + ", ".join(
    repr(name) for name in quenby.search_methods())


def test_an_unknown_method_lists_the_names(tmp_path):
    frames = textured_frames(2, 32, 48)
    for call in (lambda: quenby.motion_field(*frames, method="three-step"),
                 lambda: quenby.block_motion(frames, method="three-step"),
                 lambda: quenby.export_pair(tmp_path / "out", *frames, method="three-step"),
                 lambda: quenby._quenby.field(*frames, 8, 8, 2, 0.0, False, "three-step")):
        with pytest.raises(ValueError) as raised:
            call()
        message = str(raised.value)
        assert all(f"'{name}'" in message for name in quenby.search_methods()), message
    with pytest.raises(ValueError) as raised:
        quenby.motion_field(*frames, method="three-step")
    assert str(raised.value) == UNKNOWN
    assert not (tmp_path / "out").exists()
