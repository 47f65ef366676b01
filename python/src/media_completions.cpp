/*
 * Keeps the Python callables waiting for non-blocking audio writes and reads, and calls them when
 * the device layer reports a request done. A sink holds its callables by request id, and the
 * registry maps the number given to the device layer to that sink through a weak pointer. Both
 * entry points take the interpreter lock, look up the sink, remove the callable and only then call
 * it, so a request is answered at most once.
 */
#include "media_completions.h"

#include <mutex>

namespace ploxa::python {
namespace {

std::mutex
    g_sinks_mutex;  // guards g_sinks and g_next_completion_key; never held around Python code
std::unordered_map<std::uint64_t, std::weak_ptr<CompletionSink>> g_sinks;
std::uint64_t g_next_completion_key = 1;

}  // namespace

// Takes a reference of its own; storing under an id already present replaces the earlier callable.
void CompletionSink::store(std::uint64_t id, PyObject* completion) {
  Ref entry = Ref::borrow(completion);
  auto [it, inserted] = pending_.try_emplace(id, entry);
  if (!inserted) std::swap(it->second, entry);  // the old one goes after the map is settled
}

Ref CompletionSink::take(std::uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return {};
  // Moved out before the erase, so the reference passes to the caller and no Python object is
  // released inside the map.
  Ref entry = std::move(it->second);
  pending_.erase(it);
  return entry;
}

std::uint64_t register_sink(const std::shared_ptr<CompletionSink>& sink) {
  std::lock_guard lock(g_sinks_mutex);
  const std::uint64_t key = g_next_completion_key++;
  g_sinks.emplace(key, sink);
  return key;
}

void unregister_sink(std::uint64_t key) {
  std::lock_guard lock(g_sinks_mutex);
  g_sinks.erase(key);
}

std::shared_ptr<CompletionSink> find_sink(void* user_data) {
  // The pointer is only a number in disguise and is never dereferenced.
  const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(user_data));
  std::lock_guard lock(g_sinks_mutex);
  auto it = g_sinks.find(key);
  // An expired sink that is still registered also gives null, as lock() fails.
  return it == g_sinks.end() ? nullptr : it->second.lock();
}

void on_frames_written(void* user_data, std::uint64_t request_id, std::size_t frames) {
  GilGuard gil;
  if (!gil) return;  // the interpreter is ending
  std::shared_ptr<CompletionSink> sink = find_sink(user_data);
  if (!sink) return;
  log(Level::Trace, "Finished writing audio frames ({} frames, request {})", frames, request_id);
  Ref completion = sink->take(request_id);
  sink.reset();
  if (!completion) return;
  Ref count = Ref::steal(PyLong_FromSize_t(frames));
  Ref args = count ? Ref::steal(PyTuple_Pack(1, count.get())) : Ref();
  if (!args) return report_unraisable();
  call_reporting(completion.get(), args.get(), "the write completion");
}

void on_frames_read(void* user_data, std::uint64_t request_id, const std::int16_t* samples,
                    std::size_t frames) {
  GilGuard gil;
  if (!gil) return;  // the interpreter is ending
  std::shared_ptr<CompletionSink> sink = find_sink(user_data);
  if (!sink) return;
  // 160 stereo frames make 160 * 2 * 2 = 640 bytes; without samples the callable gets an empty
  // bytes object.
  const std::size_t bytes = samples == nullptr ? 0 : frames * sink->channels * 2;
  log(Level::Trace, "Finished reading audio frames ({} bytes, request {})", bytes, request_id);
  Ref completion = sink->take(request_id);
  sink.reset();
  if (!completion) return;
  Ref data = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(samples),
                                                  static_cast<Py_ssize_t>(bytes)));
  Ref args = data ? Ref::steal(PyTuple_Pack(1, data.get())) : Ref();
  if (!args) return report_unraisable();
  call_reporting(completion.get(), args.get(), "the read completion");
}

}  // namespace ploxa::python
