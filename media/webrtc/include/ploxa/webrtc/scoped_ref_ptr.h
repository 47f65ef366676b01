// Reference counting for every engine object handed across the bridge.
//
// Objects derive from `RefCountInterface` (AddRef/Release, counted atomically, so handles
// may be copied and dropped on any thread). A `ScopedRefPtr` owns exactly one reference:
// made from a pointer whose reference the holder already owns (`from_retained`), copied
// with one more, released when dropped. A handle is never built from null; a moved-from
// handle is empty and dropping it does nothing.
#pragma once

#include <atomic>
#include <utility>

#include "ploxa/common_utils/fatal.h"

namespace ploxa::webrtc {

class RefCountInterface {
 public:
  virtual void AddRef() const = 0;
  virtual void Release() const = 0;

 protected:
  virtual ~RefCountInterface() = default;
};

// Implements the counting for an interface T.
template <class T>
class RefCounted : public T {
 public:
  using T::T;
  void AddRef() const override { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const override {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  mutable std::atomic<int> refs_{0};
};

inline void rtc_refcount_interface_addref(const RefCountInterface* object) {
  object->AddRef();
}
inline void rtc_refcount_interface_release(const RefCountInterface* object) {
  object->Release();
}

template <class T>
class ScopedRefPtr {
 public:
  ScopedRefPtr() = default;

  // Takes over a reference the caller already owns.
  static ScopedRefPtr from_retained(T* ptr) {
    if (ptr == nullptr) common_utils::fatal("Unexpected null pointer");
    ScopedRefPtr handle;
    handle.ptr_ = ptr;
    return handle;
  }
  // Adds a reference of its own.
  static ScopedRefPtr retain(T* ptr) {
    if (ptr == nullptr) common_utils::fatal("Unexpected null pointer");
    ptr->AddRef();
    return from_retained(ptr);
  }

  ScopedRefPtr(const ScopedRefPtr& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  template <class U>
  ScopedRefPtr(const ScopedRefPtr<U>& other) : ptr_(other.get()) {  // NOLINT: upcast
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  ScopedRefPtr(ScopedRefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ScopedRefPtr& operator=(ScopedRefPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ScopedRefPtr() {
    if (ptr_ != nullptr) ptr_->Release();
  }

  T* get() const { return ptr_; }
  T* as_ptr() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

template <class T, class... Args>
ScopedRefPtr<T> make_ref_counted(Args&&... args) {
  return ScopedRefPtr<T>::retain(new RefCounted<T>(std::forward<Args>(args)...));
}

}  // namespace ploxa::webrtc
