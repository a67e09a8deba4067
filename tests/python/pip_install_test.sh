#!/bin/sh
# pip install --no-build-isolation --no-index from a clean copy of the tree
# (its tracked files as they are in the working tree) into a fresh virtual
# environment made with --system-site-packages, then quenby imported and run
# from outside the tree. pip wheel from the same copy makes a wheel, which
# installs and runs in a second environment.
#   pip_install_test.sh SOURCE_DIR [PYTHON]     (PYTHON: /usr/bin/python3)
# Exit status 77 (a skip) when SOURCE_DIR is not a git checkout.
set -e
source="$1"
python="${2:-/usr/bin/python3}"
if ! git -C "$source" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  echo "$source is not a git checkout: no tracked files to copy" >&2
  exit 77
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# The module under test is the one pip installs, never the build tree's.
unset PYTHONPATH

started=$(date +%s)
mkdir "$scratch/tree" "$scratch/elsewhere"
# Files deleted but not yet committed are left out.
(cd "$source" && git ls-files -z | tar --null --ignore-failed-read -T - -cf - 2> /dev/null) |
  tar -xf - -C "$scratch/tree"

"$python" -m venv --system-site-packages "$scratch/venv"
cd "$scratch/elsewhere"
"$scratch/venv/bin/python" -m pip install -q --no-build-isolation --no-index "$scratch/tree"
installed=$(date +%s)

check='
import sys
import numpy as np
import quenby
from quenby.skvideo import blockComp, blockMotion

prefix = sys.argv[1]
assert quenby.__file__.startswith(prefix), quenby.__file__
rng = np.random.default_rng(1)
texture = rng.integers(0, 256, (60, 80)).astype(np.uint8)
# Frame k + 1 is frame k moved 2 rows down and 3 columns left.
video = np.stack([texture[8 - 2 * k:48 - 2 * k, 8 + 3 * k:72 + 3 * k] for k in range(3)])
expected = np.zeros((2, 5, 8, 2), np.int32)
expected[...] = (-2, 3)
vectors = quenby.block_motion(video, block=8, range=4)
inner = (slice(None), slice(1, -1), slice(1, -1))
assert np.array_equal(vectors[inner], expected[inner]), vectors[..., 0]
assert np.array_equal(blockMotion(video, method="ES", mbSize=8, p=4), vectors)
predicted = blockComp(video, vectors, mbSize=8)[..., 0]
assert np.array_equal(predicted[1:, 8:-8, 8:-8], video[1:, 8:-8, 8:-8])
assert "se3ss" in quenby.search_methods()
print("quenby", quenby.__file__)
'
"$scratch/venv/bin/python" -c "$check" "$scratch/venv/"

"$scratch/venv/bin/python" -m pip wheel -q --no-build-isolation --no-index --no-deps \
  -w "$scratch/wheels" "$scratch/tree"
wheel="$(ls "$scratch"/wheels/quenby-*.whl)"
"$python" -c "
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
for wanted in ('quenby/__init__.py', 'quenby/skvideo.py', 'quenby/_compensate.py'):
    assert wanted in names, (wanted, names)
assert any(n.startswith('quenby/_quenby') and n.endswith('.so') for n in names), names
" "$wheel"
"$python" -m venv --system-site-packages "$scratch/venv2"
"$scratch/venv2/bin/python" -m pip install -q --no-index "$wheel"
"$scratch/venv2/bin/python" -c "$check" "$scratch/venv2/"
finished=$(date +%s)
echo "pip install: $((installed - started)) s; wheel, its install and both checks: $((finished - installed)) s"
