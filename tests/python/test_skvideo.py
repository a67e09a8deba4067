"""quenby.skvideo, the scikit-video drop-in, against a plain exhaustive
search and a plain copy of blocks written here; quenby.compensate against
the fields' own predictions and the same plain copy."""

import copy

import numpy as np
import pytest

import quenby
from conftest import SHARED_DATA, textured_frames
from quenby.skvideo import blockComp, blockMotion

# BT.601 luma, rounded to whole levels with halves up: the drop-in's rule.
def luminance(video):
    video = np.asarray(video, dtype=np.float64)
    if video.ndim == 4 and video.shape[3] == 3:
        video = 0.299 * video[..., 0] + 0.587 * video[..., 1] + 0.114 * video[..., 2]
    elif video.ndim == 4:
        video = video[..., 0]
    return np.floor(video + 0.5).astype(np.uint8)


def plain_exhaustive(frames, mb, p, zero_first=True):
    """scikit-video's exhaustive search on (T, M, N) frames: for the blocks of
    frame k + 1, the least mean absolute difference in frame k over
    displacements within +/- p whose block stays inside the frame; zero
    displacement first (unless zero_first is False), then rows top to
    bottom, columns left to right, a later one winning only when smaller.
    Returns (T - 1, rows, cols, 2) of (dy, dx)."""
    frames = frames.astype(np.float64)
    count, height, width = frames.shape
    rows, cols = height // mb, width // mb
    offsets = [(dy, dx) for dy in range(-p, p + 1) for dx in range(-p, p + 1)]
    if zero_first:
        offsets.remove((0, 0))
        offsets.insert(0, (0, 0))
    tops = np.arange(rows)[:, None] * mb + np.zeros((1, cols), int)
    lefts = np.zeros((rows, 1), int) + np.arange(cols)[None, :] * mb
    result = np.zeros((count - 1, rows, cols, 2), np.int64)
    for k in range(count - 1):
        current = frames[k + 1, :rows * mb, :cols * mb].reshape(rows, mb, cols, mb).swapaxes(1, 2)
        windows = np.lib.stride_tricks.sliding_window_view(frames[k], (mb, mb))
        best = np.full((rows, cols), np.inf)
        for dy, dx in offsets:
            top, left = tops + dy, lefts + dx
            inside = (top >= 0) & (top <= height - mb) & (left >= 0) & (left <= width - mb)
            candidate = windows[np.clip(top, 0, height - mb), np.clip(left, 0, width - mb)]
            mad = np.abs(current - candidate).mean(axis=(2, 3))
            better = inside & (mad < best)
            best[better] = mad[better]
            result[k][better] = (dy, dx)
    return result


def plain_compensation(video, vectors, mb):
    """scikit-video's block copy, with the strips beyond the whole blocks
    copied from the co-located pixels: (T, M, N, C) float64."""
    video = np.asarray(video, dtype=np.float64)
    if video.ndim == 3:
        video = video[..., None]
    out = np.empty_like(video)
    out[0] = video[0]
    for k in range(video.shape[0] - 1):
        out[k + 1] = video[k]
        for r in range(vectors.shape[1]):
            for c in range(vectors.shape[2]):
                dy, dx = vectors[k, r, c]
                i, j = r * mb, c * mb
                out[k + 1, i:i + mb, j:j + mb] = video[k, i + dy:i + dy + mb, j + dx:j + dx + mb]
    return out


def grey_video(count, height, width, step=(1, -2), seed=3):
    return np.stack(textured_frames(count, height, width, step=step, seed=seed))


def tie_video():
    """Flat areas and a pattern of period 4 that moves by (1, 1): blocks with
    many displacements of equal cost, the zero displacement among them."""
    base = np.zeros((48, 72), np.uint8)
    y, x = np.mgrid[0:48, 0:72]
    base[:, 24:] = 60 + 40 * ((x[:, 24:] // 2 + y[:, 24:] // 2) % 2)
    moved = np.roll(base, (1, 1), (0, 1))
    moved[:, :30] = base[:, :30]
    return np.stack([base, moved])


def real_video():
    paths = [SHARED_DATA / f"foreman_cif_{k}.png" for k in (1, 2)]
    if not all(path.exists() for path in paths):
        pytest.skip(f"{SHARED_DATA} does not hold the foreman_cif pair")
    return np.stack([quenby.read_image(str(path)) for path in paths])


def mixed_channel_video():
    """RGB frames whose channels hold unrelated textures moving three ways:
    the vectors depend on how the luminance weighs them."""
    channels = [np.stack(textured_frames(3, 40, 56, step=step, seed=seed))
                for step, seed in (((0, 2), 1), ((1, -1), 2), ((-2, 0), 3))]
    return np.stack(channels, axis=-1)


# name, video, mbSize, p
ES_CASES = [
    ("foreman 16 +-7", real_video, 16, 7),
    ("foreman 8 +-4", real_video, 8, 4),
    ("grey clip", lambda: grey_video(4, 48, 64), 8, 3),
    ("sizes the blocks do not divide", lambda: grey_video(3, 45, 70, step=(2, 1)), 8, 5),
    ("ties", tie_video, 8, 3),
    ("RGB channels moving apart", mixed_channel_video, 4, 3),
    ("range beyond the frame", lambda: grey_video(2, 16, 24), 8, 20),
]


@pytest.mark.parametrize("name,make,mb,p", ES_CASES, ids=[c[0] for c in ES_CASES])
def test_es_equals_the_plain_exhaustive_search(name, make, mb, p):
    video = make()
    expected = plain_exhaustive(luminance(video), mb, p)
    found = blockMotion(video, method="ES", mbSize=mb, p=p)
    assert found.shape == expected.shape
    np.testing.assert_array_equal(found, expected)
    # The case moves, so equal vectors say something.
    assert np.count_nonzero(expected) > 0
    if name == "ties":
        # ... and there the tie rule decides.
        assert not np.array_equal(expected, plain_exhaustive(luminance(video), mb, p, False))


# scikit-video's name, Quenby's method.
METHODS = [("ES", "exact"), ("3SS", "tss"), ("N3SS", "ntss"), ("SE3SS", "se3ss"),
           ("4SS", "fss"), ("DS", "ds"), ("ARPS", "arps")]


@pytest.mark.parametrize("name,method", METHODS)
def test_every_method_is_quenbys_with_rows_first(name, method):
    video = np.stack(textured_frames(3, 64, 96, step=(1, -3), seed=9, rgb=True))
    planes = luminance(video)
    found = blockMotion(video, method=name, mbSize=8, p=6)
    for k in range(2):
        field = quenby.motion_field(planes[k], planes[k + 1], block=8, range=6, method=method)
        np.testing.assert_array_equal(found[k, ..., 0], field.dy)
        np.testing.assert_array_equal(found[k, ..., 1], field.dx)
    # Rows and columns move differently here, so their order is tested.
    assert np.any(found[..., 0] != found[..., 1])


def test_the_defaults_are_the_diamond_search_on_8_x_8_blocks_within_2():
    video = grey_video(3, 48, 64, step=(3, -3))
    found = blockMotion(video)
    np.testing.assert_array_equal(found, quenby.block_motion(video, block=8, range=2, method="ds"))
    # Motion beyond the range: another range or method would find other vectors.
    assert not np.array_equal(found, quenby.block_motion(video, block=8, range=3, method="ds"))
    assert not np.array_equal(found, quenby.block_motion(video, block=8, range=2, method="fss"))


def fractions(video):
    # 0.4 rounds down, 0.5 and 0.6 up: truncation or rounding halves to even differ.
    fraction = np.array([0.4, 0.5, 0.6])[np.arange(video.size) % 3].reshape(video.shape)
    return np.clip(video - 1, 0, 254) + fraction


# Layouts and dtypes that hold the same frames (or frames that round to them).
LAYOUTS = [
    ("T, M, N, 1", lambda v: v[..., None]),
    ("grey as RGB", lambda v: np.repeat(v[..., None], 3, axis=3)),
    ("uint16", lambda v: v.astype(np.uint16)),
    ("int64", lambda v: v.astype(np.int64)),
    ("float32", lambda v: v.astype(np.float32)),
    ("float64 RGB", lambda v: np.repeat(v[..., None], 3, axis=3).astype(np.float64)),
    ("non-contiguous", lambda v: np.asfortranarray(v)),
    ("nested lists", lambda v: v.tolist()),
]


@pytest.mark.parametrize("name,layout", LAYOUTS, ids=[c[0] for c in LAYOUTS])
def test_every_layout_and_dtype_gives_the_vectors_of_its_frames(name, layout):
    video = grey_video(3, 40, 48, step=(2, -1))
    expected = blockMotion(video, method="ES", mbSize=8, p=3)
    np.testing.assert_array_equal(blockMotion(layout(video), method="ES", mbSize=8, p=3),
                                  expected)


def test_fractional_levels_round_halves_up():
    video = grey_video(3, 64, 64, step=(1, 2), seed=12)
    shaded = fractions(video.astype(np.float64))
    rounded = np.floor(shaded + 0.5).astype(np.uint8)
    np.testing.assert_array_equal(blockMotion(shaded, method="ES", mbSize=4, p=3),
                                  blockMotion(rounded, method="ES", mbSize=4, p=3))
    assert not np.array_equal(rounded, np.rint(shaded).astype(np.uint8))


GREY = grey_video(2, 32, 32)

# arguments, exception, words of the message
BAD_MOTION = [
    (dict(videodata=GREY, method="es"), ValueError, "method must be one of"),
    (dict(videodata=GREY, method=3), TypeError, "method must be a string"),
    (dict(videodata=GREY, mbSize=8.0), TypeError, "mbSize must be an integer"),
    (dict(videodata=GREY, mbSize=True), TypeError, "mbSize must be an integer"),
    (dict(videodata=GREY, mbSize=12), ValueError, "mbSize must be a power of two"),
    (dict(videodata=GREY, mbSize=0), ValueError, "mbSize must be a power of two"),
    (dict(videodata=GREY, p="2"), TypeError, "p must be an integer"),
    (dict(videodata=GREY, p=-1), ValueError, "p must be from 0 to 1024"),
    (dict(videodata=GREY[:1]), ValueError, "at least 2 frames"),
    (dict(videodata=GREY[0]), ValueError, "at least 2 frames"),
    (dict(videodata=GREY[None, ..., None]), ValueError, "videodata must be (T, M, N)"),
    (dict(videodata=np.stack([GREY, GREY], axis=-1)), ValueError, "1 (grey) or 3 (RGB)"),
    (dict(videodata=GREY.astype(np.complex64)), TypeError, "videodata must hold numbers"),
    (dict(videodata=GREY.astype(object)), TypeError, "videodata must hold numbers"),
    (dict(videodata="frames"), TypeError, "videodata must hold numbers"),
    (dict(videodata=np.where(GREY > 100, -1, GREY)), ValueError, "values from 0 to 255"),
    (dict(videodata=np.where(GREY > 100, 255.5, GREY)), ValueError, "values from 0 to 255"),
    (dict(videodata=np.where(GREY > 100, np.nan, GREY)), ValueError, "NaN"),
    (dict(videodata=GREY, mbSize=64), ValueError, "at least one block"),
]


@pytest.mark.parametrize("arguments,error,words", BAD_MOTION)
def test_block_motion_refuses_bad_input_naming_it(arguments, error, words):
    with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
        blockMotion(**arguments)


def random_vectors(shape, mb, p, seed):
    """Whole-pixel vectors within +/- p whose blocks stay in frames of `shape`."""
    rng = np.random.default_rng(seed)
    count, height, width = shape[:3]
    rows, cols = height // mb, width // mb
    vectors = rng.integers(-p, p + 1, size=(count - 1, rows, cols, 2))
    tops = np.arange(rows)[None, :, None] * mb
    lefts = np.arange(cols)[None, None, :] * mb
    vectors[..., 0] = np.clip(vectors[..., 0], -tops, height - mb - tops)
    vectors[..., 1] = np.clip(vectors[..., 1], -lefts, width - mb - lefts)
    return vectors


# shape, mbSize, dtype
COMP_CASES = [
    ((3, 32, 48), 8, np.uint8),
    ((2, 37, 45, 1), 8, np.uint16),
    ((3, 30, 41, 3), 4, np.float32),
    ((2, 20, 20, 3), 16, np.int32),
    ((2, 21, 27, 2), 5, np.float64),
]


@pytest.mark.parametrize("shape,mb,dtype", COMP_CASES)
def test_block_comp_copies_the_blocks_its_vectors_point_at(shape, mb, dtype):
    rng = np.random.default_rng(mb)
    video = rng.integers(0, 256, size=shape).astype(dtype)
    vectors = random_vectors(shape, mb, 4, seed=len(shape))
    found = blockComp(video, vectors, mbSize=mb)
    expected = plain_compensation(video, vectors, mb)
    assert found.dtype == np.float64 and found.shape == expected.shape
    np.testing.assert_array_equal(found, expected)
    assert np.count_nonzero(vectors) > 0


def test_block_comp_of_the_exhaustive_vectors_rebuilds_a_translation():
    video = grey_video(3, 48, 64, step=(2, -1), seed=4)
    compensated = blockComp(video, blockMotion(video, method="ES", mbSize=8, p=4), mbSize=8)
    # Inner blocks, whose match lies inside the frame, are rebuilt exactly.
    np.testing.assert_array_equal(compensated[1:, 8:-8, 8:-8, 0], video[1:, 8:-8, 8:-8])


VIDEO = grey_video(3, 32, 40)
GOOD = np.zeros((2, 4, 5, 2), np.int64)

BAD_COMP = [
    (dict(motionVect=GOOD[:1]), ValueError, "motionVect must have shape"),
    (dict(motionVect=GOOD, mbSize=4), ValueError, "motionVect must have shape"),
    (dict(motionVect=GOOD + 0.5), ValueError, "motionVect.0.: .*fractional"),
    (dict(motionVect=GOOD.astype(str)), TypeError, "motionVect.0.: .*whole-pixel"),
    (dict(motionVect=np.where(np.arange(2)[:, None, None, None] == 1, GOOD - 1, GOOD)),
     ValueError, r"motionVect.1.: .*block \(row 0, column 0\) points outside"),
    (dict(motionVect=GOOD, mbSize="8"), TypeError, "mbSize must be an integer"),
    (dict(motionVect=GOOD, mbSize=0), ValueError, "mbSize must be at least 1"),
]


@pytest.mark.parametrize("arguments,error,words", BAD_COMP)
def test_block_comp_refuses_bad_input_naming_it(arguments, error, words):
    with pytest.raises(error, match=words):
        blockComp(VIDEO, **arguments)


# height, width, block, direction, rgb
FIELD_CASES = [
    (64, 96, 8, 2, True),
    (70, 101, 16, 2, True),
    (45, 70, 8, 1, False),
    (33, 50, 4, 2, False),
]


@pytest.mark.parametrize("height,width,block,direction,rgb", FIELD_CASES)
def test_compensate_predicts_from_a_field_and_its_array(height, width, block, direction, rgb):
    first, second = textured_frames(2, height, width, step=(2, -3), seed=block, rgb=rgb)
    field = quenby.motion_field(first, second, block=block, range=6, direction=direction)
    reference = first if direction == 2 else second
    prediction = quenby.compensate(reference, field)
    assert prediction.dtype == np.uint8 and prediction.shape == reference.shape
    vectors = field.vectors()
    assert np.count_nonzero(vectors) > 0
    expected = plain_compensation(np.stack([reference, reference]), vectors[None], block)[1]
    np.testing.assert_array_equal(prediction, expected.reshape(reference.shape))
    # The field's own prediction, strips included.
    np.testing.assert_array_equal(prediction, field.prediction)
    # The same field as an array, block_motion's layout.
    np.testing.assert_array_equal(quenby.compensate(reference, vectors, block=block), prediction)


def test_compensate_takes_fields_from_elsewhere_and_any_dtype():
    reference = np.random.default_rng(2).random((37, 45, 2))
    vectors = random_vectors((2, 37, 45), 8, 5, seed=1)[0]
    np.testing.assert_array_equal(quenby.compensate(reference, vectors.astype(np.float64),
                                                    block=8),
                                  plain_compensation(np.stack([reference, reference]),
                                                     vectors[None], 8)[1])


IMAGE = textured_frames(1, 32, 40)[0]
FIELD = quenby.motion_field(IMAGE, IMAGE, block=8, range=2)
QUARTER_PIXEL_FIELD = copy.copy(FIELD)
QUARTER_PIXEL_FIELD.precision = 4

BAD_COMPENSATE = [
    (dict(reference=IMAGE.tolist(), field=FIELD), TypeError, "reference must be a NumPy array"),
    (dict(reference=IMAGE[None, None], field=FIELD), ValueError, "reference must be H x W"),
    (dict(reference=IMAGE, field=FIELD.vectors()), TypeError, "block must be given"),
    (dict(reference=IMAGE, field=FIELD, block=16), ValueError, "the field's blocks are 8"),
    (dict(reference=IMAGE, field=QUARTER_PIXEL_FIELD), ValueError, "whole-pixel fields only"),
    (dict(reference=IMAGE, field=FIELD.vectors(), block=4), ValueError, "holds 8 x 10 blocks"),
    (dict(reference=IMAGE, field=FIELD.vectors()[..., :1], block=8), ValueError, "rows, cols, 2"),
    (dict(reference=IMAGE, field=FIELD.vectors() + 0.25, block=8), ValueError, "fractional"),
    (dict(reference=IMAGE, field=FIELD.vectors() * np.nan, block=8), ValueError, "NaN"),
    (dict(reference=IMAGE, field=FIELD.vectors() + 1, block=8), ValueError,
     r"\(row 0, column 4\) points outside"),
    (dict(reference=IMAGE, field="vectors", block=8), TypeError, "whole-pixel"),
    (dict(reference=IMAGE, field=FIELD.vectors(), block=2.0), TypeError,
     "block must be an integer"),
]


@pytest.mark.parametrize("arguments,error,words", BAD_COMPENSATE)
def test_compensate_refuses_bad_input_naming_it(arguments, error, words):
    with pytest.raises(error, match=words):
        quenby.compensate(**arguments)
