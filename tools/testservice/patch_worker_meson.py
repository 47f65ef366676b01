#!/usr/bin/env python3
"""Points the SFU worker's meson files at Debian's libraries instead of its subprojects.

The upstream build pulls openssl, libuv, libsrtp2, usrsctp, abseil, nlohmann-json and
catch2 as meson subprojects, which would download them. Here every one of them is a
system package found through dependency(); the test binary and the shared-library
target (which only exist to link those subprojects whole) are dropped.
"""
import re
import sys
from pathlib import Path

SYSTEM_DEPS = """\
openssl_dep = dependency('openssl')
nlohmann_json_dep = dependency('nlohmann_json')
libuv_dep = dependency('libuv')
# Debian installs the headers under srtp2/; the worker includes <srtp.h>.
_srtp = dependency('libsrtp2')
libsrtp2_dep = declare_dependency(
  dependencies: _srtp,
  include_directories: include_directories(_srtp.get_variable(pkgconfig: 'includedir') + '/srtp2'),
)
usrsctp_dep = dependency('usrsctp')
absl_container_dep = dependency('absl_flat_hash_map')
absl_extra_deps = [
  dependency('absl_flat_hash_set'),
  dependency('absl_btree'),
  dependency('absl_inlined_vector'),
  dependency('absl_memory'),
]
absl_strings_dep = dependency('absl_strings')
absl_types_dep = dependency('absl_optional')
"""


def patch_root(path: Path) -> None:
    text = path.read_text()
    text = re.sub(r"meson_version:\s*'>= [0-9.]+'", "meson_version: '>= 0.63.0'", text)
    start = text.index("openssl_proj = subproject(")
    end = text.index("libwebrtc_include_directories")
    text = text[:start] + SYSTEM_DEPS + text[end:]
    # The worker executable is all we need: drop the whole-archive library and the tests.
    lib_start = text.index("link_whole = [")
    exe_start = text.index("executable(\n  'mediasoup-worker',")
    text = text[:lib_start] + text[exe_start:]
    text = text[: text.index("test_sources = [")]
    text = _replace_proj_vars(text)
    text = text.replace("  libwebrtc_dep,\n]", "  libwebrtc_dep,\n] + absl_extra_deps", 1)
    path.write_text(text)


def patch_libwebrtc(path: Path) -> None:
    text = path.read_text()
    text = re.sub(r"abseil_cpp_proj = subproject\(.*?\n\)\n", "", text, flags=re.S)
    path.write_text(_replace_proj_vars(text))


def _replace_proj_vars(text: str) -> str:
    return re.sub(r"\w+_proj\.get_variable\('(\w+)'\)", r"\1", text)


def main() -> int:
    worker = Path(sys.argv[1])
    patch_root(worker / "meson.build")
    patch_libwebrtc(worker / "deps" / "libwebrtc" / "meson.build")
    return 0


if __name__ == "__main__":
    sys.exit(main())
