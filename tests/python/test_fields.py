"""Fields, predictions and PSNRs equal quenby-batch's, and the exact search
equals the exhaustive one."""

import json
import math

import numpy as np
import pytest

import quenby
from conftest import textured_frames

# block, range, direction, threshold, smooth
BATCH_CASES = [
    (8, 8, 2, 0.0, False),
    (16, 16, 1, 0.0, False),
    (4, 7, 2, 20.0, True),
]


@pytest.mark.parametrize("block,range_,direction,threshold,smooth", BATCH_CASES)
def test_real_pairs_equal_quenby_batch(real_pair, batch, tmp_path, block, range_, direction,
                                       threshold, smooth):
    args = [*real_pair, "-b", block, "-r", range_, "--direction", direction,
            "--threshold", threshold, "--out", tmp_path]
    batch(*args, *(["--smooth"] if smooth else []))
    image1, image2 = (quenby.read_image(path) for path in real_pair)
    field = quenby.motion_field(image1, image2, block=block, range=range_, direction=direction,
                                threshold=threshold, smooth=smooth)

    rows = np.loadtxt(tmp_path / "field.csv", delimiter=",", skiprows=1, dtype=np.int64, ndmin=2)
    assert rows.shape[0] == field.dx.size
    for column, values in zip(range(1, 6), (field.x, field.y, field.dx, field.dy, field.sad)):
        np.testing.assert_array_equal(rows[:, column], values.ravel())
    summary = json.loads((tmp_path / "summary.json").read_text())
    assert field.psnr == pytest.approx(summary["psnr_db"], abs=0.0)
    np.testing.assert_array_equal(field.prediction, quenby.read_image(tmp_path / "prediction.png"))
    np.testing.assert_array_equal(field.error, quenby.read_image(tmp_path / "error.png"))


def test_known_motion_is_found_with_corners_and_sads():
    frame1, frame2 = textured_frames(2, 48, 64, step=(3, -2))
    field = quenby.motion_field(frame1, frame2, block=8, range=4)
    assert field.dx.shape == (6, 8) and field.dx.dtype == np.int32
    np.testing.assert_array_equal(field.x, np.tile(np.arange(0, 64, 8), (6, 1)))
    np.testing.assert_array_equal(field.y, np.tile(np.arange(0, 48, 8)[:, None], (1, 8)))
    # Every block whose match lies inside the image moved by (2, -3) and matches exactly.
    inside = (field.x + 2 <= 56) & (field.y - 3 >= 0)
    assert inside.sum() > 30
    assert (field.dx[inside] == 2).all() and (field.dy[inside] == -3).all()
    assert (field.sad[inside] == 0).all()


def test_prediction_error_and_psnr_of_an_intensity_pair():
    frame1, frame2 = textured_frames(2, 40, 56, step=(1, 1))
    field = quenby.motion_field(frame1, frame2, block=8, range=2)
    prediction = np.zeros_like(frame2)
    for r, c in np.ndindex(field.shape):
        x, y, dx, dy = field.x[r, c], field.y[r, c], field.dx[r, c], field.dy[r, c]
        prediction[y:y + 8, x:x + 8] = frame1[y + dy:y + dy + 8, x + dx:x + dx + 8]
    np.testing.assert_array_equal(field.prediction, prediction)
    np.testing.assert_array_equal(field.error, (frame2.astype(np.int16) - prediction + 128) % 256)
    mse = np.mean((frame2.astype(np.float64) - prediction) ** 2)
    assert field.psnr == pytest.approx(10 * math.log10(255 ** 2 / mse), rel=1e-5)
    assert quenby.psnr(frame2, field.prediction) == pytest.approx(field.psnr, rel=1e-6)
    assert quenby.psnr(frame2, frame2) == math.inf


@pytest.mark.parametrize("block,range_,direction", [(8, 5, 2), (4, 3, 1), (16, 9, 2)])
def test_verify_agrees_with_the_exhaustive_search_and_sees_a_wrong_vector(block, range_,
                                                                           direction):
    frame1, frame2 = textured_frames(2, 64, 80, step=(2, -1), seed=block)
    field = quenby.motion_field(frame1, frame2, block=block, range=range_, direction=direction)
    result = quenby.verify(frame1, frame2, field)
    assert result and result.differing_blocks == 0
    np.testing.assert_array_equal(result.expected, field.vectors())

    field.dx[1, 2] += 1
    wrong = quenby.verify(frame1, frame2, field)
    assert not wrong and wrong.differing_blocks == 1 and wrong.mask[1, 2]
