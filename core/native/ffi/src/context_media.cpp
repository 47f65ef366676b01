// The context's media functions: the engine's threads and factory, and the tracks the host
// registers for its calls. Objects are handed out as pointers to their reference-counted
// base, so any of them can be given back to the release function.
#include "host_objects.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/native/execution_context.h"
#include "request.h"

namespace ploxa::native::ffi {
namespace {

using webrtc::MediaStreamTrackInterface;
using webrtc::RefCountInterface;

// Converting to the RefCountInterface base before the pointer becomes void* matters: the release
// function casts void* straight back to that base, and a derived object's address may differ from
// its base's.
void* as_host_object(const RefCountInterface* object) {
  return const_cast<RefCountInterface*>(object);
}

// The track behind a host pointer, or null when it is none.
MediaStreamTrackInterface* as_track(void* object) {
  return host_object<MediaStreamTrackInterface>(object);
}

// Runs f on the engine's factory, or answers null without calling f when there is no execution
// context. Each lambda below spells out void* or returns as_host_object's void*, so both returns
// here agree on the type.
template <class F>
void* from_factory(F f) {
  ExecutionContext* context = execution_context();
  if (context == nullptr) return nullptr;
  return f(context->webrtc().factory());
}

char* track_id(void* object) {
  auto* track = as_track(object);
  if (track == nullptr) return nullptr;
  // C text ends at the first NUL, so an id holding one would reach the host cut short: "ab", NUL,
  // "c" would read as "ab" and name another track.
  if (track->id().find('\0') != std::string::npos) fatal("Track id is not a valid string");
  return to_host_text(track->id());
}

}  // namespace

void* register_custom_track(const webrtc::MediaStreamTrack& track) {
  if (track.get() == nullptr) return nullptr;
  // Inserted before the pointer is handed out, so a lookup by id can already find the track when
  // the host receives it. A null track is refused above and leaves the repository untouched.
  with_track_repository_mut(
      [&](webrtc::MediaStreamTrackRepository& repository) { repository.insert(track); });
  return hand_out(track);
}

namespace {

void destroy_custom_track(void* object) {
  auto* track = as_track(object);
  if (track == nullptr) return;
  // Removal goes by the id read from the track, not by its address. It takes only the repository's
  // entry away; a reference the host holds is given up separately, through the release function.
  with_track_repository_mut([&](webrtc::MediaStreamTrackRepository& repository) {
    repository.remove(webrtc::MediaStreamTrackRef::from(track->id()));
  });
}

void* track_retained(const char* id_text) {
  if (id_text == nullptr) return nullptr;
  const std::string id(id_text);
  // Text that is not UTF-8 names no track.
  if (utf8_lossy(id) != id) return nullptr;
  return with_track_repository([&](const webrtc::MediaStreamTrackRepository& repository) -> void* {
    PLOXA_DEBUG(kLogTarget, "Registered tracks {}", repository.size());
    auto track = repository.get(webrtc::MediaStreamTrackRef::from(id));
    if (!track) {
      PLOXA_WARN(kLogTarget, "No track found with id {}", id);
      return nullptr;
    }
    MediaStreamTrackInterface* raw = track->get();
    // Taken while the local `track` is still in scope, so the object cannot vanish between the
    // lookup and the return. The host balances it with one release.
    raw->AddRef();  // the caller's reference
    PLOXA_DEBUG(kLogTarget, "Found track with id {}: {}", id, static_cast<const void*>(raw));
    return as_host_object(raw);
  });
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;
using ploxa::webrtc::PeerConnectionFactory;

extern "C" {

// The thread goes out as a plain pointer, without as_host_object. It is not for the release
// function, which treats its argument as a RefCountInterface.
void* ploxa_core_context_network_thread(void) {
  return from_factory([](const PeerConnectionFactory& f) -> void* { return f->network_thread(); });
}
void* ploxa_core_context_signaling_thread(void) {
  return from_factory(
      [](const PeerConnectionFactory& f) -> void* { return f->signaling_thread(); });
}
void* ploxa_core_context_worker_thread(void) {
  return from_factory([](const PeerConnectionFactory& f) -> void* { return f->worker_thread(); });
}
void* ploxa_core_context_peer_connection_factory(void) {
  return from_factory([](const PeerConnectionFactory& f) { return as_host_object(f.get()); });
}

// The audio and video forms share one helper that does not check the kind, so either answers the
// id of any track.
char* ploxa_core_context_custom_audio_track_id(void* track) {
  return guarded("ploxa_core_context_custom_audio_track_id", static_cast<char*>(nullptr),
                 [&] { return track_id(track); });
}
char* ploxa_core_context_custom_video_track_id(void* track) {
  return guarded("ploxa_core_context_custom_video_track_id", static_cast<char*>(nullptr),
                 [&] { return track_id(track); });
}

void ploxa_core_context_destroy_custom_audio_track(void* track) {
  guarded_void("ploxa_core_context_destroy_custom_audio_track",
               [&] { destroy_custom_track(track); });
}
void ploxa_core_context_destroy_custom_video_track(void* track) {
  guarded_void("ploxa_core_context_destroy_custom_video_track",
               [&] { destroy_custom_track(track); });
}

void* ploxa_core_context_track_retained(const char* track_id) {
  return guarded("ploxa_core_context_track_retained", static_cast<void*>(nullptr),
                 [&] { return track_retained(track_id); });
}

// Gives up one reference; the object may be destroyed inside this call, so the caller must not use
// the pointer afterwards unless it holds another reference. Null is ignored.
void ploxa_core_context_track_release(void* object) {
  if (object == nullptr) return;
  static_cast<ploxa::webrtc::RefCountInterface*>(object)->Release();
}

}  // extern "C"
