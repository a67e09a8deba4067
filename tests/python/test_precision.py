"""precision= and cost= on the field functions, vectors as float pixels
between pixels, the true motion read from .flo files the tests write, and
the endpoint error against it."""

import json
import math
import struct

import numpy as np
import pytest

import quenby
from conftest import write_ppm


def smooth_scene(height, width, u=0.0, v=0.0, rgb=False):
    """A smooth scene with its content moved by (u, v) pixels; in colour, each
    channel a different one."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    sx, sy = x - u, y - v
    channels = []
    for phase in ((0.3, 23.0), (1.1, 29.0), (2.0, 17.0))[:3 if rgb else 1]:
        wave = np.sin(2 * np.pi * sx / phase[1] + phase[0]) * np.cos(2 * np.pi * sy / 19)
        value = 128 + 55 * wave + 40 * np.sin(2 * np.pi * (sx + 0.7 * sy) / 31)
        channels.append(np.round(value).astype(np.uint8))
    return np.stack(channels, axis=-1) if rgb else channels[0]


def write_flo(path, u, v, unknown=None):
    """A Middlebury .flo file of constant motion (u, v); `unknown` marks
    pixels (a boolean mask) whose motion is not known."""
    height, width = u.shape
    data = np.stack((u, v), axis=-1).astype("<f4")
    if unknown is not None:
        data[unknown] = 1e10
    with open(path, "wb") as file:
        file.write(b"PIEH" + struct.pack("<ii", width, height) + data.tobytes())


def constant_flow(height, width, u, v):
    return np.full((height, width), u, np.float32), np.full((height, width), v, np.float32)


@pytest.mark.parametrize("precision,steps", [("half", 2), ("quarter", 4)])
def test_fractional_motion_is_found_in_float_pixels(precision, steps):
    a = smooth_scene(96, 128)
    b = smooth_scene(96, 128, u=0.5, v=-0.5)
    field = quenby.motion_field(a, b, block=16, range=3, precision=precision)
    assert field.precision == precision
    assert field.dx.dtype == np.float64
    # Every value is a whole number of steps.
    assert np.array_equal(field.dx * steps, np.round(field.dx * steps))
    # Away from the left and bottom edges, whose match would leave the picture.
    assert np.all(field.dx[:-1, 1:] == -0.5)
    assert np.all(field.dy[:-1, 1:] == 0.5)
    assert quenby.verify(a, b, field)
    motion = quenby.block_motion([a, b], block=16, range=3, precision=precision)
    assert motion.shape == (1, 6, 8, 2) and motion.dtype == np.float64
    assert np.array_equal(motion[0], field.vectors())


def test_full_precision_fields_stay_whole_pixels():
    a = smooth_scene(64, 64)
    b = smooth_scene(64, 64, u=2, v=1)
    field = quenby.motion_field(a, b, block=16, range=4)
    assert field.precision == "full" and field.cost == "sad"
    assert field.dx.dtype == np.int32
    assert quenby.block_motion([a, b], block=16, range=4).dtype == np.int32


def test_the_prediction_interpolates_each_colour_channel():
    a = smooth_scene(64, 96, rgb=True)
    b = smooth_scene(64, 96, u=0.25, v=0.75, rgb=True)
    whole = quenby.motion_field(a, b, block=16, range=3)
    quarter = quenby.motion_field(a, b, block=16, range=3, precision="quarter")
    assert quarter.prediction.shape == a.shape
    # Every channel is closer to the picture predicted between pixels.
    for c in range(3):
        error_whole = np.abs(whole.prediction[..., c].astype(int) - b[..., c]).sum()
        error_quarter = np.abs(quarter.prediction[..., c].astype(int) - b[..., c]).sum()
        assert error_quarter < 0.7 * error_whole, c
    assert quarter.psnr > whole.psnr + 1


@pytest.mark.parametrize("cost", ["ssd", "satd"])
def test_other_costs_are_exact_and_held_by_the_field(cost):
    rng = np.random.default_rng(3)
    a = rng.integers(0, 256, (48, 64), dtype=np.uint8)
    b = np.roll(a, (1, -2), axis=(0, 1))
    field = quenby.motion_field(a, b, block=8, range=3, cost=cost, precision="half")
    assert field.cost == cost
    assert quenby.verify(a, b, field)
    heuristic = quenby.motion_field(a, b, block=8, range=3, cost=cost, method="hexbs")
    # No heuristic finds a cheaper match than the exact search under that cost.
    assert np.all(heuristic.sad >= quenby.motion_field(a, b, block=8, range=3, cost=cost).sad)


@pytest.mark.parametrize("argument,value,message", [
    ("precision", "eighth", "precision must be one of 'full', 'half', 'quarter', not 'eighth'"),
    ("cost", "mad", "cost must be one of 'sad', 'ssd', 'satd', not 'mad'"),
])
def test_bad_precision_and_cost_name_the_argument(argument, value, message):
    a = smooth_scene(32, 32)
    for call in (lambda **k: quenby.motion_field(a, a, **k),
                 lambda **k: quenby.block_motion([a, a], **k),
                 lambda **k: quenby.compare(a, a, **k)):
        with pytest.raises(ValueError, match=message):
            call(**{argument: value})
    with pytest.raises(TypeError, match=f"{argument} must be a string"):
        quenby.motion_field(a, a, **{argument: 4})


def test_satd_needs_blocks_of_four():
    a = smooth_scene(32, 32)
    with pytest.raises(ValueError, match="SATD cost needs blocks of at least 4 x 4"):
        quenby.motion_field(a, a, block=2, cost="satd")


def test_read_flow_and_endpoint_error_against_known_motion(tmp_path):
    height, width = 96, 128
    a = smooth_scene(height, width)
    unknown = np.zeros((height, width), bool)
    unknown[:, 64:80] = True  # the whole fifth column of 16 x 16 blocks
    for u, v, precision in ((3.0, -2.0, "full"), (0.25, 0.5, "quarter")):
        b = smooth_scene(height, width, u=u, v=v)
        path = tmp_path / f"motion_{precision}.flo"
        write_flo(path, *constant_flow(height, width, u, v), unknown=unknown)
        flow = quenby.read_flow(path)
        assert flow.shape == (height, width, 2) and flow.dtype == np.float32
        assert np.all(np.isnan(flow[unknown])) and np.all(flow[~unknown] == (u, v))
        for direction in (1, 2):
            field = quenby.motion_field(a, b, block=16, range=4, direction=direction,
                                        precision=precision)
            error = quenby.endpoint_error(field, flow)
            assert error.blocks.shape == field.shape
            assert np.all(np.isnan(error.blocks[:, 4]))
            # A translation gives 0 where the match is reached (not on edges).
            assert np.nanmedian(error.blocks) == 0.0, (precision, direction)
            assert error.mean == pytest.approx(np.nanmean(error.blocks))
            assert 0 < error.mean_angular_deg < 45


def test_read_flow_refuses_what_is_no_flow(tmp_path):
    path = tmp_path / "bad.flo"
    path.write_bytes(b"NOPE" + b"\0" * 8)
    with pytest.raises(OSError, match="is not a .flo file"):
        quenby.read_flow(path)
    path.write_bytes(b"PIEH" + struct.pack("<ii", 4, 4) + b"\0" * 8)
    with pytest.raises(OSError, match="ends before its 4 x 4 motion vectors"):
        quenby.read_flow(path)
    field = quenby.motion_field(smooth_scene(32, 32), smooth_scene(32, 32), block=8, range=1)
    with pytest.raises(ValueError, match="flow must be an array of shape"):
        quenby.endpoint_error(field, np.zeros((16, 16, 2), np.float32))


def test_compare_and_export_state_precision_and_cost(tmp_path):
    a = smooth_scene(64, 96, rgb=True)
    b = smooth_scene(64, 96, u=0.5, v=0.25, rgb=True)
    table = quenby.compare(a, b, block=16, range=2, precision="quarter", cost="satd")
    names = list(table["method"])
    assert names[:2] == ["exact", "exact+refine"]
    assert all(name.endswith("+refine") for name in names[1:])
    assert np.all(table["mean_satd"] >= table["mean_satd"][0])
    summary = quenby.export_pair(tmp_path / "py", a, b, block=16, range=2, precision="quarter",
                                 cost="satd")
    assert summary["parameters"]["precision"] == "quarter"
    assert summary["parameters"]["cost"] == "satd"


def test_export_pair_writes_the_same_field_as_quenby_batch(tmp_path, batch):
    a = smooth_scene(64, 96, rgb=True)
    b = smooth_scene(64, 96, u=0.5, v=0.25, rgb=True)
    paths = [str(write_ppm(tmp_path / name, image)) for name, image in (("a.ppm", a), ("b.ppm", b))]
    batch(*paths, "-b", 16, "-r", 2, "--precision", "half", "--cost", "ssd", "-o",
          tmp_path / "batch")
    quenby.export_pair(tmp_path / "py", quenby.read_image(paths[0]),
                       quenby.read_image(paths[1]), names=paths, block=16, range=2,
                       precision="half", cost="ssd")
    field_csv = (tmp_path / "py" / "field.csv").read_text()
    assert field_csv == (tmp_path / "batch" / "field.csv").read_text()
    assert field_csv.splitlines()[0] == "block,x,y,dx,dy,ssd"
    assert any("." in line.split(",")[3] for line in field_csv.splitlines()[1:])


def test_compare_measures_every_method_against_the_true_motion():
    height, width = 64, 96
    a = smooth_scene(height, width)
    b = smooth_scene(height, width, u=0.5, v=-0.25)
    flow = np.stack(constant_flow(height, width, 0.5, -0.25), axis=-1)
    table = quenby.compare(a, b, block=16, range=2, precision="quarter", truth=flow)
    exact = quenby.endpoint_error(quenby.motion_field(a, b, block=16, range=2,
                                                      precision="quarter"), flow)
    assert table["mean_endpoint_error"][0] == pytest.approx(exact.mean)
    assert table["mean_angular_error_deg"][0] == pytest.approx(exact.mean_angular_deg)
    assert np.all(np.isfinite(table["mean_endpoint_error"]))
    assert "mean_endpoint_error" not in quenby.compare(a, b, block=16, range=2)
    with pytest.raises(ValueError, match="holds the motion of 48 x 32 pixels"):
        quenby.compare(a, b, block=16, range=2, truth=np.zeros((32, 48, 2), np.float32))
