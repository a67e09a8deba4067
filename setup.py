"""Builds the extension quenby._quenby with the project's CMake build.

Only the module's targets are built (the engine, the heuristics, the
pipeline and the extension), for the interpreter that runs pip, in
build-pip/ of the source tree. With ccache on PATH, compiled objects are
reused across builds and across copies of the tree: CCACHE_BASEDIR is set
to the tree, so that its paths do not enter the cache's keys.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
BUILD = ROOT / "build-pip"


def project_version():
    """The version of project() in CMakeLists.txt, the one source of it."""
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*Quenby\s+VERSION\s+([0-9.]+)", text)
    if found is None:
        raise RuntimeError("CMakeLists.txt names no project version")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("building quenby needs cmake (Debian: apt-get install cmake)")
        # One build folder per interpreter: the extension is built for it.
        build_dir = BUILD / f"cmake-{sys.implementation.cache_tag}"
        env = dict(os.environ)
        configure = [
            cmake, "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DQUENBY_BUILD_VIEWER=OFF", "-DQUENBY_BUILD_TESTS=OFF",
            "-DQUENBY_BUILD_BENCH=OFF", "-DQUENBY_BUILD_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in env:
            configure.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
            env.setdefault("CCACHE_BASEDIR", str(ROOT))
        subprocess.run(configure, check=True, env=env)
        jobs = env.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run([cmake, "--build", str(build_dir), "--target", ext.target, "-j", jobs],
                       check=True, env=env)
        built = sorted((build_dir / "python" / "quenby").glob("_quenby*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build left {len(built)} extensions in "
                               f"{build_dir / 'python' / 'quenby'}, not one")
        destination = pathlib.Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], destination)


setup(
    version=project_version(),
    packages=["quenby"],
    package_dir={"quenby": "python/quenby"},
    ext_modules=[CMakeExtension("quenby._quenby", "quenby_python_module")],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' own build folder would be the CMake build's ./build.
    options={"build": {"build_base": str(BUILD / "setuptools")}},
    zip_safe=False,
)
