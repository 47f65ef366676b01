// Completions of the media objects' non-blocking writes and reads, and the sample view of a
// bytes object.
//
// The device layer calls back on its own threads, possibly after the Python object is gone
// (requests still queued). It gets a registry key instead of a pointer: a late call finds no
// sink and does nothing. A sink's map is changed only with the interpreter lock held.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "py.h"

namespace ploxa::python {

class CompletionSink {
 public:
  explicit CompletionSink(std::uint8_t channels) : channels(channels) {}
  const std::uint8_t channels;  // sizes the samples a read hands over
  // Per-object request ids, from 0, whether or not a completion is given.
  std::uint64_t next_request_id() { return next_id_++; }
  void store(std::uint64_t id, PyObject* completion);
  // Removes and returns the completion of `id` (empty when there is none).
  Ref take(std::uint64_t id);

 private:
  std::uint64_t next_id_ = 0;
  std::unordered_map<std::uint64_t, Ref> pending_;
};

// The device layer's user data for a sink, and the sink behind it.
std::uint64_t register_sink(const std::shared_ptr<CompletionSink>& sink);
void unregister_sink(std::uint64_t key);
std::shared_ptr<CompletionSink> find_sink(void* user_data);
inline void* sink_user_data(std::uint64_t key) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(key));
}

// Entry points handed to the device layer.
void on_frames_written(void* user_data, std::uint64_t request_id, std::size_t frames);
void on_frames_read(void* user_data, std::uint64_t request_id, const std::int16_t* samples,
                    std::size_t frames);

// 16-bit samples of a bytes object: borrowed in place when 2-byte aligned, else copied.
class AlignedI16Data {
 public:
  AlignedI16Data(const char* data, std::size_t bytes) {
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(std::int16_t) == 0) {
      samples_ = reinterpret_cast<const std::int16_t*>(data);
    } else {
      copy_.resize(bytes / 2);
      std::memcpy(copy_.data(), data, copy_.size() * 2);
      samples_ = copy_.data();
    }
  }
  const std::int16_t* samples() const { return samples_; }

 private:
  const std::int16_t* samples_ = nullptr;
  std::vector<std::int16_t> copy_;
};

}  // namespace ploxa::python
