"""examples/dask_clips.py on a local cluster of two worker processes writes
what quenby-batch --out writes for each clip, byte for byte but for the
durations."""

import importlib.machinery
import json
import os
import pathlib
import types

import pytest

from conftest import SOURCE_DIR, textured_frames, write_y4m

distributed = pytest.importorskip("dask.distributed")

EXAMPLE = SOURCE_DIR / "examples" / "dask_clips.py"


def load_example():
    """The example script, imported as the module dask_clips."""
    loader = importlib.machinery.SourceFileLoader("dask_clips", str(EXAMPLE))
    module = types.ModuleType(loader.name)
    module.__file__ = str(EXAMPLE)
    loader.exec_module(module)
    return module


def without_durations(path):
    """The file's bytes, durations replaced by a mark."""
    if path.name == "summary.json":
        summary = json.loads(path.read_text())
        assert summary["duration_s"] >= 0
        summary["duration_s"] = "duration"
        return json.dumps(summary).encode()
    if path.name == "sequence.csv":
        rows = [line.split(",") for line in path.read_text().split("\n")]
        return "\n".join(",".join(row[:1] + ["duration"] + row[2:]) for row in rows).encode()
    return path.read_bytes()


def tree(folder):
    return {str(p.relative_to(folder)): without_durations(p)
            for p in sorted(pathlib.Path(folder).rglob("*")) if p.is_file()}


def test_dask_example_writes_what_quenby_batch_writes(tmp_path, batch, monkeypatch):
    clips = [write_y4m(tmp_path / "left.y4m", textured_frames(5, 32, 48, step=(1, 2), rgb=True)),
             write_y4m(tmp_path / "right.y4m", textured_frames(4, 48, 32, step=(-2, 1), seed=3,
                                                               rgb=True))]
    example = load_example()
    # The worker processes import the example's functions and the module.
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(
        [str(EXAMPLE.parent), os.environ.get("PYTHONPATH", "")]))
    parameters = dict(block=8, range=4, direction=2, threshold=0.0, smooth=False)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        written = example.run(client, clips, str(tmp_path / "dask"), parameters, pairs_per_task=2)
    assert len(written) == 2

    for clip in clips:
        name = pathlib.Path(clip).stem
        batch(clip, "-b", 8, "-r", 4, "--out", tmp_path / "batch" / name)
        expected, actual = tree(tmp_path / "batch" / name), tree(tmp_path / "dask" / name)
        assert sorted(actual) == sorted(expected)
        assert len(expected) == 1 + 8 * (4 if name == "left" else 3)
        for file in expected:
            assert actual[file] == expected[file], file


def test_pairs_a_killed_worker_left_unfinished_are_done_again(tmp_path, capsys):
    clip = write_y4m(tmp_path / "clip.y4m", textured_frames(4, 32, 48, rgb=True))
    example = load_example()
    out = tmp_path / "out"
    parameters = dict(block=8, range=4)
    example.run_pairs(clip, 0, 3, str(out), parameters)
    whole = tree(out / "clip" / "pair_000001")
    # Unfinished as an older export left them: empty, or with a temporary only.
    empty, partial = out / "clip" / "pair_000000", out / "clip" / "pair_000001"
    for folder in (empty, partial):
        for file in folder.iterdir():
            file.unlink()
    (partial / ".prediction.png.0.partial-host-1").write_bytes(b"x")
    rows = example.run_pairs(clip, 0, 3, str(out), parameters)
    assert [k for k, _, _ in rows] == [0, 1, 2]
    said = capsys.readouterr().err
    for folder in (empty, partial):
        assert f"{folder}: left unfinished by a killed worker; its pair is done again" in said
        assert sorted(file.name for file in folder.iterdir()) == sorted(example.RESULT_FILES)
    assert "pair_000002" not in said
    assert tree(partial) == whole
