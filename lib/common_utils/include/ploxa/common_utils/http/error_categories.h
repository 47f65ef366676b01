// Boost's error categories are function-local statics, made on first use and destroyed at
// exit in reverse order of making. One made after the engine's exit teardown was registered
// is destroyed before that teardown has stopped the threads that still use it; the teardown's
// registration makes them all first.
#pragma once

namespace ploxa::common_utils::http {

// Makes every error category the engine's network code can reach.
void make_error_categories();

}  // namespace ploxa::common_utils::http
