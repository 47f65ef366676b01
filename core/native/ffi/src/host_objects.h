// Host objects: reference-counted engine objects cross the interface as pointers to their
// reference-counted base. A pointer of another kind than the one asked for reads as null.
#pragma once

#include "ploxa/webrtc/media_stream.h"

namespace ploxa::native::ffi {

template <class T>
T* host_object(void* object) {
  if (object == nullptr) return nullptr;
  return dynamic_cast<T*>(static_cast<webrtc::RefCountInterface*>(object));
}

// Hands the caller one reference of its own; null stays null.
template <class T>
void* hand_out(const webrtc::ScopedRefPtr<T>& object) {
  if (object.get() == nullptr) return nullptr;
  const webrtc::RefCountInterface* base = object.get();
  base->AddRef();
  return const_cast<webrtc::RefCountInterface*>(base);
}

// Registers a new custom track in the context's track repository, where calls find it by
// id, and hands it to the caller.
void* register_custom_track(const webrtc::MediaStreamTrack& track);

}  // namespace ploxa::native::ffi
