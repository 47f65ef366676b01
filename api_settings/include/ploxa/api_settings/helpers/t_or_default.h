// `TOrDefault`: the three-state settings field, and the merge of settings maps.
//
// A field says nothing (`Default`: keep what is stored), holds a value, or asks for the
// default back (`Reset`). Reading: absent or null is `Default`, exactly "fromDefaults" is
// `Reset`, anything else goes to the value's reader. Merging a stored field with an update
// follows the three-state table; two values merge when the value type has `merge_with`,
// otherwise the update's value wins. Fields compare and render by their effective value
// (`make_value`), so an update spelling out an implied default counts as no change.
//
// The effective value of `Default`/`Reset` comes from a policy (`D::get()`), `T{}` unless
// the enclosing record names another ("isPublishing" stands for true).
// Plain values owning their contents; copies are deep; any thread. Callers: every settings
// record of this library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/user_facing/user_facing.h"

namespace ploxa::api_settings::helpers {

inline constexpr std::string_view kFromDefaults = "fromDefaults";

inline bool is_from_defaults(const nlohmann::json& value) {
  return value.is_string() && value.get_ref<const std::string&>() == kFromDefaults;
}

template <class T>
struct DefaultOf {
  static T get() { return T{}; }
};

// Two values of a field: merged where the type merges, otherwise the update's value.
template <class T>
T merge_values(const T& stored, const T& update) {
  if constexpr (requires { stored.merge_with(update); }) {
    return stored.merge_with(update);
  } else {
    return update;
  }
}

template <class T, class D = DefaultOf<T>>
class TOrDefault {
 public:
  enum class State : std::uint8_t { Default, Value, Reset };
  using value_type = T;

  TOrDefault() = default;
  TOrDefault(T value) : state_(State::Value), value_(std::move(value)) {}  // NOLINT
  static TOrDefault reset() {
    TOrDefault f;
    f.state_ = State::Reset;
    return f;
  }

  State state() const { return state_; }
  bool is_default() const { return state_ == State::Default; }
  bool is_reset() const { return state_ == State::Reset; }
  bool has_value() const { return state_ == State::Value; }
  // The held value, or null for `Default` and `Reset`.
  const T* get() const { return value_ ? &*value_ : nullptr; }

  T make_value() const { return value_ ? *value_ : D::get(); }

  TOrDefault merge_with(const TOrDefault& update) const {
    switch (update.state_) {
      case State::Reset:
        return reset();
      case State::Default:
        return has_value() ? *this : TOrDefault();
      case State::Value:
        break;
    }
    if (has_value()) return TOrDefault(merge_values(*value_, *update.value_));
    return update;
  }

  friend bool operator==(const TOrDefault& a,
                         const TOrDefault& b) requires std::equality_comparable<T> {
    return a.make_value() == b.make_value();
  }

 private:
  State state_ = State::Default;
  std::optional<T> value_;
};

// The host form of a field: its effective value's form.
template <class T, class D>
nlohmann::json as_user_facing(const TOrDefault<T, D>& field) {
  using user_facing::as_user_facing;
  return as_user_facing(field.make_value());
}

// "Default", "Reset" or "Value(<debug of T>)".
template <class T, class D, class DebugFn>
std::string debug_string(const TOrDefault<T, D>& field, DebugFn debug) {
  if (field.is_default()) return "Default";
  if (field.is_reset()) return "Reset";
  return "Value(" + debug(*field.get()) + ")";
}

// Reads a field by the three-state rule; `value` is null when the key is absent.
template <class T, class D = DefaultOf<T>, class Reader>
ApiResult<TOrDefault<T, D>> read_field(const nlohmann::json* value, Reader reader) {
  if (value == nullptr || value->is_null()) return TOrDefault<T, D>();
  if (is_from_defaults(*value)) return TOrDefault<T, D>::reset();
  ApiResult<T> read = reader(*value);
  if (!read) return common_utils::errors::fail(read.error());
  return TOrDefault<T, D>(std::move(read).value());
}

// The member `key` of an object, or null when absent.
inline const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Map merge: stored entries kept, update entries merged in by key; nothing is removed.
template <class Map>
Map merge_maps(const Map& stored, const Map& update) {
  Map out = stored;
  for (const auto& [key, value] : update) {
    auto it = out.find(key);
    if (it == out.end()) {
      out.emplace(key, value);
    } else {
      it->second = it->second.merge_with(value);
    }
  }
  return out;
}

// Scalar readers. Integers must be written as integers and fit the field: out-of-range
// numbers fail rather than wrap. `message` is the field's own failure text.
ApiResult<bool> read_bool(const nlohmann::json& value, std::string_view message);
ApiResult<std::uint64_t> read_uint(const nlohmann::json& value, std::uint64_t max,
                                   std::string_view field, std::string_view message);
ApiResult<double> read_f64(const nlohmann::json& value, std::string_view message);

}  // namespace ploxa::api_settings::helpers
