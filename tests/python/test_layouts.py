"""scikit-video's layout, and images of any strides, intensity or RGB."""

import numpy as np
import pytest

import quenby
from conftest import textured_frames, write_y4m


def expected_vectors(frames, **parameters):
    return np.stack([quenby.motion_field(a, b, **parameters).vectors()
                     for a, b in zip(frames, frames[1:])])


def test_block_motion_has_scikit_videos_layout():
    frames = textured_frames(4, 32, 48, step=(1, -2))
    motion = quenby.block_motion(np.stack(frames), block=8, range=3)
    assert motion.shape == (3, 4, 6, 2) and motion.dtype == np.int32
    # (dy, dx) in the last axis: frame k + 1 moved by (1, -2), so its blocks
    # are found at (-1, +2) in frame k wherever the match lies inside.
    assert motion[0, 1, 1].tolist() == [-1, 2]
    np.testing.assert_array_equal(motion, expected_vectors(frames, block=8, range=3))


@pytest.mark.parametrize("form", ["array", "rgb array", "list", "generator", "clip"])
def test_block_motion_takes_arrays_iterables_and_clips(form, tmp_path):
    rgb = textured_frames(3, 32, 40, step=(2, 1), rgb=True)
    if form == "clip":
        path = write_y4m(tmp_path / "clip.y4m", rgb)
        frames = quenby.read_clip(path)
        decoded = list(quenby.read_clip(path))
        expected = expected_vectors(decoded, block=4, range=4)
    else:
        frames = {"array": np.stack([f[..., 1] for f in rgb]), "rgb array": np.stack(rgb),
                  "list": list(rgb), "generator": (f for f in rgb)}[form]
        expected = expected_vectors([f[..., 1] for f in rgb] if form == "array" else rgb,
                                    block=4, range=4)
    np.testing.assert_array_equal(quenby.block_motion(frames, block=4, range=4), expected)


def strided_views(image):
    """Views of `image` without a copy, and the packed arrays they equal."""
    big = np.zeros((image.shape[0] * 2, image.shape[1] * 2) + image.shape[2:], np.uint8)
    big[::2, ::2] = image
    padded = np.zeros((image.shape[0], image.shape[1] + 5) + image.shape[2:], np.uint8)
    padded[:, 3:-2] = image
    views = {
        "every other pixel": big[::2, ::2],
        "rows padded": padded[:, 3:-2],
        "fortran order": np.asfortranarray(image),
        "upside down": np.ascontiguousarray(image[::-1])[::-1],
        "mirrored": np.ascontiguousarray(image[:, ::-1])[:, ::-1],
    }
    if image.ndim == 3:
        views["bgr reversed"] = np.ascontiguousarray(image[..., ::-1])[..., ::-1]
    return views


@pytest.mark.parametrize("rgb", [False, True], ids=["intensity", "rgb"])
def test_strided_inputs_give_the_fields_of_packed_ones(rgb):
    frame1, frame2 = textured_frames(2, 40, 48, step=(-1, 2), rgb=rgb)
    packed = quenby.motion_field(frame1, frame2, block=8, range=4)
    views1, views2 = strided_views(frame1), strided_views(frame2)
    for name in views1:
        assert not views1[name].flags["C_CONTIGUOUS"], name
        field = quenby.motion_field(views1[name], views2[name], block=8, range=4)
        for attribute in ("dx", "dy", "sad"):
            np.testing.assert_array_equal(getattr(field, attribute), getattr(packed, attribute),
                                          err_msg=name)
        np.testing.assert_array_equal(field.prediction, packed.prediction, err_msg=name)


def test_rgb_is_converted_as_the_viewer_converts_it():
    frame1, frame2 = textured_frames(2, 32, 32, step=(1, 1))
    grey = quenby.motion_field(frame1, frame2, block=8, range=2)
    # Equal channels convert to the very same intensity.
    as_rgb = [np.repeat(f[..., None], 3, axis=2) for f in (frame1, frame2)]
    field = quenby.motion_field(*as_rgb, block=8, range=2)
    np.testing.assert_array_equal(field.sad, grey.sad)
    assert field.prediction.shape == (32, 32, 3) and grey.prediction.shape == (32, 32)
    np.testing.assert_array_equal(field.prediction[..., 2], grey.prediction)
    assert field.psnr == pytest.approx(grey.psnr, rel=1e-6)

    # Weighted channels: a pure green ramp is 0.587 of its value (rounded).
    green = np.zeros((8, 8, 3), np.uint8)
    green[..., 1] = np.arange(64, dtype=np.uint8).reshape(8, 8) * 4
    np.testing.assert_array_equal(quenby._quenby.intensity(green),
                                  np.floor(green[..., 1] * 0.587 + 0.5).astype(np.uint8))


def test_inputs_are_left_as_they_were():
    frame1, frame2 = textured_frames(2, 24, 24, step=(1, 0), rgb=True)
    copies = frame1.copy(), frame2.copy()
    field = quenby.motion_field(frame1, frame2, block=8, range=2)
    field.prediction
    np.testing.assert_array_equal(frame1, copies[0])
    np.testing.assert_array_equal(frame2, copies[1])
