"""pip route to the tolvek package: builds the compiled module and the libraries it links (and
nothing else of the project) with CMake, and puts them into the package folder, where the
module finds the libraries by $ORIGIN.

Offline, with Debian's setuptools, wheel, pybind11 and numpy:

    /usr/bin/python3 -m venv --system-site-packages ~/venvs/tolvek
    ~/venvs/tolvek/bin/pip install --no-build-isolation --no-index ./python
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        staging = Path(self.build_temp).resolve() / "staging"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build),
                     f"-DPython_EXECUTABLE={sys.executable}", "-DTVK_BUILD_PYTHON=ON",
                     "-DTVK_BUILD_TESTS=OFF", "-DTVK_BUILD_BENCHMARKS=OFF", "-DTVK_BUILD_EXAMPLES=OFF",
                     # Optimised as the project's default build, without the debug information
                     # (a third of the compile time; the code is the same).
                     "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG",
                     # The package and the libraries it links side by side: tolvek/ below the prefix.
                     "-DTVK_PYTHON_BUNDLE=ON", "-DTVK_PYTHON_INSTALL_DIR=.", "-DCMAKE_INSTALL_LIBDIR=tolvek"]
        if shutil.which("ccache"):
            configure.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
        subprocess.check_call(configure)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.check_call(["cmake", "--build", str(build), "-j", jobs,
                               "--target", "tolvek_python", "tolvek_python_stubs"])
        shutil.rmtree(staging, ignore_errors=True)
        for component in ("tolvek_python", "tolvek_python_bundle"):
            subprocess.check_call(["cmake", "--install", str(build), "--prefix", str(staging),
                                   "--component", component], stdout=subprocess.DEVNULL)
        target = Path(self.get_ext_fullpath(ext.name)).parent
        target.mkdir(parents=True, exist_ok=True)
        for path in (staging / "tolvek").iterdir():
            # The module, its stubs and the libraries under the names the module asks for (.so.0).
            if path.name.startswith("_core") or (path.name.startswith("lib") and path.name.endswith(".so.0")):
                shutil.copy(path, target / path.name)


setup(
    packages=["tolvek"],
    package_data={"tolvek": ["py.typed", "picture/*"]},
    ext_modules=[Extension("tolvek._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
