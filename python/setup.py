"""Builds the `ploxa` extension with the tree's CMake build and hands setuptools the installed
package folder ploxa/: the module (ploxa.abi3.so, limited API 3.10), the engine's shared library
beside it and the package's __init__.py, stripped of their debug information (the build folder
keeps the unstripped ones).

One wheel, built once with Debian's python3, setuptools and wheel, installs on every
interpreter from 3.10 on (scripts/wheel).

PLOXA_BUILD_DIR names the CMake build folder (default: build-release/ at the root of the tree,
at the build type's -O2 and shared with scripts/bench; scripts/test's build/ is -O1 without debug
information); PLOXA_JOBS the parallel jobs (default 2).
"""

import os
import pathlib
import shutil
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(os.environ.get("PLOXA_BUILD_DIR", ROOT / "build-release"))
        jobs = os.environ.get("PLOXA_JOBS", "2")
        # The folder that holds the package folder ploxa/.
        out = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parents[1]
        # The staging folder outlives a build: what an earlier layout left there would ship too.
        shutil.rmtree(out / "ploxa", ignore_errors=True)
        for stale in ("ploxa.abi3.so", "libploxa_core.so"):
            (out / stale).unlink(missing_ok=True)
        if not (build / "CMakeCache.txt").exists():
            # A configured build folder reconfigures itself when it needs to.
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "ploxa_python", "-j", jobs],
                       check=True)
        # The install step gives the module its $ORIGIN search path for libploxa_core.so.
        subprocess.run(["cmake", "--install", str(build), "--component", "python", "--strip",
                        "--prefix", str(out)], check=True)

    def get_ext_filename(self, ext_name):
        return os.path.join(*ext_name.split(".")) + ".abi3.so"


setup(
    packages=[],
    py_modules=[],
    ext_modules=[Extension("ploxa.ploxa", sources=[], py_limited_api=True)],
    cmdclass={"build_ext": CMakeBuild},
    options={"bdist_wheel": {"py_limited_api": "cp310"}},
)
