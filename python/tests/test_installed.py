"""The installed build: the same ploxa.abi3.so under every interpreter from 3.10 on, the pip
installation into a virtual environment, and the one wheel that every interpreter installs."""

import os
import pathlib
import struct
import subprocess
import sys
import zipfile

import pytest

from conftest import BUILD, PACKAGE_DIR, ROOT, SANITIZER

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


MINORS = (10, 11, 12, 13)
# pip's look for a newer pip of its own asks the package index even with --no-index.
OFFLINE_PIP = dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INDEX="1")


# A sanitized module loads only into a process that starts with the sanitizer's runtime, as the
# build's own interpreter wrapper (python/python3) does: neither a virtual environment's nor
# another version's interpreter can load it.
plain_build_only = pytest.mark.skipif(
    bool(SANITIZER), reason=f"a {SANITIZER} build's module loads only in its interpreter wrapper")


def interpreter(minor):
    versions = sorted(PYENV.glob(f"3.{minor}.*")) if PYENV.is_dir() else []
    python = versions[-1] / "bin" / "python3" if versions else None
    return python if python is not None and python.exists() else None


def interpreters():
    return [pytest.param(interpreter(minor), id=f"3.{minor}") for minor in MINORS]


@plain_build_only
@pytest.mark.parametrize("python", interpreters())
def test_the_same_module_imports_under_each_interpreter(python):
    if python is None:
        pytest.skip("interpreter not installed")
    out = subprocess.run([str(python), "-c", SMOKE, str(PACKAGE_DIR)], capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]


@plain_build_only
def test_pip_installs_the_module_into_a_virtual_environment(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, timeout=120)
    env = dict(os.environ, PLOXA_BUILD_DIR=str(BUILD))
    env.update(PIP_DISABLE_PIP_VERSION_CHECK="1")
    pip = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation",
                          "--no-index", str(ROOT / "python")], capture_output=True, text=True,
                         env=env, timeout=600, cwd=tmp_path)
    assert pip.returncode == 0, pip.stdout[-2000:] + pip.stderr[-2000:]
    out = subprocess.run([str(venv / "bin" / "python"), "-c",
                          "import ploxa; print(ploxa.__file__)"], capture_output=True, text=True,
                         timeout=60, cwd=tmp_path)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip().startswith(str(venv))


# Run inside a virtual environment that installed the wheel: the package folder holds the
# module and the engine's library, nothing else of ploxa sits at the top of site-packages.
INSTALLED = """
import os, sysconfig
import ploxa
site = sysconfig.get_paths()["platlib"]
assert os.path.dirname(ploxa.__file__) == os.path.join(site, "ploxa"), ploxa.__file__
tops = sorted(n for n in os.listdir(site) if "ploxa" in n)
assert len(tops) == 2 and tops[0] == "ploxa" and tops[1].endswith(".dist-info"), tops
assert {"ploxa.abi3.so", "libploxa_core.so"} <= set(os.listdir(os.path.join(site, "ploxa")))
assert len(ploxa.__all__) == 14 and ploxa.CallClient.__module__ == "ploxa"
assert ploxa.Ploxa.create_native_vad().analyze_frames(bytes(320)) == 0.0
"""


def elf_sections(data):
    """The section names of a 64-bit little-endian ELF file."""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    entsize, count, names_index = struct.unpack_from("<HHH", data, 0x3A)

    def header(i):
        name, _, _, _, offset, size = struct.unpack_from("<IIQQQQ", data, shoff + i * entsize)
        return name, offset, size

    _, names_at, _ = header(names_index)
    return {data[names_at + n:data.index(b"\0", names_at + n)].decode()
            for n, _, _ in map(header, range(count))}


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """The wheel as scripts/wheel builds it, once for the module's tests."""
    out = tmp_path_factory.mktemp("wheel")
    build = subprocess.run([str(ROOT / "scripts" / "wheel"), str(out)], capture_output=True,
                           text=True, env=dict(OFFLINE_PIP, PLOXA_BUILD_DIR=str(BUILD)),
                           timeout=600)
    assert build.returncode == 0, build.stdout[-2000:] + build.stderr[-2000:]
    (path,) = out.glob("ploxa-*.whl")
    return path


def test_the_wheel_is_one_stripped_abi3_package(wheel):
    assert wheel.name.endswith("-cp310-abi3-linux_x86_64.whl"), wheel.name
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        assert {n.split("/")[0] for n in names} == {"ploxa", wheel.name.split("-cp")[0] +
                                                     ".dist-info"}, names
        for library in ("ploxa/ploxa.abi3.so", "ploxa/libploxa_core.so"):
            sections = elf_sections(archive.read(library))
            assert ".dynsym" in sections and not {".debug_info", ".symtab"} & sections, library


def test_two_interpreters_from_3_10_at_least_are_there_to_install_the_wheel():
    present = [f"3.{minor}" for minor in MINORS if interpreter(minor)]
    assert len(present) >= 2, f"only {present} of 3.10 to 3.13 under {PYENV}"


@plain_build_only
@pytest.mark.parametrize("python", interpreters())
def test_the_wheel_installs_with_the_own_pip_of_each_interpreter(wheel, python, tmp_path):
    if python is None:
        pytest.skip("interpreter not installed")
    venv = tmp_path / "venv"
    subprocess.run([str(python), "-m", "venv", str(venv)], check=True, timeout=120)
    pip = subprocess.run([str(venv / "bin" / "python"), "-m", "pip", "install", "--no-deps",
                          str(wheel)], capture_output=True, text=True, env=OFFLINE_PIP,
                         timeout=300, cwd=tmp_path)
    assert pip.returncode == 0, pip.stdout[-2000:] + pip.stderr[-2000:]
    out = subprocess.run([str(venv / "bin" / "python"), "-c", INSTALLED], capture_output=True,
                         text=True, timeout=60, cwd=tmp_path)
    assert out.returncode == 0, out.stderr[-2000:]
