// GStreamer plumbing shared by the engine's sources: init, element creation, SDP text.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ploxa/webrtc/result.h"

namespace ploxa::webrtc::gst {

inline constexpr const char* kLogTarget = "ploxa::webrtc";

// Initialises GStreamer once per process; later calls do nothing.
void ensure_initialized();

// Held by work of the engine's threads that the process's end must not cut through: OpenSSL's
// clean-up at exit frees the locks a key in the making takes, and a plugin that loads after
// the exit has finalized the libraries runs GLib's constructors again and GObject aborts. The
// exit waits for held work before those clean-ups; once the process has begun to end, a new
// hold is refused (false) and the work is not started.
class ExitHold {
 public:
  enum class Wait {
    // A bounded time: the work may wait for a lock the exiting thread holds (a plugin's load,
    // for GStreamer's plugin lock).
    kBounded,
    // Until it is done: computation that waits for nothing, as a key's prime search.
    kToItsEnd,
  };
  explicit ExitHold(Wait wait = Wait::kBounded);
  ~ExitHold();
  ExitHold(const ExitHold&) = delete;
  ExitHold& operator=(const ExitHold&) = delete;
  explicit operator bool() const { return held_; }

 private:
  Wait wait_;
  bool held_ = false;
};

// The factory of that name with its plugin loaded, without an instance; nothing when the
// plugin is not installed.
GstElementFactory* load_factory(const char* name);

// A new element, or nothing when its plugin is not installed.
GstElement* make(const char* factory, const char* name = nullptr);
bool has_element(const char* factory);
// Whether `element` was made by the factory named `factory` (instances' names are numbered).
bool made_by(GstElement* element, std::string_view factory);

// Keeps NSS, which libsrtp encrypts with here, open for the rest of the process. libsrtp opens
// it for each cipher it makes and closes it with the last one, so its self-tests when the SRTP
// plugin loads, and a call's first session after the last one ended, each set NSS up and tore
// it down again: some 30 ms of CPU beside the process's first join. Once is enough.
void keep_srtp_crypto_open();

// Loads the plugins every call uses and sets up their elements' classes, so that the first
// peer connection of the process does not: loading them (SRTP's cipher self-tests among it)
// cost the first join a hundred milliseconds and more. One element per step, so that a thread
// that serves other tasks runs them in between; false once every step was done.
bool preload_call_element(std::size_t step);
// Makes one element of that factory and drops it, so that its plugin is loaded; nothing once
// the process has begun to end.
void preload_element(const char* factory);

// Parses SDP text; nothing when it does not parse.
GstWebRTCSessionDescription* parse_description(GstWebRTCSDPType type, const std::string& sdp);
std::string description_text(const GstWebRTCSessionDescription* description);

// What a value of a type the reader has no rule for becomes: its GStreamer text (an
// enumeration without a nick: its number), or null.
enum class OtherValues { kSerialized, kNull };

// Reads a GstStructure (and nested structures) as JSON; enumerations by their nick.
nlohmann::json structure_json(const GstStructure* s, OtherValues others);

// The error a promise replied with, if any.
std::optional<std::string> promise_error(GstPromise* promise);

// Holds one reference to a GObject.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : ptr_(adopted) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : ptr_(o.ptr_) { o.ptr_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    std::swap(ptr_, o.ptr_);
    return *this;
  }
  ~Ref() {
    if (ptr_ != nullptr) g_object_unref(ptr_);
  }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

}  // namespace ploxa::webrtc::gst
