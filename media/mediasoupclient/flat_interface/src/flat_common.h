// What every function of the flat interface shares: the one catch-all, reading JSON text and
// handing texts out.
#pragma once

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ploxa/wire_json/node.h"

namespace ploxa::mediasoupclient::flat {

// Called only while an exception is being handled: one line on standard error naming it.
inline void log_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    std::cerr << "Caught exception from libmediasoup: " << error.what() << std::endl;
  } catch (...) {
    std::cerr << "Caught unknown exception from libmediasoup." << std::endl;
  }
}

// Runs `body`; anything thrown is logged and turns into `failure`.
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    log_exception();
    return failure;
  }
}
template <class F>
void guarded_void(F&& body) noexcept {
  try {
    body();
  } catch (...) {
    log_exception();
  }
}

// One JSON value, white space around it allowed; the reader's error is thrown.
inline nlohmann::json read_json(const char* text) {
  if (text == nullptr) throw std::invalid_argument("null JSON text");
  auto parsed = wire_json::parse_json(std::string_view(text));
  if (!parsed) throw std::runtime_error(parsed.error().to_string());
  return std::move(parsed).value();
}

// Compact JSON; a string that is not UTF-8 throws.
inline std::string write_json(const nlohmann::json& value) {
  return value.dump();
}

// A new copy the caller releases with `mediasoupclient_free_string`.
inline char* hand_out(const std::string& text) {
  char* copy = ::strdup(text.c_str());
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

}  // namespace ploxa::mediasoupclient::flat
