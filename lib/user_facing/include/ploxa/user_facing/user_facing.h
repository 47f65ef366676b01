// Host-facing JSON rendering: the one way engine values become the JSON the host sees
// (event payloads, getter results, settings echoed back).
//
// `as_user_facing(value)` builds a new nlohmann::json from a value; it never fails and never
// changes the value. This header gives it for integers, booleans, texts, floats (non-finite:
// null), points in time (whole seconds since the Unix epoch), UUID bytes, raw JSON and lists.
// Records render themselves: each declares `nlohmann::json as_user_facing(const Record&)` in
// its own namespace, building objects under camelCase keys; lists of them render through
// argument-dependent lookup. The resulting objects keep their keys in ascending byte order.
// Pure functions, any thread; callers are the event emitter, getters and the settings model.
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ploxa::user_facing {

// Integers keep their exact value (the largest u64 stays an integer, never a float).
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) nlohmann::json as_user_facing(T value) {
  return value;
}

inline nlohmann::json as_user_facing(bool value) {
  return value;
}

inline nlohmann::json as_user_facing(std::string_view text) {
  return std::string(text);
}
inline nlohmann::json as_user_facing(const std::string& text) {
  return text;
}
// Keeps a literal from binding to the bool overload.
inline nlohmann::json as_user_facing(const char* text) {
  return std::string(text);
}

// NaN and the infinities become null.
nlohmann::json as_user_facing(double value);
// Widened first: 0.1f renders as 0.10000000149011612.
inline nlohmann::json as_user_facing(float value) {
  return as_user_facing(static_cast<double>(value));
}

// Whole seconds since the Unix epoch; the sub-second part is dropped toward the past, so an
// instant before the epoch with a fraction gives the second that starts before it.
template <class Duration>
nlohmann::json as_user_facing(std::chrono::time_point<std::chrono::system_clock, Duration> t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// The 36-character lower-case hyphenated 8-4-4-4-12 form of a UUID's 16 bytes.
nlohmann::json uuid_as_user_facing(const std::array<std::uint8_t, 16>& bytes);

// A raw JSON value: an identical copy.
inline nlohmann::json as_user_facing(const nlohmann::json& value) {
  return value;
}

// A value that renders itself, here or through a function found in its own namespace.
template <class T>
concept AsUserFacing = requires(const T& value) {
  { as_user_facing(value) } -> std::same_as<nlohmann::json>;
};

// Lists: an array of the elements' renderings in order; an empty list gives [].
template <AsUserFacing T>
nlohmann::json as_user_facing(const std::vector<T>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const T& item : list) out.push_back(as_user_facing(item));
  return out;
}

}  // namespace ploxa::user_facing
