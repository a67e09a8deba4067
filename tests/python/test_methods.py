"""The heuristics through method= and compare(): the same names, fields and
tables as quenby-batch's --method and --compare."""

import csv
import json
import math
import os
import subprocess

import numpy as np
import pytest

import quenby
from conftest import textured_frames, write_y4m

HEURISTICS = quenby.search_methods()[1:]
TABLE_COLUMNS = ["method", "mean_sad", "sad_excess_percent", "psnr_db", "psnr_loss_db",
                 "vectors_exact_percent", "sads_exact_percent", "checks_per_block", "duration_s"]


def write_ppm(path, image):
    """A binary PPM file of an H x W x 3 image, which quenby-batch decodes as it is."""
    height, width = image.shape[:2]
    with open(path, "wb") as file:
        file.write(f"P6\n{width} {height}\n255\n".encode())
        file.write(np.ascontiguousarray(image).tobytes())
    return str(path)


def synthetic_pair(tmp_path, seed=5, step=(3, -5)):
    """Two RGB frames with known motion, as arrays and as PPM files."""
    frames = textured_frames(2, 64, 96, step=step, seed=seed, rgb=True)
    paths = [write_ppm(tmp_path / f"frame{k}.ppm", frame) for k, frame in enumerate(frames)]
    return frames, paths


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
    assert json.dumps(summary).count(f'"{method}"') >= 1
    assert field.psnr == pytest.approx(summary["psnr_db"], abs=0.0)
    # export_pair with the method writes the batch tool's field, byte for byte.
    exported = tmp_path / "exported"
    quenby.export_pair(exported, *frames, names=paths, block=block, range=range_,
                       direction=direction, smooth=smooth, method=method)
    assert (exported / "field.csv").read_bytes() == (out / "field.csv").read_bytes()


@pytest.mark.parametrize("method", ["tss", "epzs", "umh"])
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


def clip_frames(count=5):
    """Frames whose motion is too large for a search started at (0, 0) to
    find everywhere: a method predicting from earlier pairs then differs."""
    return textured_frames(count, 64, 96, step=(5, -6), seed=21, rgb=True)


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


def read_compare_csv(path):
    with open(path, newline="") as file:
        return list(csv.DictReader(file))


def assert_table_equals_rows(table, rows):
    """A per-pair table against compare.csv's rows, to the digits the file keeps."""
    assert list(table) == ["pair"] + TABLE_COLUMNS
    assert list(table["pair"]) == [int(row["pair"]) for row in rows]
    assert list(table["method"]) == [row["method"] for row in rows]
    for name in TABLE_COLUMNS[1:-1]:
        written = np.array([float(row[name]) if row[name] else math.nan for row in rows])
        np.testing.assert_allclose(table[name], written, rtol=0, atol=6e-3, equal_nan=True,
                                   err_msg=name)


def test_compare_on_a_pair_is_the_batch_table(tmp_path, batch):
    frames, paths = synthetic_pair(tmp_path, seed=3, step=(4, 7))
    out = tmp_path / "batch"
    batch(*paths, "-b", 8, "-r", 8, "--compare", "--out", out)
    table = quenby.compare(*frames, block=8, range=8)
    assert list(table) == TABLE_COLUMNS
    assert list(table["method"]) == quenby.search_methods()
    assert all(isinstance(v, np.ndarray) and len(v) == len(HEURISTICS) + 1 for v in table.values())
    per_pair = quenby.compare(*frames, block=8, range=8, per_pair=True)
    assert_table_equals_rows(per_pair, read_compare_csv(out / "compare.csv"))
    # One pair: its rows are the means.
    for name in TABLE_COLUMNS[1:-1]:
        np.testing.assert_array_equal(table[name], per_pair[name])
    exact = list(table["method"]).index("exact")
    assert table["sad_excess_percent"][exact] == 0 and table["psnr_loss_db"][exact] == 0
    assert table["vectors_exact_percent"][exact] == 100
    assert math.isnan(table["checks_per_block"][exact])
    heuristics = np.arange(len(table["method"])) != exact
    assert (table["checks_per_block"][heuristics] > 0).all()
    assert (table["sad_excess_percent"] >= 0).all() and (table["duration_s"] > 0).all()
    # What a heuristic loses shows: the motion is beyond a plain three-step's reach somewhere.
    assert (table["sad_excess_percent"][heuristics] > 0).any()


def test_compare_on_a_clip_gives_the_means_and_the_rows(tmp_path, batch):
    path = write_y4m(tmp_path / "clip.y4m", clip_frames(4))
    out = tmp_path / "batch"
    printed = batch(path, "-b", 8, "-r", 8, "--compare", "--format", "json", "--out", out)
    rows = read_compare_csv(out / "compare.csv")
    per_pair = quenby.compare(path, block=8, range=8, per_pair=True)
    assert_table_equals_rows(per_pair, rows)
    means = quenby.compare(path, block=8, range=8)
    batch_means = json.loads(printed)["methods"]
    assert list(means["method"]) == [m["method"] for m in batch_means]
    for name in ("mean_sad", "sad_excess_percent", "vectors_exact_percent", "sads_exact_percent"):
        np.testing.assert_allclose(means[name], [m[name] for m in batch_means], rtol=1e-9,
                                   err_msg=name)
        for i, method in enumerate(means["method"]):
            assert means[name][i] == pytest.approx(
                per_pair[name][per_pair["method"] == method].mean(), rel=1e-12)
    # The same frames as arrays, and a choice of frames by number.
    frames = list(quenby.read_clip(path))
    from_arrays = quenby.compare(frames, block=8, range=8, per_pair=True)
    np.testing.assert_array_equal(from_arrays["mean_sad"], per_pair["mean_sad"])
    # Pair 1 taken alone starts afresh: epzs has no pair before it.
    picked = quenby.compare(path, block=8, range=8, frames=slice(1, 3), per_pair=True)
    assert set(picked["pair"]) == {1}
    alone = quenby.compare(frames[1], frames[2], block=8, range=8)
    np.testing.assert_array_equal(picked["mean_sad"], alone["mean_sad"])
    carried = per_pair["mean_sad"][per_pair["pair"] == 1]
    assert (carried != alone["mean_sad"])[list(alone["method"]).index("epzs")]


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


# (arguments of compare, keywords, exception, words of the message)
COMPARE_CASES = {
    "one frame": (([np.zeros((32, 48), np.uint8)],), {}, ValueError, "at least two frames"),
    "sizes": ((np.zeros((32, 48), np.uint8), np.zeros((32, 40), np.uint8)), {}, ValueError,
              "images of different sizes"),
    "sequence sizes": (([np.zeros((32, 48), np.uint8), np.zeros((32, 40), np.uint8)],), {},
                       ValueError, "pair 0: images of different sizes"),
    "block": ((np.zeros((32, 48), np.uint8),) * 2, dict(block=6), ValueError,
              "the block size must be a power of two"),
    "range type": ((np.zeros((32, 48), np.uint8),) * 2, dict(range="8"), TypeError,
                   "range must be an integer"),
    "list image": ((np.zeros((32, 48), np.uint8).tolist(), np.zeros((32, 48), np.uint8)), {},
                   TypeError, "image1 must be a NumPy array"),
    "path and image": (("clip.y4m", np.zeros((32, 48), np.uint8)), {}, TypeError,
                       "two images, or a clip path alone"),
    "missing clip": (("no/such/clip.y4m",), {}, FileNotFoundError, "no/such/clip.y4m"),
    "size with arrays": (([np.zeros((32, 48), np.uint8)] * 2,), dict(size=(48, 32)), TypeError,
                         "go with a clip path"),
}


@pytest.mark.parametrize("case", COMPARE_CASES, ids=list(COMPARE_CASES))
def test_bad_compare_input(case):
    args, keywords, error, words = COMPARE_CASES[case]
    with pytest.raises(error) as raised:
        quenby.compare(*args, **keywords)
    assert words in str(raised.value)

