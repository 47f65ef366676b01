// Log spans: the context a piece of work runs in.
//
// A span names a unit of work and carries fields (the call client's span carries "call_id").
// Each thread has a current span; `SpanGuard` enters a span for a scope and restores the
// previous one when it ends. Work that hops threads or coroutines captures `current_span()`
// where it is created and enters it with a `SpanGuard` wherever it runs, so log records
// always land in the call they belong to.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ploxa::common_utils::log {

struct SpanField {
  std::string name;
  std::string value;
  // False when the value was recorded in a formatted (non-string) form.
  bool is_string = true;
};

class Span;
using SpanPtr = std::shared_ptr<const Span>;

class Span {
 public:
  // Creates a span whose parent is `parent` (by default the calling thread's current span).
  static SpanPtr create(std::string name, std::vector<SpanField> fields = {});
  static SpanPtr create_with_parent(std::string name, std::vector<SpanField> fields,
                                    SpanPtr parent);

  const std::string& name() const { return name_; }
  const std::vector<SpanField>& fields() const { return fields_; }
  const SpanPtr& parent() const { return parent_; }
  // The call id attached when the span was created from a string "call_id" field.
  const std::optional<std::string>& call_id() const { return call_id_; }

  Span(std::string name, std::vector<SpanField> fields, SpanPtr parent);

 private:
  std::string name_;
  std::vector<SpanField> fields_;
  SpanPtr parent_;
  std::optional<std::string> call_id_;
};

// The calling thread's current span, or null outside any span.
SpanPtr current_span() noexcept;

// Enters `span` on this thread for the guard's lifetime.
class SpanGuard {
 public:
  explicit SpanGuard(SpanPtr span) noexcept;
  ~SpanGuard();
  SpanGuard(const SpanGuard&) = delete;
  SpanGuard& operator=(const SpanGuard&) = delete;

 private:
  SpanPtr previous_;
};

}  // namespace ploxa::common_utils::log
