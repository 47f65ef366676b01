// An error of another layer carried inside one of ours.
//
// Domain errors wrap failures of layers that sit above this library (signalling, the media
// session manager, the settings model) or of third-party libraries (HTTP client, JSON
// reader). `BoxedError` keeps such a failure by value behind a shared immutable pointer:
// its text form is inserted unchanged into the wrapping error's text, its diagnostic form
// into log lines, and callers that know the concrete type can look inside with `get_if`.
// Copies share the same immutable value, so passing errors between threads is safe.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace ploxa::common_utils::errors {

// Anything with a text form (the host-facing sentence) and a diagnostic form (log lines).
template <class E>
concept ErrorValue = requires(const E& e) {
  { e.text() } -> std::convertible_to<std::string>;
  { e.diagnostic() } -> std::convertible_to<std::string>;
};

// A failure known only by its message, e.g. a third-party library's error.
struct MessageError {
  std::string message;
  std::string debug;  // diagnostic form; the quoted message when empty

  std::string text() const { return message; }
  std::string diagnostic() const;
  friend bool operator==(const MessageError&, const MessageError&) = default;
};

class BoxedError {
 public:
  // Boxes any error value (implicit, so domain errors can wrap foreign errors directly).
  template <ErrorValue E>
  requires(!std::is_same_v<std::remove_cvref_t<E>, BoxedError>)
      BoxedError(E&& error)  // NOLINT(google-explicit-constructor)
      : model_(std::make_shared<const Model<std::remove_cvref_t<E>>>(std::forward<E>(error))) {}

  // A failure known by its message only.
  static BoxedError message(std::string text, std::string diagnostic = {});

  std::string text() const { return model_->text(); }
  std::string diagnostic() const { return model_->diagnostic(); }

  // The boxed value when it is an `E`, otherwise null.
  template <class E>
  const E* get_if() const {
    auto* model = dynamic_cast<const Model<E>*>(model_.get());
    return model ? &model->value : nullptr;
  }

  // Errors compare by their two forms: the boxed types need not be comparable.
  friend bool operator==(const BoxedError& a, const BoxedError& b) {
    return a.text() == b.text() && a.diagnostic() == b.diagnostic();
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::string text() const = 0;
    virtual std::string diagnostic() const = 0;
  };
  template <class E>
  struct Model final : Concept {
    explicit Model(E e) : value(std::move(e)) {}
    std::string text() const override { return value.text(); }
    std::string diagnostic() const override { return value.diagnostic(); }
    E value;
  };

  std::shared_ptr<const Concept> model_;
};

}  // namespace ploxa::common_utils::errors
