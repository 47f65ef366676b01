"""The installed build: the same ploxa.abi3.so under every interpreter from 3.10 on, and the
pip installation into a virtual environment."""

import os
import pathlib
import subprocess
import sys

import pytest

from conftest import BUILD, PACKAGE_DIR, ROOT

PYENV = pathlib.Path(os.environ.get("PYENV_ROOT", pathlib.Path.home() / ".pyenv")) / "versions"
SMOKE = """
import sys
sys.path.insert(0, sys.argv[1])
import ploxa
assert ploxa.__file__.endswith("ploxa.abi3.so"), ploxa.__file__
assert len(ploxa.__all__) == 14
vad = ploxa.Ploxa.create_native_vad()
assert vad.analyze_frames(bytes(320)) == 0.0
print(sys.version_info[:2])
"""


def interpreters():
    found = []
    for minor in (10, 11, 12, 13):
        versions = sorted(PYENV.glob(f"3.{minor}.*")) if PYENV.is_dir() else []
        found.append(pytest.param(versions[-1] / "bin" / "python3" if versions else None,
                                  id=f"3.{minor}"))
    return found


@pytest.mark.parametrize("python", interpreters())
def test_the_same_module_imports_under_each_interpreter(python):
    if python is None or not python.exists():
        pytest.skip("interpreter not installed")
    out = subprocess.run([str(python), "-c", SMOKE, str(PACKAGE_DIR)], capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]


def test_pip_installs_the_module_into_a_virtual_environment(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, timeout=120)
    env = dict(os.environ, PLOXA_BUILD_DIR=str(BUILD))
    pip = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation",
                          "--no-index", str(ROOT / "python")], capture_output=True, text=True,
                         env=env, timeout=600, cwd=tmp_path)
    assert pip.returncode == 0, pip.stdout[-2000:] + pip.stderr[-2000:]
    out = subprocess.run([str(venv / "bin" / "python"), "-c",
                          "import ploxa; print(ploxa.__file__)"], capture_output=True, text=True,
                         timeout=60, cwd=tmp_path)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip().startswith(str(venv))
