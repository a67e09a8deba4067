"""Exact block motion estimation on NumPy arrays.

Quenby finds, for every B x B block of one image, its best match within
+/- R pixels in the other image by an exact fast full search: the vectors
equal those of an exhaustive SAD search, at a fraction of its cost. This
package is the engine of the Quenby viewer and ``quenby-batch``, with the
same intensity conversion, decoder, prediction and PSNR.

    >>> import numpy as np, quenby
    >>> t = np.random.default_rng(1).integers(0, 256, (70, 70), dtype=np.uint8)
    >>> a, b = t[2:66, 4:68], t[1:65, 2:66]   # image 2: image 1 moved 2 right, 1 down
    >>> f = quenby.motion_field(a, b, block=16, range=4)
    >>> f.dx.shape, f.dx[1, 1], f.dy[1, 1]    # blocks of image 2 point to their match
    ((4, 4), -2, -1)
    >>> quenby.block_motion(np.stack([a, b, a]), block=16, range=4).shape   # like skvideo's
    (2, 4, 4, 2)
    >>> quenby.motion_field(a, b, block=16, range=4, method="hexbs")   # a heuristic
    <MotionField 4 x 4 blocks of 16 x 16, range 4, method 'hexbs'>
    >>> quenby.compare(a, b, block=16, range=4)["psnr_loss_db"][:2]     # what each loses
    array([0., 0.])
    >>> quenby.motion_field(a, b, block=16, range=4, precision="quarter").dx[1, 1]
    -2.0

Images are read with ``read_image`` and clips with ``read_clip``.

Besides the exact search, ``method=`` runs the fast heuristics video-coding
courses teach (three-step, diamond, hexagon, predictive zonal, ...; see
``search_methods()``), and ``compare`` measures what each loses against the
exact answer, as ``quenby-batch --compare`` does.

Images are 2-D uint8 arrays (intensity) or H x W x 3 uint8 arrays (RGB,
converted to intensity as the viewer converts them), of any strides. Bad
input raises TypeError or ValueError naming the problem. The search runs
without the GIL, so threads run jobs side by side.
"""

import math

import numpy as _np

from . import _quenby
from ._arguments import _INT_MAX, _INT_MIN, _integer

__all__ = [
    "MotionField",
    "Verification",
    "block_motion",
    "clip_frame_name",
    "compare",
    "compensate",
    "endpoint_error",
    "export_pair",
    "motion_field",
    "psnr",
    "read_clip",
    "read_flow",
    "read_image",
    "search_methods",
    "verify",
]


def search_methods():
    """Return the names ``method=`` accepts: ``'exact'``, then every heuristic.

    The same names as ``quenby-batch --method``: ``'exact'`` (the engine,
    equal to an exhaustive search), ``'esa'`` (exhaustive, raster order),
    ``'tss'``, ``'tdls'``, ``'ntss'``, ``'fss'``, ``'ds'``, ``'hexbs'``,
    ``'epzs'``, ``'umh'`` (the rules of FFmpeg's ``mestimate`` filter),
    ``'arps'`` and ``'se3ss'``.

    Examples
    --------
    >>> import quenby
    >>> quenby.search_methods()[:4]
    ['exact', 'esa', 'tss', 'tdls']
    """
    return list(_quenby.search_methods())


_BLOCK_RANGE = "a power of two from 1 to 256"
_SEARCH_RANGE = "from 0 to 1024"
_DIRECTIONS = "1 or 2"


def _number(value, name):
    """``value`` as a float; TypeError naming ``name`` for anything else."""
    if isinstance(value, bool) or not isinstance(value, (int, float, _np.integer, _np.floating)):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    return float(value)


_PRECISIONS = {"full": 1, "half": 2, "quarter": 4}
_COSTS = ("sad", "ssd", "satd")


def _choice(value, name, choices):
    """``value``, one of ``choices``; TypeError or ValueError naming ``name``."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a string, not {type(value).__name__}")
    if value not in choices:
        known = ", ".join(repr(c) for c in choices)
        raise ValueError(f"{name} must be one of {known}, not {value!r}")
    return value


def _parameters(block, range, direction, threshold, smooth, method, precision="full",
                cost="sad"):
    """The search parameters, type-checked; their values are the engine's to check."""
    if not isinstance(method, str):
        raise TypeError(f"method must be a string, not {type(method).__name__}")
    if method not in _quenby.search_methods():
        known = ", ".join(repr(m) for m in _quenby.search_methods())
        raise ValueError(f"unknown method {method!r}: the methods are {known}")
    return dict(
        precision=_choice(precision, "precision", _PRECISIONS),
        cost=_choice(cost, "cost", _COSTS),
        block=_integer(block, "block", _BLOCK_RANGE),
        range=_integer(range, "range", _SEARCH_RANGE),
        direction=_integer(direction, "direction", _DIRECTIONS),
        threshold=_number(threshold, "threshold"),
        smooth=bool(smooth),
        method=method,
    )


class MotionField:
    """A motion field: one vector per whole block of the predicted image.

    Attributes (int32 arrays of shape (rows, cols), raster order of blocks):

    - ``x``, ``y``: the block's top-left corner in pixels;
    - ``dx``, ``dy``: where its match lies relative to it (image 1 for
      direction 2, image 2 for direction 1); at ``precision`` ``'half'`` or
      ``'quarter'`` these are float64 pixels (multiples of 1/2 or 1/4);
    - ``sad``: the cost of that match (the sum of absolute intensity
      differences unless ``cost`` says ``'ssd'`` or ``'satd'``).

    ``block``, ``range``, ``direction``, ``threshold``, ``smooth``,
    ``method``, ``precision`` and ``cost`` are the parameters of the search.
    ``prediction``, ``error``
    and ``psnr`` are built on first use, as the viewer builds them: the
    prediction copies every block's match, and the strips right of and
    below the last whole block keep the other image's pixels in place
    (zero displacement), so the PSNR covers the whole image,
    the error is predicted image - prediction + 128, and the PSNR in dB is
    measured on intensity (``math.inf`` when the prediction is exact), from
    the images as they are when first asked. For intensity inputs,
    prediction and error are 2-D; for RGB, H x W x 3.
    """

    def __init__(self, image1, image2, x, y, dx, dy, sad, parameters):
        self.precision = parameters.get("precision", "full")
        self.cost = parameters.get("cost", "sad")
        # The search's own steps, which prediction and checks read.
        self._steps = (dx, dy)
        dx, dy = _pixels(dx, self.precision), _pixels(dy, self.precision)
        self.x, self.y, self.dx, self.dy, self.sad = x, y, dx, dy, sad
        self.block = parameters["block"]
        self.range = parameters["range"]
        self.direction = parameters["direction"]
        self.threshold = parameters["threshold"]
        self.smooth = parameters["smooth"]
        self.method = parameters["method"]
        self._images = (image1, image2)
        self._predicted = None

    @property
    def shape(self):
        """(rows, cols) of the block grid."""
        return self.dx.shape

    def vectors(self):
        """The field as a (rows, cols, 2) array of (dy, dx), scikit-video's layout.

        int32 at full precision, float64 pixels at half or quarter.
        """
        return _np.stack((self.dy, self.dx), axis=-1)

    def _build_prediction(self):
        if self._predicted is None:
            image1, image2 = self._images
            dx, dy = self._steps
            prediction, error, value = _quenby.predict(
                image1, image2, dx, dy, self.block, self.direction, self.precision)
            if image1.ndim == 2:
                prediction, error = prediction[..., 0].copy(), error[..., 0].copy()
            self._predicted = (prediction, error, math.inf if value == -1.0 else float(value))
        return self._predicted

    @property
    def prediction(self):
        """The predicted image rebuilt from the other one by the field (built on first use)."""
        return self._build_prediction()[0]

    @property
    def error(self):
        """Predicted image - prediction + 128, modulo 256 (built on first use)."""
        return self._build_prediction()[1]

    @property
    def psnr(self):
        """PSNR in dB of the prediction on intensity; ``math.inf`` for no error at all."""
        return self._build_prediction()[2]

    def __repr__(self):
        rows, cols = self.shape
        extra = ""
        if self.precision != "full" or self.cost != "sad":
            extra = f", {self.precision} pixel, cost {self.cost!r}"
        return (f"<MotionField {rows} x {cols} blocks of {self.block} x {self.block}, "
                f"range {self.range}, method {self.method!r}{extra}>")


def _pixels(steps, precision):
    """Steps of the precision as pixels: the int32 array itself at full precision."""
    if precision == "full":
        return steps
    return steps.astype(_np.float64) / _PRECISIONS[precision]


def motion_field(image1, image2, block=8, range=8, direction=2, threshold=0.0, smooth=False,
                 method="exact", precision="full", cost="sad"):
    """Estimate the motion field between two images.

    Parameters
    ----------
    image1, image2 : numpy.ndarray
        uint8, both H x W (intensity) or both H x W x 3 (RGB), of the same
        size and at least one block. Any strides; packed intensity planes
        are read in place.
    block : int
        Block size B, a power of two from 1 to 256.
    range : int
        Search range R: candidates lie within +/- R pixels (0 to 1024).
    direction : int
        2 (the viewer's): blocks of image 2 are searched in image 1 and
        image 2 is predicted; 1: the roles swap.
    threshold : float
        Blocks of image 1 whose rescaled deviation is below it keep (0, 0)
        unsearched; 0 searches every block.
    smooth : bool
        Vector-median smoothing of the field (SADs are those of the
        smoothed vectors).
    method : str
        The search, one of ``search_methods()``: ``'exact'`` equals an
        exhaustive search; the others are heuristics, which check a few
        positions per block and take no threshold. A heuristic's field is
        quenby-batch's ``--method`` field for the same pair; ``epzs``
        starts without earlier pairs here (``block_motion`` carries them).
    precision : str
        ``'full'`` (whole pixels), ``'half'`` or ``'quarter'``: the exact
        search is then exact over every fractional position (H.264's luma
        interpolation between pixels), a heuristic's whole-pixel vectors
        are refined as codecs refine them, and the prediction interpolates
        each colour channel. ``dx`` and ``dy`` are then float64 pixels.
    cost : str
        What a match costs: ``'sad'``, ``'ssd'`` (squared differences) or
        ``'satd'`` (4 x 4 Hadamard, blocks of 4 and more); ``sad`` holds it.

    Returns
    -------
    MotionField
        ``dx``, ``dy``, ``sad``, ``x``, ``y`` as int32 (rows, cols) arrays
        (``dx``, ``dy`` float64 pixels at half or quarter precision), plus
        ``psnr``, ``prediction`` and ``error`` on request, and the
        ``precision`` and ``cost`` the field was found with.

    Raises
    ------
    TypeError
        An image that is not a uint8 NumPy array, a parameter of the wrong type.
    ValueError
        A wrong shape, sizes that differ, images smaller than one block, a
        block size, range, direction or threshold out of bounds (a threshold
        with a heuristic), an unknown method (the message lists the names),
        a precision or cost that is none of the names (the message names the
        argument), or images too large for the memory there is to spare.

    Examples
    --------
    >>> import numpy as np, quenby
    >>> t = np.random.default_rng(1).integers(0, 256, (70, 70), dtype=np.uint8)
    >>> a, b = t[2:66, 4:68], t[1:65, 2:66]   # image 2: image 1 moved 2 right, 1 down
    >>> f = quenby.motion_field(a, b, block=16, range=4)
    >>> f
    <MotionField 4 x 4 blocks of 16 x 16, range 4, method 'exact'>
    >>> f.dx[1, 1], f.dy[1, 1], f.sad[1, 1]   # an inner block: to its match in image 1
    (-2, -1, 0)
    >>> q = quenby.motion_field(a, b, block=16, range=4, precision="quarter")
    >>> q.dx[1, 1], q.precision
    (-2.0, 'quarter')
    """
    p = _parameters(block, range, direction, threshold, smooth, method, precision, cost)
    x, y, dx, dy, sad = _quenby.field(image1, image2, p["block"], p["range"], p["direction"],
                                      p["threshold"], p["smooth"], p["method"],
                                      precision=p["precision"], cost=p["cost"])
    return MotionField(image1, image2, x, y, dx, dy, sad, p)


def _frames_of(frames):
    """An iterator of the frames of an (N, H, W[, 3]) array or an iterable of images."""
    if isinstance(frames, _np.ndarray):
        if frames.ndim not in (3, 4):
            raise ValueError("frames must be an (N, H, W) or (N, H, W, 3) array, not shape "
                             f"{frames.shape}")
        return iter(frames)
    try:
        return iter(frames)
    except TypeError:
        raise TypeError("frames must be an array or an iterable of images, not "
                        f"{type(frames).__name__}") from None


def block_motion(frames, block=8, range=8, direction=2, threshold=0.0, smooth=False,
                 method="exact", precision="full", cost="sad"):
    """Motion vectors of every consecutive pair of frames, in scikit-video's layout.

    ``frames`` is an (N, H, W) or (N, H, W, 3) uint8 array, or an iterable
    of images (a list, ``read_clip(...)``). Pair k is frames k and k + 1:
    with direction 2, the blocks of frame k + 1 are searched in frame k, as
    ``skvideo.motion.blockMotion`` does, so a notebook switches by changing
    its import (``mbSize`` is ``block``, ``p`` is ``range``).

    Returns an (N - 1, rows, cols, 2) int32 array whose last axis holds
    (dy, dx). Parameters and errors are those of ``motion_field``; a frame
    that cannot pair with the first is refused naming it. With ``'epzs'``
    and ``'umh'`` the pairs are searched as quenby-batch searches a clip:
    the fields of earlier pairs carry over as predictors. At ``precision``
    ``'half'`` or ``'quarter'`` the layout stays and the array holds
    float64 pixels.

    Examples
    --------
    >>> import numpy as np, quenby
    >>> t = np.random.default_rng(1).integers(0, 256, (70, 70), dtype=np.uint8)
    >>> a, b = t[2:66, 4:68], t[1:65, 2:66]   # image 2: image 1 moved 2 right, 1 down
    >>> v = quenby.block_motion(np.stack([a, b, a]), block=16, range=4)
    >>> v.shape, v[0, 1, 1].tolist(), v[1, 1, 1].tolist()   # (dy, dx) per block
    ((2, 4, 4, 2), [-1, -2], [1, 2])
    """
    p = _parameters(block, range, direction, threshold, smooth, method, precision, cost)
    carry = _quenby.SearcherCarry()
    fields = []
    previous = None
    for k, frame in enumerate(_frames_of(frames)):
        # Each frame is converted to intensity once, then read in place.
        plane = _quenby.intensity(_checked_frame(frame, k))
        if previous is not None:
            try:
                _, _, dx, dy, _ = _quenby.field(previous, plane, p["block"], p["range"],
                                                p["direction"], p["threshold"], p["smooth"],
                                                p["method"], carry, k - 1, p["precision"],
                                                p["cost"])
            except ValueError as problem:
                raise ValueError(f"frames {k - 1} and {k}: {problem}") from None
            fields.append(_np.stack((_pixels(dy, p["precision"]), _pixels(dx, p["precision"])),
                                    axis=-1))
        previous = plane
    if len(fields) == 0:
        raise ValueError("frames must hold at least two frames")
    return _np.stack(fields)


def _checked_frame(frame, k):
    """Frame k, with the frame named in any complaint about its type or shape."""
    if not isinstance(frame, _np.ndarray):
        raise TypeError(f"frame {k} must be a NumPy array of uint8, not {type(frame).__name__}")
    if frame.dtype != _np.uint8:
        raise TypeError(f"frame {k} must hold uint8 values, not {frame.dtype}")
    if frame.ndim != 2 and not (frame.ndim == 3 and frame.shape[2] == 3):
        raise ValueError(f"frame {k} must be H x W (intensity) or H x W x 3 (RGB), "
                         f"not shape {frame.shape}")
    return frame


def read_image(path):
    """Read an image file (PNG, JPEG, BMP, TIFF, GIF, PNM, WebP, ...) as H x W x 3 uint8 RGB.

    The viewer's decoder (FFmpeg's libraries), recognising the file by its
    content. Raises FileNotFoundError, PermissionError, or ValueError for a
    file that cannot be decoded or whose declared size needs more memory
    than there is to spare.

    Examples
    --------
    >>> import numpy as np, quenby
    >>> t = np.random.default_rng(1).integers(0, 256, (70, 70), dtype=np.uint8)
    >>> a, b = t[2:66, 4:68], t[1:65, 2:66]   # image 2: image 1 moved 2 right, 1 down
    >>> import os, tempfile
    >>> folder = os.path.join(tempfile.mkdtemp(), "pair")
    >>> _ = quenby.export_pair(folder, a, b, block=16, range=4)
    >>> p = quenby.read_image(os.path.join(folder, "prediction.png"))
    >>> p.shape, p.dtype
    ((64, 64, 3), dtype('uint8'))
    """
    return _quenby.read_image(_path_bytes(path))


def _path_bytes(path):
    """The bytes the system names the file by, from a str (surrogate escapes
    too), bytes or os.PathLike path, as Python's own file functions take it."""
    import os
    try:
        return os.fsencode(os.fspath(path))
    except TypeError:
        raise TypeError(f"path must be a string or path, not {type(path).__name__}") from None


def _path_text(path):
    import os
    return os.fsdecode(_path_bytes(path))


class _Clip:
    """The frames of a clip, decoded in order as H x W x 3 uint8 RGB arrays."""

    def __init__(self, path, size, frames):
        width, height = (0, 0) if size is None else _size_pair(size)
        self.path = _path_text(path)
        self._file = _quenby.ClipFile(_path_bytes(path), width, height)
        self.frame_count = self._file.frame_count
        self._frames = _frame_numbers(frames, self.frame_count, self.path)

    def __len__(self):
        return len(self._frames)

    def __iter__(self):
        for k in self._frames:
            yield self._file.read(k)

    def __repr__(self):
        return f"<quenby clip {self.path!r}: {len(self)} of {self.frame_count} frames>"


def _size_pair(size):
    try:
        width, height = size
    except (TypeError, ValueError):
        raise TypeError("size must be a pair (W, H)") from None
    width = _integer(width, "the width", f"from 1 to {_INT_MAX}")
    height = _integer(height, "the height", f"from 1 to {_INT_MAX}")
    if width < 1 or height < 1:
        raise ValueError(f"size must be positive, not {width} x {height}")
    return width, height


def _frame_numbers(frames, count, path):
    """The frame numbers asked for, checked against the clip's length."""
    if frames is None:
        return list(range(count))
    if isinstance(frames, slice):
        return list(range(count)[frames])
    try:
        numbers = [_integer(k, "a frame number", f"from 0 to {count - 1}") for k in frames]
    except TypeError as problem:
        if "frame number" in str(problem):
            raise
        raise TypeError("frames must be None, a slice or an iterable of frame numbers, not "
                        f"{type(frames).__name__}") from None
    for k in numbers:
        if k < 0 or k >= count:
            raise ValueError(f"{path} has no frame {k}: its frames are 0 to {count - 1}")
    return numbers


def read_clip(path, size=None, frames=None):
    """Open a clip and iterate over its frames as H x W x 3 uint8 RGB arrays.

    Reads .y4m, .mp4, .mkv, ... by content, and raw 8-bit 4:2:0 ``.yuv``
    clips, which need ``size=(W, H)``. ``frames`` picks frames by number:
    None for all, a slice (``slice(10, 20)``) or any iterable of numbers
    (``range(0, 50, 2)``). The returned object has ``len()`` (frames it
    yields) and ``frame_count`` (frames in the clip), and can be iterated
    again. Frames decode without the GIL, through the viewer's decoder.

    Examples
    --------
    >>> import os, tempfile, numpy as np, quenby
    >>> path = os.path.join(tempfile.mkdtemp(), "grey.yuv")   # 3 raw 4:2:0 frames of 64 x 64
    >>> np.full((3, 64 * 64 * 3 // 2), 128, np.uint8).tofile(path)
    >>> frames = quenby.read_clip(path, size=(64, 64))
    >>> len(frames), next(iter(frames)).shape
    (3, (64, 64, 3))
    """
    return _Clip(path, size, frames)


def psnr(a, b):
    """PSNR in dB between two images, the viewer's measure.

    Measured on intensity (0.299 R + 0.587 G + 0.114 B, unrounded) over
    every pixel, peak 255; ``math.inf`` when the images are equal. Both are
    uint8 arrays of the same shape, H x W or H x W x 3.

    Examples
    --------
    >>> import numpy as np, quenby
    >>> t = np.random.default_rng(1).integers(0, 256, (70, 70), dtype=np.uint8)
    >>> a, b = t[2:66, 4:68], t[1:65, 2:66]   # image 2: image 1 moved 2 right, 1 down
    >>> f = quenby.motion_field(a, b, block=16, range=4)
    >>> round(quenby.psnr(b, f.prediction), 2) == round(f.psnr, 2)
    True
    >>> quenby.psnr(a, a)
    inf
    """
    value = _quenby.psnr(a, b)
    return math.inf if value == -1.0 else float(value)


class Verification:
    """A field held against the exhaustive search.

    ``identical`` (also the truth value), ``differing_blocks`` (a count),
    ``mask`` (rows x cols, True where the vectors differ) and ``expected``
    (the exhaustive search's (rows, cols, 2) (dy, dx) vectors).
    """

    def __init__(self, mask, expected):
        self.mask = mask
        self.expected = expected
        self.differing_blocks = int(mask.sum())
        self.identical = self.differing_blocks == 0

    def __bool__(self):
        return self.identical

    def __repr__(self):
        return (f"<Verification: {self.differing_blocks} of {self.mask.size} vectors differ "
                "from the exhaustive search>")


def verify(image1, image2, field):
    """Compare a field's vectors with the plain exhaustive search on the same images.

    ``field`` is a ``MotionField`` from ``motion_field`` on these images,
    searched with threshold 0 and without smoothing (the exhaustive search
    searches every block and does not smooth). Returns a ``Verification``,
    true when every vector is identical. The exhaustive search is slow: on
    1280 x 720 at +/- 32 it takes minutes.

    Examples
    --------
    >>> import numpy as np, quenby
    >>> t = np.random.default_rng(1).integers(0, 256, (70, 70), dtype=np.uint8)
    >>> a, b = t[2:66, 4:68], t[1:65, 2:66]   # image 2: image 1 moved 2 right, 1 down
    >>> quenby.verify(a, b, quenby.motion_field(a, b, block=16, range=4))
    <Verification: 0 of 16 vectors differ from the exhaustive search>
    """
    if not isinstance(field, MotionField):
        raise TypeError(f"field must be a MotionField, not {type(field).__name__}")
    if field.threshold != 0.0:
        raise ValueError("verify compares every block with the exhaustive search, so the "
                         "field needs threshold 0")
    if field.smooth:
        raise ValueError("verify compares the searched vectors: the field must not be smoothed")
    dx, dy = _quenby.exhaustive_field(image1, image2, field.block, field.range, field.direction,
                                      field.precision, field.cost)
    if dx.shape != field.dx.shape:
        raise ValueError(f"the field's grid {field.dx.shape} is not that of these images "
                         f"{dx.shape}")
    steps_x, steps_y = field._steps
    mask = (dx != steps_x) | (dy != steps_y)
    expected = (_pixels(dy, field.precision), _pixels(dx, field.precision))
    return Verification(mask, _np.stack(expected, axis=-1))


def export_pair(folder, image1, image2, names=("image1", "image2"), block=8, range=8,
                direction=2, threshold=0.0, smooth=False, method="exact", overwrite=False,
                precision="full", cost="sad"):
    """Write into ``folder`` what ``quenby-batch --out`` writes for this pair.

    prediction.png, error.png, vectors.png, vectors_plain.png, sad.png,
    work.png, field.csv and summary.json, the same bytes as quenby-batch's
    for the same images, names and parameters but for the duration; all
    eight or none. ``names`` are the names the
    images go by in summary.json (quenby-batch writes the paths it was
    given; ``clip_frame_name(path, k)`` names a clip's frame). Creates the
    folder when missing. Returns summary.json's content as a dict.
    ``method`` is ``--method``'s: every file then comes from that search,
    and summary.json names it. Results that other parameters made in the
    folder are replaced only with ``overwrite=True``, as quenby-batch
    replaces them only with ``--overwrite``. While another export or
    quenby-batch run writes into the folder with other parameters, the
    export is refused, ``overwrite`` or not. Raises OSError when the folder
    cannot be written, holds such results or is being written so.
    ``precision`` and ``cost`` are ``--precision``'s and ``--cost``'s: at
    half or quarter precision field.csv holds dx and dy in pixels as
    decimals, and summary.json states both.

    Examples
    --------
    >>> import numpy as np, quenby
    >>> t = np.random.default_rng(1).integers(0, 256, (70, 70), dtype=np.uint8)
    >>> a, b = t[2:66, 4:68], t[1:65, 2:66]   # image 2: image 1 moved 2 right, 1 down
    >>> import os, tempfile
    >>> folder = os.path.join(tempfile.mkdtemp(), "pair")
    >>> summary = quenby.export_pair(folder, a, b, block=16, range=4)
    >>> sorted(os.listdir(folder))[:4], round(summary["psnr_db"], 2)
    (['error.png', 'field.csv', 'prediction.png', 'sad.png'], 11.9)
    """
    import json
    p = _parameters(block, range, direction, threshold, smooth, method, precision, cost)
    name1, name2 = names
    summary = _quenby.export_pair(_path_bytes(folder), image1, image2, _name_bytes(name1),
                                  _name_bytes(name2),
                                  p["block"], p["range"], p["direction"], p["threshold"],
                                  p["smooth"], p["method"], bool(overwrite),
                                  p["precision"], p["cost"])
    return json.loads(summary)


def read_flow(path):
    """A Middlebury .flo file of true motion as an H x W x 2 float32 array of (u, v).

    (u, v) at pixel (x, y) of frame 1 is where that pixel moves in frame 2,
    in pixels; unknown motion (above 1e9 in the file) is NaN. Raises
    OSError for a file that cannot be read or is no .flo file.

    Examples
    --------
    >>> import os, tempfile, numpy as np, quenby
    >>> path = os.path.join(tempfile.mkdtemp(), "truth.flo")
    >>> with open(path, "wb") as file:   # "PIEH", width, height, then (u, v) per pixel
    ...     np.array([202021.25], "<f4").tofile(file)
    ...     np.array([64, 64], "<i4").tofile(file)
    ...     np.tile(np.array([2, 1], "<f4"), 64 * 64).tofile(file)
    >>> flow = quenby.read_flow(path)
    >>> flow.shape, flow.dtype, flow[0, 0].tolist()
    ((64, 64, 2), dtype('float32'), [2.0, 1.0])
    """
    return _quenby.read_flow(_path_bytes(path))


class EndpointError:
    """A field measured against the true motion (``endpoint_error``).

    ``blocks``: (rows, cols) float64, each block's endpoint error in pixels
    against the mean true motion over its known pixels (NaN where none is
    known); ``mean``: their mean; ``mean_angular_deg``: the mean angular
    error in degrees (the angle between (u, v, 1) and the true (u, v, 1)).
    """

    def __init__(self, blocks, mean, mean_angular_deg):
        self.blocks, self.mean, self.mean_angular_deg = blocks, mean, mean_angular_deg

    def __repr__(self):
        return (f"<EndpointError mean {self.mean:.3f} px, angular {self.mean_angular_deg:.2f}"
                " deg>")


def endpoint_error(field, flow):
    """How far a ``MotionField`` lies from the true motion ``flow`` (as ``read_flow`` gives).

    A block's vector points from a block of image 2 to its match in image 1
    (direction 2), so the motion it stands for is its negation; with
    direction 1 it points from image 1 to image 2 and stands for itself.
    Either way a perfect translation gives 0. Returns an ``EndpointError``.
    Raises ValueError when the flow is not H x W x 2 of the field's images.

    Examples
    --------
    >>> import numpy as np, quenby
    >>> t = np.random.default_rng(1).integers(0, 256, (70, 70), dtype=np.uint8)
    >>> a, b = t[2:66, 4:68], t[1:65, 2:66]   # image 2: image 1 moved 2 right, 1 down
    >>> flow = np.zeros((64, 64, 2), np.float32)
    >>> flow[..., 0], flow[..., 1] = 2, 1   # every pixel of image 1 moves (2, 1)
    >>> e = quenby.endpoint_error(quenby.motion_field(a, b, block=16, range=4), flow)
    >>> e.blocks[1:3, 1:3].tolist()   # the inner blocks found the true motion
    [[0.0, 0.0], [0.0, 0.0]]
    """
    if not isinstance(field, MotionField):
        raise TypeError(f"field must be a MotionField, not {type(field).__name__}")
    flow = _np.asarray(flow, dtype=_np.float32)
    height, width = field._images[0].shape[:2]
    if flow.ndim != 3 or flow.shape != (height, width, 2):
        raise ValueError(f"flow must be an array of shape {(height, width, 2)} (the images' "
                         f"size, (u, v) per pixel), not {flow.shape}")
    dx, dy = field._steps
    errors, mean, angular = _quenby.endpoint_errors(field.x, field.y, dx, dy, field.block,
                                                    field.direction, field.precision, flow)
    return EndpointError(errors.reshape(field.shape), mean, angular)


def clip_frame_name(path, k):
    """The name frame k of a clip goes by in quenby-batch's results: ``'PATH frame K'``.

    Examples
    --------
    >>> import quenby
    >>> quenby.clip_frame_name("clip.y4m", 12)
    'clip.y4m frame 12'
    """
    import os
    return os.fsdecode(_quenby.clip_frame_name(_path_bytes(path),
                                               _integer(k, "k", f"from 0 to {_INT_MAX}")))


def _name_bytes(name):
    """A name for summary.json: a path's bytes, or any other value's text."""
    return _path_bytes(name) if _is_path(name) else str(name).encode("utf-8", "surrogateescape")


def _is_path(value):
    import os
    return isinstance(value, (str, bytes, os.PathLike))


def _numbered_pairs(clip, size, frames):
    """(pair number, image 1, image 2) of a clip path or a sequence of frames.

    A clip's pair is numbered by its first frame's number, as quenby-batch
    numbers it; a sequence's by its first frame's place.
    """
    if _is_path(clip):
        source = _Clip(clip, size, frames)
        numbers, images = source._frames, iter(source)
        for before, after in zip(numbers, numbers[1:]):
            if after <= before:
                raise ValueError("frames must increase, so that each pair is numbered by its "
                                 f"first frame: {before} is followed by {after}")
    else:
        if size is not None or frames is not None:
            raise TypeError("size and frames go with a clip path, not with frames given as arrays")
        images = _frames_of(clip)
        numbers = None
    previous = None
    for place, frame in enumerate(images):
        frame = _checked_frame(frame, place if numbers is None else numbers[place])
        if previous is not None:
            number = place - 1 if numbers is None else numbers[place - 1]
            yield number, previous, frame
        previous = frame


def compare(image1, image2=None, block=8, range=8, direction=2, smooth=False, size=None,
            frames=None, per_pair=False, precision="full", cost="sad", truth=None):
    """The exact search and every heuristic on a pair or a clip: ``quenby-batch --compare``.

    Give two images (as for ``motion_field``), or as ``image1`` alone a
    clip's path (``size`` and ``frames`` as for ``read_clip``) or a
    sequence of frames (as for ``block_motion``). Pair k is frame k and the
    next one taken. ``block``, ``range``, ``direction`` and ``smooth`` are
    those of ``motion_field``; every block is searched (no threshold).
    ``epzs`` and ``umh`` carry their predictors from pair to pair while
    the pairs follow each other (frame k + 1 starts pair k + 1).

    Returns a dict of NumPy arrays, one entry per column of the table, in
    this order, with quenby-batch's ``compare.csv`` names:

    - ``method``: the method's name (``'exact'`` first, then
      ``search_methods()``'s heuristics);
    - ``mean_sad``: mean SAD of its vectors per block;
    - ``sad_excess_percent``: its excess over the exact search's, in %;
    - ``psnr_db``: PSNR of its prediction, dB;
    - ``psnr_loss_db``: the exact prediction's PSNR minus this one;
    - ``vectors_exact_percent``: blocks whose vector is the exact one, %;
    - ``sads_exact_percent``: blocks whose SAD is the exact SAD, %;
    - ``checks_per_block``: positions checked per block (NaN for exact);
    - ``duration_s``: the search alone, the fastest of three runs.

    The rows: by default one per method, the means over the pairs, as
    quenby-batch prints the table (for one pair, that pair's values; PSNRs
    average over the pairs with an error, and are ``inf`` when none has
    one). With ``per_pair=True``, one row per pair and method, as
    ``compare.csv`` holds them, with a ``pair`` column (int) first. The
    loss columns are float64, with ``inf`` where the exact search leaves
    no error.

    At ``precision`` ``'half'`` or ``'quarter'`` the exact row is the exact
    fractional search, and the others are whole-pixel searches refined the
    codec's way (``'exact+refine'``, ``'tss+refine'``, ...), measured
    against it. Under ``cost`` ``'ssd'`` or ``'satd'`` every method searches
    by that cost and the columns are named after it (``mean_ssd``, ...).
    With ``truth``, the pair's true motion as ``read_flow`` gives it, two
    more columns give each method's ``mean_endpoint_error`` (pixels) and
    ``mean_angular_error_deg``, as ``endpoint_error`` defines them; it
    describes one pair, so it goes with two images only.

    Raises TypeError or ValueError as ``motion_field`` does, ValueError for
    fewer than two frames; a clip that cannot be read raises as
    ``read_clip`` does. Searches run without the GIL.

    Examples
    --------
    >>> import numpy as np, quenby
    >>> t = np.random.default_rng(1).integers(0, 256, (70, 70), dtype=np.uint8)
    >>> a, b = t[2:66, 4:68], t[1:65, 2:66]   # image 2: image 1 moved 2 right, 1 down
    >>> table = quenby.compare(a, b, block=16, range=4)
    >>> table["method"][:3].tolist(), table["psnr_loss_db"][:2].tolist()
    (['exact', 'esa', 'tss'], [0.0, 0.0])
    """
    block = _integer(block, "block", _BLOCK_RANGE)
    range = _integer(range, "range", _SEARCH_RANGE)
    direction = _integer(direction, "direction", _DIRECTIONS)
    precision = _choice(precision, "precision", _PRECISIONS)
    cost = _choice(cost, "cost", _COSTS)
    comparison = _quenby.MethodComparison(block, range, direction, bool(smooth), precision, cost)
    if truth is not None:
        if image2 is None:
            raise TypeError("truth describes one pair: give two images with it")
        comparison.set_truth(_np.asarray(truth, dtype=_np.float32))
    if image2 is not None:
        if _is_path(image1):
            raise TypeError("compare takes two images, or a clip path alone")
        comparison.add_pair(image1, image2, 0)
    else:
        for number, first, second in _numbered_pairs(image1, size, frames):
            try:
                comparison.add_pair(first, second, number)
            except ValueError as problem:
                raise ValueError(f"pair {number}: {problem}") from None
        if comparison.pair_count == 0:
            raise ValueError("compare needs two images, or a clip of at least two frames")
    table = comparison.table(bool(per_pair))
    table["method"] = _np.array(table["method"])
    return table


# compensate() predicts from any field; quenby.skvideo is the scikit-video drop-in.
from ._compensate import compensate  # noqa: E402
from . import skvideo  # noqa: E402
