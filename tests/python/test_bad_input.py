"""Every bad input raises TypeError or ValueError (or the OSError that
fits a file) with the batch tool's reason, and never crashes."""

import numpy as np
import pytest

import quenby
from conftest import textured_frames, write_y4m

GREY = np.zeros((32, 48), np.uint8)
RGB = np.zeros((32, 48, 3), np.uint8)

# (arguments of motion_field, exception, words of the message)
FIELD_CASES = {
    "list": ((GREY.tolist(), GREY), {}, TypeError, "image1 must be a NumPy array of uint8, not list"),
    "float": ((GREY, GREY.astype(np.float32)), {}, TypeError, "image2 must hold uint8 values, not float32"),
    "int16": ((GREY.astype(np.int16), GREY), {}, TypeError, "must hold uint8 values, not int16"),
    "bool": ((GREY, GREY.astype(bool)), {}, TypeError, "uint8 values, not bool"),
    "1-d": ((GREY.ravel(), GREY), {}, ValueError, "image1 must be H x W (intensity) or H x W x 3 (RGB), not shape (1536,)"),
    "rgba": ((np.zeros((32, 48, 4), np.uint8),) * 2, {}, ValueError, "not shape (32, 48, 4)"),
    "sizes": ((GREY, GREY[:, :40]), {}, ValueError, "images of different sizes: image1 is 48 x 32, image2 is 40 x 32"),
    "forms": ((RGB, GREY), {}, ValueError, "image1 is RGB and image2 intensity"),
    "small": ((GREY[:4], GREY[:4]), {}, ValueError, "the images (48 x 4) are smaller than one block of 8 x 8"),
    "empty": ((GREY[:0], GREY[:0]), {}, ValueError, "smaller than one block"),
    "block 6": ((GREY, GREY), dict(block=6), ValueError, "the block size must be a power of two from 1 to 256"),
    "block 512": ((GREY, GREY), dict(block=512), ValueError, "the block size must be a power of two"),
    "block 0": ((GREY, GREY), dict(block=0), ValueError, "the block size must be a power of two"),
    "range": ((GREY, GREY), dict(range=-1), ValueError, "the search range must be from 0 to 1024"),
    "range big": ((GREY, GREY), dict(range=1025), ValueError, "the search range must be from 0 to 1024"),
    "direction": ((GREY, GREY), dict(direction=3), ValueError, "the direction must be 1 or 2"),
    "threshold": ((GREY, GREY), dict(threshold=-1), ValueError, "the threshold must be a number of at least 0"),
    "threshold nan": ((GREY, GREY), dict(threshold=float("nan")), ValueError, "the threshold must be"),
    "block type": ((GREY, GREY), dict(block="8"), TypeError, "block must be an integer, not str"),
    "block float": ((GREY, GREY), dict(block=8.0), TypeError, "block must be an integer, not float"),
    "range bool": ((GREY, GREY), dict(range=True), TypeError, "range must be an integer, not bool"),
    "threshold type": ((GREY, GREY), dict(threshold="1"), TypeError, "threshold must be a number"),
    "method": ((GREY, GREY), dict(method="three-step"), ValueError, "unknown method 'three-step': the methods are 'exact', 'esa'"),
    "method threshold": ((GREY, GREY), dict(method="tss", threshold=2), ValueError, "the low-texture threshold applies to the exact search only"),
    "method type": ((GREY, GREY), dict(method=None), TypeError, "method must be a string"),
}


@pytest.mark.parametrize("case", FIELD_CASES, ids=list(FIELD_CASES))
def test_bad_motion_field_input(case):
    args, keywords, error, words = FIELD_CASES[case]
    with pytest.raises(error) as raised:
        quenby.motion_field(*args, **keywords)
    assert words in str(raised.value)


def test_a_run_too_large_for_the_memory_is_refused(monkeypatch):
    monkeypatch.setenv("QUENBY_MEMORY_AVAILABLE", "100000")
    with pytest.raises(ValueError) as raised:
        quenby.motion_field(GREY, GREY)
    message = str(raised.value)
    assert "too large for the memory this machine has to spare (48 x 32 needs about" in message
    assert "0.1 MB available" in message
    monkeypatch.setenv("QUENBY_MEMORY_AVAILABLE", "100000000")
    assert quenby.motion_field(GREY, GREY).dx.shape == (4, 6)


BLOCK_MOTION_CASES = {
    "one frame": ([GREY], ValueError, "at least two frames"),
    "2-d array": (GREY, ValueError, "frames must be an (N, H, W) or (N, H, W, 3) array"),
    "not iterable": (5, TypeError, "frames must be an array or an iterable of images, not int"),
    "bad frame": ([GREY, GREY, "frame"], TypeError, "frame 2 must be a NumPy array of uint8, not str"),
    "bad dtype": ([GREY, GREY.astype(float)], TypeError, "frame 1 must hold uint8 values, not float64"),
    "bad size": ([GREY, GREY, GREY[:16]], ValueError, "frames 1 and 2: images of different sizes"),
}


@pytest.mark.parametrize("case", BLOCK_MOTION_CASES, ids=list(BLOCK_MOTION_CASES))
def test_bad_block_motion_input(case):
    frames, error, words = BLOCK_MOTION_CASES[case]
    with pytest.raises(error) as raised:
        quenby.block_motion(frames)
    assert words in str(raised.value)


def test_bad_files(tmp_path):
    missing = tmp_path / "missing.png"
    with pytest.raises(FileNotFoundError, match=f"cannot read {missing}: no such file"):
        quenby.read_image(missing)
    text = tmp_path / "text.png"
    text.write_text("not an image")
    with pytest.raises(ValueError, match="not an image or clip that can be decoded"):
        quenby.read_image(text)
    with pytest.raises(TypeError, match="path must be a string or path, not int"):
        quenby.read_image(3)
    raw = tmp_path / "clip.yuv"
    raw.write_bytes(bytes(48 * 32 * 3 // 2 * 2))
    with pytest.raises(ValueError, match=r"needs its frame size \(size=\(W, H\)\)"):
        quenby.read_clip(raw)
    assert len(quenby.read_clip(raw, size=(48, 32))) == 2
    with pytest.raises(ValueError, match="not a whole number of frames"):
        quenby.read_clip(raw, size=(40, 32))
    clip = write_y4m(tmp_path / "clip.y4m", textured_frames(3, 16, 16, rgb=True))
    with pytest.raises(ValueError, match="has no frame 3: its frames are 0 to 2"):
        quenby.read_clip(clip, frames=[0, 3])
    with pytest.raises(TypeError, match="size must be a pair"):
        quenby.read_clip(raw, size=48)


def test_bad_psnr_verify_and_export(tmp_path):
    with pytest.raises(ValueError, match="the images differ in shape"):
        quenby.psnr(GREY, GREY[:16])
    with pytest.raises(ValueError, match="the images differ in shape"):
        quenby.psnr(GREY, RGB)
    smoothed = quenby.motion_field(GREY, GREY, smooth=True)
    with pytest.raises(ValueError, match="must not be smoothed"):
        quenby.verify(GREY, GREY, smoothed)
    with pytest.raises(ValueError, match="needs threshold 0"):
        quenby.verify(GREY, GREY, quenby.motion_field(GREY, GREY, threshold=1))
    with pytest.raises(TypeError, match="field must be a MotionField"):
        quenby.verify(GREY, GREY, np.zeros((4, 6, 2)))
    with pytest.raises(ValueError, match="grid"):
        quenby.verify(GREY[:16], GREY[:16], smoothed.__class__(
            GREY, GREY, *(np.zeros((4, 6), np.int32),) * 5,
            dict(block=8, range=8, direction=2, threshold=0.0, smooth=False, method="exact")))
    blocker = tmp_path / "file"
    blocker.write_text("")
    with pytest.raises(OSError, match="not a folder"):
        quenby.export_pair(blocker, GREY, GREY)
