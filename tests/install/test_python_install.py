"""The Python package as pip installs it: the source tree, copied without any
build output, installed offline into a fresh virtual environment that sees
the system's packages (setuptools, pytest, mypy). The installed module is the
one imported, the module's own tests pass on it, stubtest finds its stubs
exact, and mypy checks a program against them."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent


def run(*command, cwd):
    # Nothing from the caller's environment may point Python at the build tree.
    env = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return subprocess.run([str(part) for part in command], cwd=cwd, env=env, capture_output=True, text=True)


def copy_sources(destination):
    def build_output(folder, names):
        at_root = Path(folder) == SOURCE
        return [name for name in names if name == "__pycache__" or (at_root and (name.startswith("build") or name == ".git"))]

    shutil.copytree(SOURCE, destination, ignore=build_output)


class Installation:
    def __init__(self, work):
        self.work = work
        self.python = work / "venv" / "bin" / "python"

    def run(self, *arguments):
        return run(self.python, *arguments, cwd=self.work)


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    work = tmp_path_factory.mktemp("python_install")
    copy_sources(work / "source")
    created = run(sys.executable, "-m", "venv", "--system-site-packages", work / "venv", cwd=work)
    assert created.returncode == 0, created.stderr
    installation = Installation(work)
    pip = installation.run("-m", "pip", "install", "--quiet", "--no-index", "--no-build-isolation", work / "source")
    assert pip.returncode == 0, pip.stdout + pip.stderr
    return installation


def test_the_installed_package_is_imported(installed):
    found = installed.run("-c", "import sysconfig, zelvan_orvale; print(zelvan_orvale.__file__); print(sysconfig.get_path('platlib'))")
    assert found.returncode == 0, found.stderr
    module_file, site_packages = map(Path, found.stdout.splitlines())
    package = Path(site_packages) / "zelvan_orvale"
    assert module_file.parent == package
    assert module_file.name.startswith("__init__.cpython-311")
    assert sorted(path.name for path in package.iterdir() if path.suffix != ".so") == ["__init__.pyi", "py.typed"]


def test_the_module_tests_pass_on_the_installed_module(installed):
    tests = installed.run("-m", "pytest", "-q", "-p", "no:cacheprovider", SOURCE / "tests" / "python")
    assert tests.returncode == 0, tests.stdout + tests.stderr


def test_stubtest_finds_the_stubs_exact(installed):
    stubtest = installed.run(HERE / "stubtest_all_classes.py")
    assert stubtest.returncode == 0, stubtest.stdout + stubtest.stderr


def test_mypy_checks_a_program_against_the_stubs(installed):
    # Every error mypy reports must be one that the program marks at the end
    # of its line ("# E: code"), and every mark must be reported.
    program = HERE / "typed_user.py"
    marked = {
        (number, match.group(1))
        for number, line in enumerate(program.read_text().splitlines(), start=1)
        if (match := re.search(r"# E: ([a-z-]+)$", line))
    }
    checked = installed.run("-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull, program)
    reported = {
        (int(match.group(1)), match.group(2))
        for match in re.finditer(r"^.*?:(\d+): error: .*\[([a-z-]+)\]$", checked.stdout, re.M)
    }
    assert reported == marked, checked.stdout
