"""File names of any bytes, numbers out of every range, and other small
things the module must say clearly rather than fail on."""
import os
import pathlib

import numpy as np
import pytest

import quenby
from conftest import textured_frames, write_ppm, write_y4m

GREY = np.zeros((32, 48), np.uint8)


def undecodable(name):
    """A str name as the system gives it, its bytes that are not UTF-8 as U+FFFD."""
    return os.fsencode(name).decode("utf-8", "replace")


@pytest.fixture
def odd_names(tmp_path):
    """A picture, a clip and a folder whose names are not UTF-8."""
    folder = os.path.join(os.fsencode(tmp_path), b"r\xe9sultats")
    picture = os.path.join(os.fsencode(tmp_path), b"image_\xff.ppm")
    clip = os.path.join(os.fsencode(tmp_path), b"clip_\xfe.y4m")
    frames = textured_frames(3, 32, 48, rgb=True)
    write_ppm(picture, frames[0])
    write_y4m(clip, frames)
    return picture, clip, folder


def path_forms(path):
    """The forms Python's own file functions take: bytes, str with surrogate
    escapes, os.PathLike."""
    return [path, os.fsdecode(path), pathlib.Path(os.fsdecode(path))]


def test_names_that_are_not_utf8_are_read_and_written(odd_names):
    picture, clip, folder = odd_names
    expected = quenby.read_image(picture)
    for form in path_forms(picture):
        assert np.array_equal(quenby.read_image(form), expected), repr(form)
    for form in path_forms(clip):
        assert len(list(quenby.read_clip(form))) == 3, repr(form)
    assert quenby.clip_frame_name(clip, 2) == os.fsdecode(clip) + " frame 2"
    frames = list(quenby.read_clip(clip))
    for form, clip_form in zip(path_forms(folder), path_forms(clip)):
        name = quenby.clip_frame_name(clip_form, 0)
        summary = quenby.export_pair(form, frames[0], frames[1], names=(picture, name),
                                     overwrite=True)
        assert summary["image1"]["path"] == undecodable(os.fsdecode(picture))
        assert summary["image2"]["path"] == undecodable(os.fsdecode(clip))
        assert summary["image2"]["frame"] == 0
        assert os.path.isfile(os.path.join(folder, b"summary.json"))


def test_errors_name_such_files_as_python_does(odd_names, tmp_path):
    missing = os.path.join(os.fsencode(tmp_path), b"absent_\xff.png")
    for form in path_forms(missing):
        with pytest.raises(FileNotFoundError) as raised:
            quenby.read_image(form)
        assert os.fsdecode(missing) in str(raised.value)
    _, clip, _ = odd_names
    with pytest.raises(IndexError, match="has no frame 7"):
        quenby.read_clip(os.fsdecode(clip))._file.read(7)


NUMBER_CASES = {
    "block": (lambda: quenby.motion_field(GREY, GREY, block=2**31),
              "block must be a power of two from 1 to 256, not 2147483648"),
    "range": (lambda: quenby.motion_field(GREY, GREY, range=2**31),
              "range must be from 0 to 1024, not 2147483648"),
    "negative range": (lambda: quenby.motion_field(GREY, GREY, range=-2**31 - 1),
                       "range must be from 0 to 1024, not -2147483649"),
    "direction": (lambda: quenby.compare(GREY, GREY, direction=2**40),
                  "direction must be 1 or 2, not 1099511627776"),
    "compare block": (lambda: quenby.compare(GREY, GREY, block=2**31),
                      "block must be a power of two from 1 to 256"),
    "width": (lambda: quenby.read_clip("clip.yuv", size=(2**31 + 5, 3)),
              "the width must be from 1 to 2147483647, not 2147483653"),
    "height": (lambda: quenby.read_clip("clip.yuv", size=(3, 2**63)),
               "the height must be from 1 to 2147483647, not 9223372036854775808"),
    "frame name": (lambda: quenby.clip_frame_name("clip.y4m", 2**40),
                   "k must be from 0 to 2147483647, not 1099511627776"),
}


@pytest.mark.parametrize("case", NUMBER_CASES, ids=list(NUMBER_CASES))
def test_numbers_out_of_range_name_the_argument_and_its_range(case):
    call, words = NUMBER_CASES[case]
    with pytest.raises(ValueError) as raised:
        call()
    assert words in str(raised.value)
    assert "array(" not in str(raised.value)


def test_frame_numbers_beyond_every_int_are_refused_with_the_clips_range(odd_names):
    _, clip, _ = odd_names
    with pytest.raises(ValueError, match="a frame number must be from 0 to 2, not 1099511627776"):
        quenby.read_clip(clip, frames=[0, 2**40])


def test_pairs_of_a_clip_are_numbered_once_each(odd_names):
    _, clip, _ = odd_names
    with pytest.raises(ValueError, match="frames must increase.*2 is followed by 2"):
        quenby.compare(clip, frames=[0, 2, 2, 1])
    table = quenby.compare(clip, frames=[0, 2], per_pair=True)
    assert set(table["pair"].tolist()) == {0}


def test_a_size_past_every_count_is_not_printed_as_a_size():
    # The largest size an array may have here: its count of bytes saturates.
    huge = np.broadcast_to(np.zeros((1, 1), np.uint8), (2**29 - 1, 2**29 - 1))
    with pytest.raises(ValueError) as raised:
        quenby.motion_field(huge, huge)
    message = str(raised.value)
    assert "more bytes than a 64-bit count holds" in message
    assert "18446744073" not in message


def test_what_is_not_a_regular_file_is_refused_without_waiting(tmp_path):
    fifo = tmp_path / "pipe.png"
    os.mkfifo(fifo)
    for read in (quenby.read_image, quenby.read_clip):
        with pytest.raises(ValueError, match="not a regular file"):
            read(fifo)


def test_export_pair_names_its_eight_files(tmp_path):
    quenby.export_pair(tmp_path / "out", GREY, GREY)
    written = sorted(path.name for path in (tmp_path / "out").iterdir())
    assert len(written) == 8
    for name in written:
        assert name in quenby.export_pair.__doc__
    assert "all eight or none" in " ".join(quenby.export_pair.__doc__.split())
