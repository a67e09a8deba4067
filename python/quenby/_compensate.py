"""Motion compensation from any whole-pixel field, in NumPy."""

import numpy as _np

from ._arguments import _INT_MAX, _integer


def _block_size(value, name):
    value = _integer(value, name, f"from 1 to {_INT_MAX}")
    if value < 1:
        raise ValueError(f"{name} must be at least 1, not {value}")
    return value


def _vector_array(field):
    """``field`` as an int64 (rows, cols, 2) array of (dy, dx)."""
    try:
        vectors = _np.asarray(field)
    except (TypeError, ValueError):
        raise TypeError("field must be a MotionField or a (rows, cols, 2) array of (dy, dx), "
                        f"not {type(field).__name__}") from None
    if vectors.dtype.kind not in "biuf":
        raise TypeError("field must hold whole-pixel displacements (integers), not "
                        f"{vectors.dtype}")
    if vectors.ndim != 3 or vectors.shape[2] != 2:
        raise ValueError("field must be a (rows, cols, 2) array of (dy, dx), not shape "
                         f"{vectors.shape}")
    if vectors.dtype.kind == "f":
        if not _np.all(_np.isfinite(vectors)):
            raise ValueError("field holds NaN or infinite displacements")
        if _np.any(vectors != _np.round(vectors)):
            raise ValueError("field holds fractional displacements: compensate predicts from "
                             "whole-pixel vectors only")
    return vectors.astype(_np.int64)


def compensate(reference, field, block=None):
    """Predict an image from ``reference`` by a motion field.

    Every whole block of the predicted image copies the block of
    ``reference`` its vector points at; the strips right of and below the
    whole blocks copy ``reference``'s co-located pixels (zero displacement),
    as the viewer and ``quenby-batch`` predict them.

    Parameters
    ----------
    reference : numpy.ndarray
        The image the vectors point into, H x W or H x W x C, any dtype
        (image 1 of a ``motion_field`` in direction 2, frame k for pair k of
        ``block_motion``).
    field : MotionField or array_like
        A ``MotionField`` (its own block size), or a (rows, cols, 2) array
        of whole-pixel (dy, dx) per block, ``block_motion``'s layout, with
        rows = H // block and cols = W // block.
    block : int, optional
        The block size; needed with an array, and when given with a
        ``MotionField`` it must be the field's.

    Returns
    -------
    numpy.ndarray
        The prediction, of ``reference``'s shape and dtype.

    Raises
    ------
    TypeError
        A reference that is not a NumPy array, a field that is neither, an
        array without ``block``.
    ValueError
        Shapes that do not agree, fractional displacements, or a vector
        whose block would leave ``reference`` (the message names the block).

    Examples
    --------
    >>> import numpy as np, quenby
    >>> t = np.random.default_rng(1).integers(0, 256, (70, 70), dtype=np.uint8)
    >>> a, b = t[2:66, 4:68], t[1:65, 2:66]   # image 2: image 1 moved 2 right, 1 down
    >>> f = quenby.motion_field(a, b, block=16, range=4)
    >>> np.array_equal(quenby.compensate(a, f), f.prediction)
    True
    """
    if not isinstance(reference, _np.ndarray):
        raise TypeError(f"reference must be a NumPy array, not {type(reference).__name__}")
    if reference.ndim not in (2, 3):
        raise ValueError(f"reference must be H x W or H x W x C, not shape {reference.shape}")
    from . import MotionField
    if isinstance(field, MotionField):
        if getattr(field, "precision", "full") != "full":
            raise ValueError("compensate predicts from whole-pixel fields only, not precision "
                             f"{field.precision}")
        if block is not None and _block_size(block, "block") != field.block:
            raise ValueError(f"block is {block}, but the field's blocks are {field.block}")
        block = field.block
        vectors = _np.stack((field.dy, field.dx), axis=-1).astype(_np.int64)
    else:
        vectors = _vector_array(field)
        if block is None:
            raise TypeError("block must be given with a field given as an array")
        block = _block_size(block, "block")

    height, width = reference.shape[:2]
    rows, cols = vectors.shape[:2]
    if (rows, cols) != (height // block, width // block):
        raise ValueError(f"field has {rows} x {cols} blocks, but a {height} x {width} reference "
                         f"holds {height // block} x {width // block} blocks of {block}")

    dy, dx = vectors[..., 0], vectors[..., 1]
    top = _np.arange(rows)[:, None] * block + dy
    left = _np.arange(cols)[None, :] * block + dx
    outside = (top < 0) | (top + block > height) | (left < 0) | (left + block > width)
    if outside.any():
        r, c = (int(i) for i in _np.argwhere(outside)[0])
        raise ValueError(f"the vector (dy, dx) = ({dy[r, c]}, {dx[r, c]}) of block "
                         f"(row {r}, column {c}) points outside the {height} x {width} "
                         "reference")

    prediction = reference.copy()
    # Source row and column of every pixel the whole blocks cover.
    offsets = _np.arange(block)
    source_rows = (top[:, :, None] + offsets)             # rows, cols, block
    source_cols = (left[:, :, None] + offsets)
    row_index = source_rows.transpose(0, 2, 1).reshape(rows * block, cols)
    col_index = source_cols.reshape(rows, cols * block)
    row_index = _np.repeat(row_index, block, axis=1)      # rows*block, cols*block
    col_index = _np.repeat(col_index, block, axis=0)
    prediction[:rows * block, :cols * block] = reference[row_index, col_index]
    return prediction
