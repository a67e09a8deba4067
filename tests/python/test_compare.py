"""compare(): quenby-batch --compare's table as a dict of NumPy arrays, for
a pair, a clip or a sequence of frames."""

import csv
import json
import math

import numpy as np
import pytest

import quenby
from conftest import clip_frames, synthetic_pair, write_y4m

TABLE_COLUMNS = ["method", "mean_sad", "sad_excess_percent", "psnr_db", "psnr_loss_db",
                 "vectors_exact_percent", "sads_exact_percent", "checks_per_block", "duration_s"]
HEURISTICS = quenby.search_methods()[1:]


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
    # One pair: its rows are the means (the excess, of the means, to rounding).
    for name in TABLE_COLUMNS[1:-1]:
        if name == "sad_excess_percent":
            np.testing.assert_allclose(table[name], per_pair[name], rtol=1e-12, atol=1e-12)
        else:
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
    for name in ("mean_sad", "vectors_exact_percent", "sads_exact_percent"):
        for i, method in enumerate(means["method"]):
            assert means[name][i] == pytest.approx(
                per_pair[name][per_pair["method"] == method].mean(), rel=1e-12)
    # Over a clip the excess is that of the mean SADs the table shows, not a
    # mean of the pairs' ratios.
    exact_mean = means["mean_sad"][list(means["method"]).index("exact")]
    for i, method in enumerate(means["method"]):
        expected = 100.0 * (means["mean_sad"][i] - exact_mean) / exact_mean
        assert means["sad_excess_percent"][i] == pytest.approx(expected, rel=1e-12, abs=1e-12)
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

