"""Builds the extension module with the project's CMake build (a plain Release
build of the module's target and what it links) and installs it as the
package zelvan_orvale: the module is the package's __init__, so that its type
stubs and the py.typed marker can sit beside it, where type checkers look.

The CMake build folder is setuptools' build_temp (under build/), kept between
runs: installing again from the same tree rebuilds only what changed.
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
MODULE_TARGET = "zelvan_orvale_python"


def project_version():
    cmake_lists = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(zelvan_orvale VERSION ([0-9.]+)", cmake_lists).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve()
        configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                     "-DORVALE_BUILD_TESTS=OFF", f"-DORVALE_PYTHON={sys.executable}"]
        if "CMAKE_GENERATOR" not in os.environ and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", MODULE_TARGET, "--parallel", jobs], check=True)
        # pybind11 names the module with the interpreter's extension suffix, as setuptools does.
        built = build_dir / "src" / "python_module" / self.get_ext_filename("zelvan_orvale")
        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, destination)


setup(
    version=project_version(),
    packages=["zelvan_orvale"],
    package_dir={"zelvan_orvale": "src/python_module/zelvan_orvale"},
    package_data={"zelvan_orvale": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("zelvan_orvale.__init__", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
