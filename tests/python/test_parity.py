"""One job, one answer: quenby-batch, the module's motion_field and its
export_pair give the same fields, SADs, prediction and error bytes, PSNR and
result files on the same inputs (all but the durations)."""

import csv
import json
import math
import subprocess
import sys

import numpy as np
import pytest

import quenby
from quenby import _quenby
from conftest import SHARED_DATA, textured_frames, write_ppm, write_y4m

RESULT_FILES = ["prediction.png", "error.png", "vectors.png", "vectors_plain.png", "sad.png",
                "work.png", "field.csv", "summary.json"]

# (name, image size (height, width), options of both front ends)
CASES = [
    ("exact", (64, 96), dict(block=8, range=4)),
    ("heuristic", (64, 96), dict(block=8, range=6, method="tss")),
    ("size the block does not divide", (70, 101), dict(block=16, range=5)),
    ("direction 1", (64, 96), dict(block=8, range=4, direction=1)),
    ("smoothing", (72, 96), dict(block=8, range=6, smooth=True)),
]


def batch_options(options):
    args = ["-b", options["block"], "-r", options["range"]]
    if "method" in options:
        args += ["--method", options["method"]]
    if "direction" in options:
        args += ["--direction", options["direction"]]
    if options.get("smooth"):
        args += ["--smooth"]
    return args


def summary_without_duration(folder):
    summary = json.loads((folder / "summary.json").read_text())
    summary.pop("duration_s")
    return summary


def field_rows(folder):
    with open(folder / "field.csv", newline="") as file:
        return [{key: int(value) for key, value in row.items()} for row in csv.DictReader(file)]


def assert_same_results(batch_folder, python_folder):
    for name in RESULT_FILES:
        if name == "summary.json":
            assert summary_without_duration(python_folder) == summary_without_duration(batch_folder)
        else:
            assert (python_folder / name).read_bytes() == (batch_folder / name).read_bytes(), name


def assert_field_is_the_files(field, folder):
    rows = field_rows(folder)
    assert [row["dx"] for row in rows] == field.dx.ravel().tolist()
    assert [row["dy"] for row in rows] == field.dy.ravel().tolist()
    assert [row["sad"] for row in rows] == field.sad.ravel().tolist()
    assert np.array_equal(field.prediction, quenby.read_image(folder / "prediction.png"))
    assert np.array_equal(field.error, quenby.read_image(folder / "error.png"))
    psnr = json.loads((folder / "summary.json").read_text())["psnr_db"]
    if psnr is None:
        assert field.psnr == math.inf
    else:
        assert np.float32(field.psnr) == np.float32(psnr)


def pair_of_size(tmp_path, height, width):
    frames = textured_frames(2, height, width, step=(2, -3), seed=31, rgb=True)
    return frames, [write_ppm(tmp_path / f"parity{k}.ppm", frame) for k, frame in enumerate(frames)]


@pytest.mark.parametrize("name, size, options", CASES, ids=[case[0] for case in CASES])
def test_batch_motion_field_and_export_agree(tmp_path, batch, name, size, options):
    frames, paths = pair_of_size(tmp_path, *size)
    batch_folder = tmp_path / "batch"
    batch(*paths, *batch_options(options), "--out", batch_folder)
    python_folder = tmp_path / "python"
    quenby.export_pair(python_folder, *frames, names=paths, **options)
    assert_same_results(batch_folder, python_folder)
    assert_field_is_the_files(quenby.motion_field(*frames, **options), batch_folder)


def test_real_pair_agrees_and_covers_the_whole_image(tmp_path, batch):
    paths = [SHARED_DATA / "foreman_cif_1.png", SHARED_DATA / "foreman_cif_2.png"]
    if not all(path.exists() for path in paths):
        pytest.skip(f"{SHARED_DATA} does not hold the foreman pair")
    images = [quenby.read_image(path) for path in paths]
    # 64 x 64 blocks leave strips of 32 columns and 32 rows outside them.
    options = dict(block=64, range=16)
    batch_folder = tmp_path / "batch"
    batch(*paths, *batch_options(options), "--out", batch_folder)
    field = quenby.motion_field(*images, **options)
    assert_field_is_the_files(field, batch_folder)
    assert field.psnr > 25.0
    python_folder = tmp_path / "python"
    quenby.export_pair(python_folder, *images, names=[str(path) for path in paths], **options)
    assert_same_results(batch_folder, python_folder)


def test_identical_images_of_any_size_predict_exactly():
    image = textured_frames(1, 388, 584, seed=3, rgb=True)[0]
    field = quenby.motion_field(image, image.copy(), block=8, range=4)
    assert field.psnr == math.inf
    assert np.array_equal(field.prediction, image)
    assert np.all(field.error == 128)


def test_clip_with_carried_predictors_agrees(tmp_path, batch):
    frames = textured_frames(5, 64, 96, step=(5, -6), seed=21, rgb=True)
    clip = write_y4m(tmp_path / "parity.y4m", frames)
    options = dict(block=8, range=8, method="epzs")
    batch_folder = tmp_path / "batch"
    batch(clip, *batch_options(options), "--out", batch_folder)
    decoded = list(quenby.read_clip(clip))
    vectors = quenby.block_motion(decoded, **options)
    for k in range(len(decoded) - 1):
        folder = batch_folder / f"pair_{k:06d}"
        rows = field_rows(folder)
        assert [row["dy"] for row in rows] == vectors[k, ..., 0].ravel().tolist(), k
        assert [row["dx"] for row in rows] == vectors[k, ..., 1].ravel().tolist(), k
        prediction, error, psnr = _quenby.predict(decoded[k], decoded[k + 1],
                                                  vectors[k, ..., 1], vectors[k, ..., 0], 8, 2)
        assert np.array_equal(prediction, quenby.read_image(folder / "prediction.png")), k
        assert np.array_equal(error, quenby.read_image(folder / "error.png")), k
        summary = json.loads((folder / "summary.json").read_text())
        assert np.float32(psnr) == np.float32(summary["psnr_db"]), k


def test_export_refuses_results_of_other_parameters(tmp_path):
    frames, _ = pair_of_size(tmp_path, 64, 96)
    folder = tmp_path / "results"
    quenby.export_pair(folder, *frames, block=8, range=4)
    before = (folder / "summary.json").read_bytes()
    with pytest.raises(OSError, match="holds results made with other parameters.*overwrite=True"):
        quenby.export_pair(folder, *frames, block=8, range=2)
    assert (folder / "summary.json").read_bytes() == before
    # The same parameters again replace their own results; others only when asked.
    quenby.export_pair(folder, *frames, block=8, range=4)
    summary = quenby.export_pair(folder, *frames, block=8, range=2, overwrite=True)
    assert summary["parameters"]["range"] == 2


HOLDER = r"""
import fcntl, sys
with open(sys.argv[1], "w+") as lock:
    lock.write(sys.argv[2])
    lock.flush()
    fcntl.lockf(lock, fcntl.LOCK_SH, 1, 1)
    print("held", flush=True)
    sys.stdin.read()
"""


def test_export_is_refused_while_another_writer_of_other_parameters_holds_the_folder(tmp_path):
    frames, _ = pair_of_size(tmp_path, 64, 96)
    folder = tmp_path / "held"
    folder.mkdir()
    written = quenby.export_pair(tmp_path / "elsewhere", *frames, block=8, range=4)
    # Another writer, as quenby-batch holds the folder: in another process, a
    # shared lock on the writers' byte of the lock file, which names its
    # parameters.
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(folder / ".quenby-lock"),
                               json.dumps(written["parameters"], separators=(",", ":"))],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"held\n"
        for overwrite in (False, True):
            with pytest.raises(OSError, match="another run is writing results made with other "
                                              r"parameters \(\{\"block\":8,\"range\":4"):
                quenby.export_pair(folder, *frames, block=8, range=2, overwrite=overwrite)
        assert sorted(path.name for path in folder.iterdir()) == [".quenby-lock"]
        # The same parameters share the folder.
        shared = quenby.export_pair(folder, *frames, block=8, range=4)
        assert shared["parameters"] == written["parameters"]
        assert (folder / "field.csv").read_bytes() == (tmp_path / "elsewhere" / "field.csv").read_bytes()
    finally:
        holder.communicate()
    summary = quenby.export_pair(folder, *frames, block=8, range=2, overwrite=True)
    assert summary["parameters"]["range"] == 2
