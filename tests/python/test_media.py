"""Images and clips through the viewer's decoder."""

import numpy as np
import pytest

import quenby
from conftest import textured_frames, write_y4m


def test_clip_frames_in_order_and_by_number(tmp_path):
    source = textured_frames(5, 32, 48, step=(1, 1), rgb=True)
    path = write_y4m(tmp_path / "clip.y4m", source)
    clip = quenby.read_clip(path)
    assert clip.frame_count == 5 and len(clip) == 5
    frames = list(clip)
    assert all(f.shape == (32, 48, 3) and f.dtype == np.uint8 for f in frames)
    # Luma carries the texture: decoded frames follow it closely.
    for decoded, original in zip(frames, source):
        intensity = quenby._quenby.intensity(decoded)
        assert np.corrcoef(intensity.ravel(), original[..., 0].ravel())[0, 1] > 0.8
    assert not np.array_equal(frames[0], frames[1])
    # Any choice of frames, in any order, decodes to the same pictures.
    for chosen in ([3, 1, 4], range(0, 5, 2), slice(1, 3)):
        picked = list(quenby.read_clip(path, frames=chosen))
        numbers = list(range(5)[chosen]) if isinstance(chosen, slice) else list(chosen)
        assert len(picked) == len(numbers)
        for frame, k in zip(picked, numbers):
            np.testing.assert_array_equal(frame, frames[k])
    # Iterating again starts over.
    np.testing.assert_array_equal(next(iter(clip)), frames[0])


def test_raw_yuv_clip_with_its_size(tmp_path):
    height, width = 16, 24
    luma = [np.full((height, width), value, np.uint8) for value in (40, 200)]
    chroma = np.full((height // 2, width // 2), 128, np.uint8).tobytes() * 2
    path = tmp_path / "clip.yuv"
    path.write_bytes(b"".join(y.tobytes() + chroma for y in luma))
    frames = list(quenby.read_clip(path, size=(width, height)))
    assert [f.shape for f in frames] == [(height, width, 3)] * 2
    assert frames[0].mean() < frames[1].mean()


def test_read_image_and_the_clip_frame_names(real_pair):
    image = quenby.read_image(real_pair[0])
    assert image.ndim == 3 and image.shape[2] == 3 and image.dtype == np.uint8
    assert image.flags["C_CONTIGUOUS"] and image.flags["OWNDATA"] is False
    assert image.std() > 10
    assert quenby.clip_frame_name("a/clip.y4m", 12) == "a/clip.y4m frame 12"


def test_help_reads_well():
    for function in (quenby.motion_field, quenby.block_motion, quenby.read_image,
                     quenby.read_clip, quenby.psnr, quenby.verify, quenby.export_pair,
                     quenby.search_methods, quenby.clip_frame_name, quenby.compare):
        assert function.__doc__ and len(function.__doc__.split()) > 5, function.__name__
    for word in ("block", "range", "direction", "threshold", "smooth", "method", "Raises"):
        assert word in quenby.motion_field.__doc__
    assert quenby.search_methods()[0] == "exact"
    for word in ("method", "mean_sad", "per_pair", "means", "compare.csv", "GIL"):
        assert word in quenby.compare.__doc__
