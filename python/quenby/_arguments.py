"""Checks of the arguments every public function takes."""

import operator

_INT_MIN, _INT_MAX = -2**31, 2**31 - 1


def _integer(value, name, valid=None):
    """``value`` as an int; TypeError naming ``name`` for anything else.

    A value no C int holds is a ValueError naming ``name`` and its range
    ``valid`` (a phrase such as ``"from 0 to 1024"``); values within the C
    int range are the engine's to check.
    """
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not _INT_MIN <= number <= _INT_MAX:
        raise ValueError(f"{name} must be {valid or f'from {_INT_MIN} to {_INT_MAX}'}, "
                         f"not {number}")
    return number
