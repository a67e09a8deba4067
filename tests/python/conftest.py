"""Shared fixtures of the Python module's tests: synthetic frames with known
motion, small clips written as .y4m, PPM pairs, the real pairs and
quenby-batch."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SHARED_DATA = SOURCE_DIR.parent / "shared" / "data"
REAL_PAIRS = [("flower_720p_1.png", "flower_720p_2.png"), ("foreman_cif_1.png", "foreman_cif_2.png")]


def textured_frames(count, height, width, step=(1, 2), seed=7, rgb=False):
    """`count` frames of smooth random texture, each moved by `step` (dy, dx)
    from the one before, so that blocks of frame k + 1 match frame k at
    (-dy, -dx)."""
    rng = np.random.default_rng(seed)
    margin = 4 + count * max(abs(step[0]), abs(step[1]))
    shape = (height + 2 * margin, width + 2 * margin) + ((3,) if rgb else ())
    noise = rng.integers(0, 256, size=shape).astype(np.float64)
    # A little blur so that the texture is not pure noise, yet has no ties.
    texture = (noise + np.roll(noise, 1, 0) + np.roll(noise, 1, 1) + np.roll(noise, (1, 1), (0, 1))) / 4
    frames = []
    for k in range(count):
        top, left = margin - k * step[0], margin - k * step[1]
        frames.append(texture[top:top + height, left:left + width].astype(np.uint8))
    return frames


def write_y4m(path, frames):
    """A 4:2:0 .y4m clip of H x W x 3 frames, the luma from the frames' first
    channel and the chroma from the others (averaged over 2 x 2)."""
    height, width = frames[0].shape[:2]
    with open(path, "wb") as file:
        file.write(f"YUV4MPEG2 W{width} H{height} F25:1 Ip A1:1 C420jpeg\n".encode())
        for frame in frames:
            file.write(b"FRAME\n")
            file.write(np.ascontiguousarray(frame[..., 0]).tobytes())
            for c in (1, 2):
                plane = frame[..., c].astype(np.uint16)
                chroma = (plane[0::2, 0::2] + plane[1::2, 0::2] + plane[0::2, 1::2]
                          + plane[1::2, 1::2] + 2) // 4
                file.write(chroma.astype(np.uint8).tobytes())
    return str(path)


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


def clip_frames(count=5):
    """Frames whose motion is too large for a search started at (0, 0) to
    find everywhere: a method predicting from earlier pairs then differs."""
    return textured_frames(count, 64, 96, step=(5, -6), seed=21, rgb=True)


@pytest.fixture(scope="session")
def batch():
    """Runs quenby-batch with the given arguments; skips when it is not built."""
    program = os.environ.get("QUENBY_BATCH")
    if not program or not os.path.exists(program):
        pytest.skip("quenby-batch not given (QUENBY_BATCH)")

    def run(*args):
        done = subprocess.run([program, *map(str, args)], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return done.stdout

    return run


@pytest.fixture(params=REAL_PAIRS, ids=lambda pair: pair[0].rsplit("_", 1)[0])
def real_pair(request):
    """The paths of a real frame pair from the shared data, or a skip."""
    paths = [SHARED_DATA / name for name in request.param]
    if not all(path.exists() for path in paths):
        pytest.skip(f"{SHARED_DATA} does not hold {request.param}")
    return [str(path) for path in paths]
