// Helpers for the libFuzzer targets that sit in each component's fuzz/ folder.
//
// A target defines `extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t)`: it feeds
// the bytes to a reader of outside input and checks what must hold for every input (no
// crash, a written form that reads back the same, two readers that agree). A broken property
// aborts through PLOXA_FUZZ_CHECK so libFuzzer keeps the input, and so the corpus replay that
// CTest runs fails. The same source builds as a fuzzer (clang, scripts/fuzz) and as a replay
// program (any compiler, replay_main.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ploxa::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz property broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace ploxa::fuzz

#define PLOXA_FUZZ_CHECK(cond) ((cond) ? (void)0 : ::ploxa::fuzz::fail(#cond, __FILE__, __LINE__))
