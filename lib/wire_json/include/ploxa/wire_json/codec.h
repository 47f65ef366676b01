// Readers and writers of single values: `Codec<T>` for scalars, texts, optionals, lists,
// maps and raw JSON, and the dispatch to described records, enumerations and custom codecs.
//
// A codec is a struct with
//   static Status read(Cursor, T&);
//   template <class J> static void write(const T&, J&);   // J: nlohmann json / ordered_json
// and optionally
//   static bool read_missing(T&);      // the key is absent in an object: true = accepted
//   static bool is_none(const T&);     // for fields written only when present
// Any such struct can also be given to a single field as its adapter (record.h).
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/wire_json/error.h"
#include "ploxa/wire_json/node.h"

namespace ploxa::wire_json {

// Argument of the customisation functions found by argument-dependent lookup in the
// namespace of T: wire_record(Tag<T>), wire_enum(Tag<T>), wire_read(Tag<T>, Cursor, T&) with
// wire_write(Tag<T>, const T&, J&).
template <class T>
struct Tag {
  using type = T;
};

// Non-template primitive readers (codec.cpp). `expected` names the type in errors.
Status read_bool(Cursor c, bool& out);
Status read_string(Cursor c, std::string& out);
Status read_unsigned(Cursor c, std::uint64_t& out, std::uint64_t max, std::string_view expected);
Status read_signed(Cursor c, std::int64_t& out, std::int64_t min, std::int64_t max,
                   std::string_view expected);
Status read_float(Cursor c, double& out, std::string_view expected);

template <class T>
struct Codec;

namespace detail {
template <class T>
inline constexpr bool always_false = false;

template <class T>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}
}  // namespace detail

template <>
struct Codec<bool> {
  static Status read(Cursor c, bool& out) { return read_bool(c, out); }
  template <class J>
  static void write(bool v, J& out) {
    out = v;
  }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, char>) struct Codec<T> {
  static Status read(Cursor c, T& out) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t v = 0;
      Status s = read_signed(c, v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             detail::int_name<T>());
      if (s) out = static_cast<T>(v);
      return s;
    } else {
      std::uint64_t v = 0;
      Status s = read_unsigned(c, v, std::numeric_limits<T>::max(), detail::int_name<T>());
      if (s) out = static_cast<T>(v);
      return s;
    }
  }
  template <class J>
  static void write(T v, J& out) {
    out = v;
  }
};

template <class T>
requires std::is_floating_point_v<T>
struct Codec<T> {
  static Status read(Cursor c, T& out) {
    double v = 0;
    Status s = read_float(c, v, sizeof(T) == 4 ? "f32" : "f64");
    if (!s) return s;
    // Narrowing a double beyond the type's range is undefined: saturate to infinity instead.
    if (v > static_cast<double>(std::numeric_limits<T>::max())) {
      out = std::numeric_limits<T>::infinity();
    } else if (v < static_cast<double>(std::numeric_limits<T>::lowest())) {
      out = -std::numeric_limits<T>::infinity();
    } else {
      out = static_cast<T>(v);
    }
    return s;
  }
  template <class J>
  static void write(T v, J& out) {
    out = v;  // NaN and infinities come out as null when written as text
  }
};

template <>
struct Codec<std::string> {
  static Status read(Cursor c, std::string& out) { return read_string(c, out); }
  template <class J>
  static void write(const std::string& v, J& out) {
    out = v;
  }
};

// A raw JSON value, taken as it is (a repeated key keeps its last value).
template <>
struct Codec<nlohmann::json> {
  static Status read(Cursor c, nlohmann::json& out);
  template <class J>
  static void write(const nlohmann::json& v, J& out) {
    if constexpr (std::is_same_v<J, nlohmann::json>) {
      out = v;
    } else {
      out = J(v);
    }
  }
};

// An optional member read by another adapter: null and an absent key read as none.
template <class Adapter>
struct OptionalOf {
  template <class T>
  static Status read(Cursor c, std::optional<T>& out) {
    if (c.node().is_null()) {
      out.reset();
      return {};
    }
    T v{};
    Status s = Adapter::read(c, v);
    if (s) out = std::move(v);
    return s;
  }
  template <class T>
  static bool read_missing(std::optional<T>& out) {
    out.reset();
    return true;
  }
  template <class T>
  static bool is_none(const std::optional<T>& v) {
    return !v.has_value();
  }
  template <class T, class J>
  static void write(const std::optional<T>& v, J& out) {
    if (v) {
      Adapter::write(*v, out);
    } else {
      out = nullptr;
    }
  }
};

// Optional: null reads as none, and an absent key in an object reads as none.
template <class T>
struct Codec<std::optional<T>> : OptionalOf<Codec<T>> {};

// A member where an absent key and a JSON null mean different things.
template <class T>
class Tristate {
 public:
  enum class State : std::uint8_t { Absent, Null, Value };

  Tristate() = default;
  static Tristate null() {
    Tristate t;
    t.state_ = State::Null;
    return t;
  }
  Tristate(T value) : state_(State::Value), value_(std::move(value)) {}

  State state() const { return state_; }
  bool is_absent() const { return state_ == State::Absent; }
  bool is_null() const { return state_ == State::Null; }
  bool has_value() const { return state_ == State::Value; }
  const T& value() const { return *value_; }
  T& value() { return *value_; }

  friend bool operator==(const Tristate&, const Tristate&) = default;

 private:
  State state_ = State::Absent;
  std::optional<T> value_;
};

// Absent reads as Absent and, with kSkipIfNone, is left out when written; null stays null.
template <class T>
struct Codec<Tristate<T>> {
  static Status read(Cursor c, Tristate<T>& out) {
    if (c.node().is_null()) {
      out = Tristate<T>::null();
      return {};
    }
    T v{};
    Status s = Codec<T>::read(c, v);
    if (s) out = Tristate<T>(std::move(v));
    return s;
  }
  static bool read_missing(Tristate<T>& out) {
    out = Tristate<T>();
    return true;
  }
  static bool is_none(const Tristate<T>& v) { return v.is_absent(); }
  template <class J>
  static void write(const Tristate<T>& v, J& out) {
    if (v.has_value()) {
      Codec<T>::write(v.value(), out);
    } else {
      out = nullptr;
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Status read(Cursor c, std::vector<T>& out) {
    if (!c.node().is_array()) return c.invalid_type("a sequence");
    std::vector<T> result;
    result.reserve(c.node().size());
    for (const Node& item : c.node().items()) {
      T v{};
      Status s = Codec<T>::read(c.child(item), v);
      if (!s) return s;
      result.push_back(std::move(v));
    }
    out = std::move(result);
    return {};
  }
  template <class J>
  static void write(const std::vector<T>& v, J& out) {
    out = J::array();
    for (const T& item : v) {
      J element;
      Codec<T>::write(item, element);
      out.push_back(std::move(element));
    }
  }
};

// Maps from text keys: a key given twice keeps its last value.
template <class M>
struct MapCodec {
  using Value = typename M::mapped_type;
  static Status read(Cursor c, M& out) {
    if (!c.node().is_object()) return c.invalid_type("a map");
    M result;
    const auto& keys = c.node().keys();
    const auto& values = c.node().items();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      Value v{};
      Status s = Codec<Value>::read(c.child(values[i]), v);
      if (!s) return s;
      result.insert_or_assign(keys[i], std::move(v));
    }
    out = std::move(result);
    return {};
  }
  template <class J>
  static void write(const M& v, J& out) {
    out = J::object();
    for (const auto& [key, value] : v) Codec<Value>::write(value, out[key]);
  }
};
template <class V>
struct Codec<std::map<std::string, V>> : MapCodec<std::map<std::string, V>> {};
template <class V>
struct Codec<std::unordered_map<std::string, V>> : MapCodec<std::unordered_map<std::string, V>> {};

// Reads any T with its codec; for use inside custom readers.
template <class T>
Status read(Cursor c, T& out) {
  return Codec<T>::read(c, out);
}

template <class T, class J>
void write(const T& value, J& out) {
  Codec<T>::write(value, out);
}

}  // namespace ploxa::wire_json
