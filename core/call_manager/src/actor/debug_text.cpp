/*
 * Builds the one-line texts that describe records in logs, in the form `Name { a: 1, b: 2 }`. Both
 * builders share append_field and differ in where the field names come from: explicit pairs, or
 * one comma-separated list matched to the values by position.
 */
#include "ploxa/call_manager/actor/debug_text.h"

#include <cassert>

#include "ploxa/common_utils/log/redact.h"

namespace ploxa::call_manager {

namespace {

void append_field(std::string& out, bool first, std::string_view field, std::string_view value) {
  // The first field opens the brace, so a record without fields stays a bare name.
  out += first ? " { " : ", ";
  out += field;
  out += ": ";
  out += value;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// "member" from "member" or "redacted(member)".
std::string_view member_name(std::string_view listed) {
  listed = trim(listed);
  const auto open = listed.find('(');
  // For "redacted(member)" the size is 16 and the parenthesis is at 8, so 6 characters from 9 are
  // kept. Empty text returns early, before back() is reached.
  if (open == std::string_view::npos || listed.back() != ')') return listed;
  return trim(listed.substr(open + 1, listed.size() - open - 2));
}

}  // namespace

std::string record_debug_text(
    std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  std::string out(name);
  if (fields.size() == 0) return out;
  bool first = true;
  for (const auto& [field, value] : fields) {
    append_field(out, first, field, value);
    first = false;
  }
  return out + " }";
}

namespace detail {

std::string redact_secret_text(std::string_view text) {
  return common_utils::log::redact_secret(text);
}

// Names "a, redacted(b)" with texts "1" and "x" give `Name { a: 1, b: x }`. The texts come ready
// made; the wrapper is only stripped from the name.
std::string listed_record_debug_text(std::string_view name, std::string_view names,
                                     std::initializer_list<std::string> texts) {
  std::string out(name);
  if (texts.size() == 0) return out;
  bool first = true;
  for (const std::string& text : texts) {
    // Member names are plain identifiers, so the list's commas separate them.
    const auto comma = names.find(',');
    append_field(out, first, member_name(names.substr(0, comma)), text);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    first = false;
  }
  // Names left over mean that the list and the texts differ in number; this is checked in builds
  // with assertions.
  assert(trim(names).empty());
  return out + " }";
}

}  // namespace detail

}  // namespace ploxa::call_manager
