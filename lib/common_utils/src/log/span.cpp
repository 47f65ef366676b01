/*
 * Builds immutable, parent-linked spans and tracks the current one per thread. A SpanGuard swaps a
 * span in and puts the previous one back when it goes, so guards must end on their own thread in
 * reverse order.
 */
#include "ploxa/common_utils/log/span.h"

namespace ploxa::common_utils::log {
namespace {
thread_local SpanPtr t_current;
}  // namespace

Span::Span(std::string name, std::vector<SpanField> fields, SpanPtr parent)
    : name_(std::move(name)), fields_(std::move(fields)), parent_(std::move(parent)) {
  // The first non-empty string wins; parents are not searched here.
  for (const auto& field : fields_) {
    if (field.name == "call_id" && field.is_string && !field.value.empty()) {
      call_id_ = field.value;
      break;
    }
  }
}

SpanPtr Span::create(std::string name, std::vector<SpanField> fields) {
  return create_with_parent(std::move(name), std::move(fields), t_current);
}

SpanPtr Span::create_with_parent(std::string name, std::vector<SpanField> fields, SpanPtr parent) {
  return std::make_shared<const Span>(std::move(name), std::move(fields), std::move(parent));
}

SpanPtr current_span() noexcept {
  return t_current;
}

SpanGuard::SpanGuard(SpanPtr span) noexcept : previous_(std::move(t_current)) {
  t_current = std::move(span);
}

SpanGuard::~SpanGuard() {
  t_current = std::move(previous_);
}

}  // namespace ploxa::common_utils::log
