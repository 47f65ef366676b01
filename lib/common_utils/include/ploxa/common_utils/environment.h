#pragma once

// The environment variables the engine takes, read at one point on the program's thread.
// A program may set variables at any time, and glibc's setenv may move the array a reader
// walks, so the engine's own threads never read the environment: they use these values.

#include <memory>
#include <optional>
#include <string>

namespace ploxa::common_utils {

struct ProcessEnvironment {
  std::optional<std::string> ssl_cert_file;     // SSL_CERT_FILE
  std::optional<std::string> ssl_cert_dir;      // SSL_CERT_DIR
  std::optional<std::string> gateway_url;       // PLOXA_GATEWAY_URL
  std::optional<std::string> default_stun_url;  // PLOXA_DEFAULT_STUN_URL
  std::optional<std::string> log_filter;        // PLOXA_LOG

  // Each variable that is set and not empty; call it where nothing else sets variables.
  static ProcessEnvironment read();
};

// Reads the variables now, on the caller's thread, for everything the engine starts after.
void read_process_environment();

// Reads them unless read since the last `forget_process_environment()` (context creation: a
// host that read them itself where it is safe keeps what it read).
void ensure_process_environment();

// The next context reads them again.
void forget_process_environment();

// The values read last; read now if never read (a program without a context, such as a test).
std::shared_ptr<const ProcessEnvironment> process_environment();

}  // namespace ploxa::common_utils
