"""scikit-video's block motion functions on Quenby's searches.

A notebook written for ``skvideo.motion`` switches by changing its import::

    from quenby.skvideo import blockMotion, blockComp

    motion = blockMotion(videodata, method="ES", mbSize=16, p=7)
    compensated = blockComp(videodata, motion, mbSize=16)

The names, arguments, defaults and input rules are scikit-video's. Where
the results differ from scikit-video's, ``blockMotion``'s and
``blockComp``'s docstrings say how and why.
"""

import operator

import numpy as _np

from . import block_motion as _block_motion
from ._compensate import compensate as _compensate

__all__ = ["blockMotion", "blockComp"]

# scikit-video's names for Quenby's searches.
_METHODS = {
    "ES": "exact",
    "3SS": "tss",
    "N3SS": "ntss",
    "SE3SS": "se3ss",
    "4SS": "fss",
    "DS": "ds",
    "ARPS": "arps",
}

# ITU-R BT.601 luma weights of R, G and B.
_LUMA = (0.299, 0.587, 0.114)


def _integer(value, name):
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def _video(videodata):
    """``videodata`` as a (T, M, N, C) numeric array (a view where possible)."""
    if not isinstance(videodata, _np.ndarray):
        try:
            videodata = _np.asarray(videodata)
        except (TypeError, ValueError):
            raise TypeError("videodata must be an array of frames, not "
                            f"{type(videodata).__name__}") from None
    if videodata.dtype.kind not in "biuf":
        raise TypeError(f"videodata must hold numbers, not {videodata.dtype}")
    if videodata.ndim == 2:
        raise ValueError("videodata must hold at least 2 frames, not one M x N frame")
    if videodata.ndim == 3:
        videodata = videodata[..., None]
    if videodata.ndim != 4:
        raise ValueError("videodata must be (T, M, N), (T, M, N, 1) or (T, M, N, C), not shape "
                         f"{videodata.shape}")
    if videodata.shape[0] < 2:
        raise ValueError(f"videodata must hold at least 2 frames, not {videodata.shape[0]}")
    return videodata


def _luminance(video):
    """(T, M, N) uint8 luminance of a (T, M, N, 1 or 3) video on the 0 to 255 scale."""
    channels = video.shape[3]
    if channels not in (1, 3):
        raise ValueError("videodata must have 1 (grey) or 3 (RGB) channels, not "
                         f"{channels}")
    if video.dtype == _np.uint8 and channels == 1:
        return video[..., 0]
    planes = _np.empty(video.shape[:3], _np.uint8)
    # A frame at a time: a clip in float64 would take eight times its bytes.
    for k, frame in enumerate(video):
        if frame.dtype.kind == "f" and not _np.all(_np.isfinite(frame)):
            raise ValueError(f"videodata holds NaN or infinite values (frame {k})")
        low, high = frame.min(), frame.max()
        if low < 0 or high > 255:
            raise ValueError("videodata must hold values from 0 to 255 (8-bit video), not "
                             f"{low} to {high} (frame {k})")
        if channels == 1:
            luma = frame[..., 0].astype(_np.float64)
        else:
            luma = (_LUMA[0] * frame[..., 0].astype(_np.float64)
                    + _LUMA[1] * frame[..., 1] + _LUMA[2] * frame[..., 2])
        # Halves round up; the weights sum to 1, so grey stays grey.
        planes[k] = _np.floor(luma + 0.5)
    return planes


def blockMotion(videodata, method="DS", mbSize=8, p=2):
    """Block motion vectors of every pair of consecutive frames, as scikit-video's.

    Parameters
    ----------
    videodata : array_like
        (T, M, N), (T, M, N, 1) (grey) or (T, M, N, 3) (RGB) frames of any
        numeric dtype with values from 0 to 255, T >= 2.
    method : str
        "ES" (exhaustive), "3SS" (three-step), "N3SS" (new three-step),
        "SE3SS" (simple and efficient three-step), "4SS" (four-step), "DS"
        (diamond) or "ARPS" (adaptive rood pattern).
    mbSize : int
        Block size, a power of two from 1 to 256.
    p : int
        Search range: candidates lie within +/- p pixels (0 to 1024), and
        their blocks inside the frame.

    Returns
    -------
    numpy.ndarray
        (T - 1, M // mbSize, N // mbSize, 2) int32: for pair k, the blocks
        of frame k + 1 searched in frame k. The last axis is (dy, dx), the
        row then the column displacement, as the docstring of scikit-video
        says and its "ES" returns: the block at rows i..i+mbSize, columns
        j..j+mbSize of frame k + 1 matches frame k at (i + dy, j + dx).

    Notes
    -----
    The frames are converted to luminance as scikit-video does, with ITU-R
    BT.601's weights (0.299 R + 0.587 G + 0.114 B), then rounded to whole
    levels (halves up) for the search, which runs on 8-bit planes:
    scikit-video searches the unrounded values, so on RGB or non-integer
    frames a block whose costs differ by less than the rounding may take
    another vector. On 8-bit grey frames "ES" gives scikit-video's
    exhaustive answer: least mean absolute difference, zero displacement
    first among equals, then rows top to bottom, columns left to right.

    The other methods are Quenby's heuristics
    (``quenby.search_methods()``): tss, ntss, fss and ds follow FFmpeg's
    ``mestimate`` filter vector for vector, se3ss and arps the definitions
    in Quenby's README, each with a fixed check order. Each gives its
    method's answer where scikit-video's code departs from it:

    - "DS" and "ARPS" give (dy, dx) like every other method, where
      scikit-video's return (dx, dy);
    - "4SS" checks the rows its pattern defines, where scikit-video's has a
      typo in a row index;
    - "N3SS" keeps its vector when its two first steps agree, where
      scikit-video's drops it;
    - "ARPS" is the adaptive rood pattern search (the left neighbour's
      vector predicts, then small-diamond steps), which scikit-video's
      source marks as broken;
    - "3SS" starts with a step of round(p / 2) (FFmpeg's three-step
      search), and ties between equal costs go to the earlier point of
      each pattern, so vectors of equal cost may differ from scikit-video's.

    Raises
    ------
    TypeError
        videodata that is not numeric, mbSize or p not an integer, method
        not a string.
    ValueError
        A wrong shape, fewer than 2 frames, values outside 0 to 255 (or
        NaN), an unknown method, an mbSize or p out of bounds, frames
        smaller than one block.

    Examples
    --------
    >>> import numpy as np, quenby
    >>> t = np.random.default_rng(1).integers(0, 256, (70, 70), dtype=np.uint8)
    >>> a, b = t[2:66, 4:68], t[1:65, 2:66]   # image 2: image 1 moved 2 right, 1 down
    >>> from quenby.skvideo import blockMotion
    >>> m = blockMotion(np.stack([a, b]), method="ES", mbSize=16, p=4)
    >>> m.shape, m[0, 1, 1].tolist()   # (dy, dx) per block
    ((1, 4, 4, 2), [-1, -2])
    """
    if not isinstance(method, str):
        raise TypeError(f"method must be a string, not {type(method).__name__}")
    if method not in _METHODS:
        raise ValueError(f"method must be one of {', '.join(map(repr, _METHODS))}, not "
                         f"{method!r}")
    mbSize = _integer(mbSize, "mbSize")
    p = _integer(p, "p")
    if not 1 <= mbSize <= 256 or mbSize & (mbSize - 1):
        raise ValueError(f"mbSize must be a power of two from 1 to 256, not {mbSize}")
    if not 0 <= p <= 1024:
        raise ValueError(f"p must be from 0 to 1024, not {p}")
    video = _video(videodata)
    if video.shape[1] < mbSize or video.shape[2] < mbSize:
        raise ValueError(f"the frames ({video.shape[1]} x {video.shape[2]}) must hold at least "
                         f"one block of mbSize {mbSize}")
    return _block_motion(_luminance(video), block=mbSize, range=p, method=_METHODS[method])


def blockComp(videodata, motionVect, mbSize=8):
    """Motion-compensated frames from block motion vectors, as scikit-video's.

    Parameters
    ----------
    videodata : array_like
        (T, M, N), (T, M, N, 1) or (T, M, N, C) frames of any numeric dtype.
    motionVect : array_like
        (T - 1, M // mbSize, N // mbSize, 2) whole-pixel (dy, dx) vectors,
        ``blockMotion``'s.
    mbSize : int
        Block size (any from 1).

    Returns
    -------
    numpy.ndarray
        (T, M, N, C) float64: frame 0 as it is, then frame k + 1 predicted
        from frame k: each block copies, in every channel, the block of
        frame k its vector points at. Float, as scikit-video returns it, so
        that differences with the input do not wrap around.

    Notes
    -----
    The strips right of and below the whole blocks (where mbSize does not
    divide M or N) copy frame k's co-located pixels, as every Quenby front
    end predicts them; scikit-video leaves them 0.

    Raises
    ------
    TypeError
        Non-numeric arrays, mbSize not an integer.
    ValueError
        Shapes that do not agree, fractional vectors, or a vector whose block
        would leave the frame (the message names the pair and the block).

    Examples
    --------
    >>> import numpy as np, quenby
    >>> t = np.random.default_rng(1).integers(0, 256, (70, 70), dtype=np.uint8)
    >>> a, b = t[2:66, 4:68], t[1:65, 2:66]   # image 2: image 1 moved 2 right, 1 down
    >>> from quenby.skvideo import blockComp, blockMotion
    >>> video = np.stack([a, b])
    >>> blockComp(video, blockMotion(video, method="ES", mbSize=16, p=4), mbSize=16).shape
    (2, 64, 64, 1)
    """
    mbSize = _integer(mbSize, "mbSize")
    if mbSize < 1:
        raise ValueError(f"mbSize must be at least 1, not {mbSize}")
    video = _video(videodata)
    frames, height, width = video.shape[:3]
    expected = (frames - 1, height // mbSize, width // mbSize, 2)
    try:
        vectors = _np.asarray(motionVect)
    except (TypeError, ValueError):
        raise TypeError("motionVect must be an array of vectors, not "
                        f"{type(motionVect).__name__}") from None
    if vectors.shape != expected:
        raise ValueError(f"motionVect must have shape {expected} for videodata of shape "
                         f"{video.shape} and mbSize {mbSize}, not {vectors.shape}")
    compensated = _np.empty(video.shape, dtype=_np.float64)
    compensated[0] = video[0]
    for k in range(frames - 1):
        try:
            compensated[k + 1] = _compensate(video[k], vectors[k], block=mbSize)
        except (TypeError, ValueError) as problem:
            raise type(problem)(f"motionVect[{k}]: {problem}") from None
    return compensated
