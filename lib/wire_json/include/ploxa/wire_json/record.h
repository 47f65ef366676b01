// Describing records and enumerations once; their readers and writers follow from that.
//
// A record's description is a table of `FieldInfo`, one per field, built at compile time
// by `field<&T::member>(key, flags)`. Each entry holds small type-specific thunks; the walk
// over object and array forms, duplicates, missing keys and lengths is shared, untemplated
// code (record.cpp), so describing a record costs little to compile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ploxa/wire_json/codec.h"

namespace ploxa::wire_json {

// Field flags; combine with |.
enum FieldFlags : std::uint8_t {
  kRequired = 0,    // absent key: "missing field" (an optional field reads as none instead)
  kDefault = 1,     // absent key or missing array element: keep the record's initial value
  kSkipIfNone = 2,  // written only when `is_none` says it holds a value
  kReadOnly = 4,    // read, never written
  kWriteOnly = 8,   // written, never read (its key is unknown to the reader)
};

struct FieldInfo {
  std::string_view key;
  std::uint8_t flags = kRequired;
  std::string_view missing;  // the text for an absent required key ("missing field `k`" if empty)
  Status (*read)(Cursor, void* record) = nullptr;
  bool (*read_missing)(void* record) = nullptr;  // null: an absent key is an error
  bool (*is_none)(const void* record) = nullptr;
  void (*write)(const void* record, nlohmann::json& out) = nullptr;
  void (*write_ordered)(const void* record, nlohmann::ordered_json& out) = nullptr;
};

// Builds the one error for keys outside a strict record: `rejected` in ascending byte order,
// `allowed` the record's keys in declaration order.
using UnknownKeysError = Error (*)(Cursor c, const std::vector<std::string>& rejected,
                                   const std::vector<std::string_view>& allowed);

struct RecordOptions {
  bool deny_unknown_fields = false;  // "unknown field `x`, expected one of ..."
  bool allow_array = true;           // also read the array of the fields in order
  // Fields read in declaration order, not in the object's member order, so the first failing
  // field of the description is the one reported.
  bool declaration_order = false;
  // Strict keys: every key outside the description fails the read in one error, before any
  // field is read (fields then come in declaration order).
  UnknownKeysError unknown_keys = nullptr;
  // The error text for a value that is not an object (an array too, unless allowed), in place
  // of "invalid type: ..., expected struct Name".
  std::string_view not_an_object;
};

struct RecordInfo {
  std::string_view name;
  const FieldInfo* fields = nullptr;
  std::size_t count = 0;
  RecordOptions options;
};

// The shared walk (record.cpp). `out` points at a record holding its initial values.
Status read_record(Cursor c, const RecordInfo& info, void* out);
void write_record(const RecordInfo& info, const void* record, nlohmann::json& out);
void write_record(const RecordInfo& info, const void* record, nlohmann::ordered_json& out);

namespace detail {
template <class M>
struct MemberTraits;
template <class C, class V>
struct MemberTraits<V C::*> {
  using Class = C;
  using Value = V;
};

template <class A, class V>
concept HasReadMissing = requires(V& v) {
  { A::read_missing(v) } -> std::same_as<bool>;
};
template <class A, class V>
concept HasIsNone = requires(const V& v) {
  { A::is_none(v) } -> std::same_as<bool>;
};
}  // namespace detail

// One field: `field<&Record::member>("key")`, or with an adapter that reads and writes the
// member its own way: `field<&Record::member, lenient::U32>("key", kDefault)`.
template <auto Member, class Adapter = void>
constexpr FieldInfo field(std::string_view key, std::uint8_t flags = kRequired) {
  using Traits = detail::MemberTraits<decltype(Member)>;
  using C = typename Traits::Class;
  using V = typename Traits::Value;
  using A = std::conditional_t<std::is_void_v<Adapter>, Codec<V>, Adapter>;
  FieldInfo info;
  info.key = key;
  info.flags = flags;
  info.read = [](Cursor c, void* r) -> Status { return A::read(c, static_cast<C*>(r)->*Member); };
  if (flags & kDefault) {
    info.read_missing = [](void*) { return true; };
  } else if constexpr (detail::HasReadMissing<A, V>) {
    info.read_missing = [](void* r) { return A::read_missing(static_cast<C*>(r)->*Member); };
  }
  if constexpr (detail::HasIsNone<A, V>) {
    info.is_none = [](const void* r) { return A::is_none(static_cast<const C*>(r)->*Member); };
  }
  info.write = [](const void* r, nlohmann::json& out) {
    A::write(static_cast<const C*>(r)->*Member, out);
  };
  info.write_ordered = [](const void* r, nlohmann::ordered_json& out) {
    A::write(static_cast<const C*>(r)->*Member, out);
  };
  return info;
}

// A field whose absent key fails with its own text: `missing_text(field<...>("k"), "...")`.
constexpr FieldInfo missing_text(FieldInfo info, std::string_view text) {
  info.missing = text;
  return info;
}

// A field adapter whose failures are reworded: `field<&R::m, WrapError<Codec<V>, reword>>("k")`
// where `std::string reword(const Error&)` gives the new message; the position is kept.
template <class Adapter, std::string (*Reword)(const Error&)>
struct WrapError : Adapter {
  template <class V>
  static Status read(Cursor c, V& out) {
    Status s = Adapter::read(c, out);
    if (s) return s;
    const Error& inner = s.error();
    return Error(inner.category(), Reword(inner), inner.line(), inner.column());
  }
};

template <class T, std::size_t N>
struct Record {
  std::string_view name;
  std::array<FieldInfo, N> fields;
  RecordOptions options;

  // The untyped table; valid while this record lives (keep records in static storage).
  constexpr RecordInfo info() const { return {name, fields.data(), N, options}; }
};

// `record<T>("Name", field<...>(...), ...)`: the name is used in "struct Name" expectations.
template <class T, class... F>
constexpr Record<T, sizeof...(F)> record(std::string_view name, F... fields) {
  return {name, {fields...}, {}};
}
template <class T, class... F>
constexpr Record<T, sizeof...(F)> record(std::string_view name, RecordOptions options,
                                         F... fields) {
  return {name, {fields...}, options};
}

// How an enumeration reads a name it does not know, and the form {"name": <not null>}.
struct VariantRule {
  // {"name": 1}: "invalid type: integer `1`, expected unit variant", checked before the name;
  // otherwise the name is looked up first and the expectation is "unit".
  bool unit_variant = false;
  // An unknown name reads as variant `fallback` instead of failing.
  bool has_fallback = false;
  std::size_t fallback = 0;
};

template <class E>
struct EnumOptions {
  bool unit_variant = false;
  std::optional<E> fallback;  // the variant an unknown name reads as
};

// Enumerations written as one string per variant.
template <class E, std::size_t N>
struct Enum {
  std::string_view name;
  std::array<E, N> values;
  std::array<std::string_view, N> names;
  VariantRule rule;
};
template <class E, class... S>
constexpr Enum<E, sizeof...(S)> enumeration(std::string_view name, std::pair<E, S>... variants) {
  return {name, {variants.first...}, {std::string_view(variants.second)...}, {}};
}
template <class E, class... S>
constexpr Enum<E, sizeof...(S)> enumeration(std::string_view name, EnumOptions<E> options,
                                            std::pair<E, S>... variants) {
  Enum<E, sizeof...(S)> table{
      name, {variants.first...}, {std::string_view(variants.second)...}, {}};
  table.rule.unit_variant = options.unit_variant;
  for (std::size_t i = 0; options.fallback && i < table.values.size(); ++i) {
    if (table.values[i] == *options.fallback) {
      table.rule.has_fallback = true;
      table.rule.fallback = i;
    }
  }
  return table;
}

// Reads a variant name: a string, or an object of one member whose value is null.
// Yields the index into `names`.
Result<std::size_t> read_variant(Cursor c, const std::string_view* names, std::size_t count,
                                 VariantRule rule = {});

// Internally tagged: the variant is named by the member `tag_key` of an object; the caller
// then reads the variant's record from `c.buffered()` (the tag member is skipped there as
// an unknown key). Failures: "missing field `<tag>`", "duplicate field `<tag>`", "unknown
// variant `x`, expected ...", a tag that is no string "invalid type: ..., expected variant
// identifier"; with `accept_index`, an unsigned integer names the variant by position
// ("invalid value: integer `9`, expected variant index 0 <= i < N" past the end). Anything
// but an object: "invalid type: ..., expected internally tagged enum <enum_name>".
Result<std::size_t> read_tag(Cursor c, std::string_view enum_name, std::string_view tag_key,
                             const std::string_view* names, std::size_t count,
                             bool accept_index = false);

// Untagged: the first alternative that reads the value as buffered content wins; otherwise
// "data did not match any variant of untagged enum <name>".
template <class... Alts, class Out>
Status read_untagged(Cursor c, std::string_view name, Out& out) {
  Cursor buffered = c.buffered();
  bool matched = false;
  (
      [&] {
        if (matched) return;
        Alts candidate{};
        if (Codec<Alts>::read(buffered, candidate)) {
          out = std::move(candidate);
          matched = true;
        }
      }(),
      ...);
  if (matched) return {};
  return c.custom("data did not match any variant of untagged enum " + std::string(name));
}

namespace detail {
template <class T>
concept Described = requires {
  wire_record(Tag<T>{});
};
template <class T>
concept Enumerated = requires {
  wire_enum(Tag<T>{});
};
template <class T>
concept Custom = requires(Cursor c, T& v) {
  { wire_read(Tag<T>{}, c, v) } -> std::same_as<Status>;
};

template <class T>
struct RecordHolder {
  static constexpr auto record = wire_record(Tag<T>{});
  static constexpr RecordInfo info{record.name, record.fields.data(), record.fields.size(),
                                   record.options};
};
template <class T>
struct EnumHolder {
  static constexpr auto table = wire_enum(Tag<T>{});
};
}  // namespace detail

// Records, enumerations and custom types, found through their customisation functions.
template <class T>
requires(detail::Described<T> || detail::Enumerated<T> || detail::Custom<T>) struct Codec<T> {
  static Status read(Cursor c, T& out) {
    if constexpr (detail::Described<T>) {
      return read_record(c, detail::RecordHolder<T>::info, &out);
    } else if constexpr (detail::Enumerated<T>) {
      const auto& table = detail::EnumHolder<T>::table;
      Result<std::size_t> index =
          read_variant(c, table.names.data(), table.names.size(), table.rule);
      if (!index) return std::move(index).error();
      out = table.values[*index];
      return {};
    } else {
      return wire_read(Tag<T>{}, c, out);
    }
  }
  template <class J>
  static void write(const T& value, J& out) {
    if constexpr (detail::Described<T>) {
      write_record(detail::RecordHolder<T>::info, &value, out);
    } else if constexpr (detail::Enumerated<T>) {
      const auto& table = detail::EnumHolder<T>::table;
      for (std::size_t i = 0; i < table.values.size(); ++i) {
        if (table.values[i] == value) {
          out = table.names[i];
          return;
        }
      }
      out = nullptr;  // not a described variant
    } else {
      wire_write(Tag<T>{}, value, out);
    }
  }
};

// The keys a described record reads, in declaration order (for strict-parsing checks).
template <class T>
std::vector<std::string_view> field_keys() {
  const RecordInfo& info = detail::RecordHolder<T>::info;
  std::vector<std::string_view> keys;
  for (std::size_t i = 0; i < info.count; ++i) {
    if ((info.fields[i].flags & kWriteOnly) == 0) keys.push_back(info.fields[i].key);
  }
  return keys;
}

// A described enumeration's table: `values` and their `names`, in declaration order.
template <class E>
const auto& enum_table() {
  return detail::EnumHolder<E>::table;
}

// The text of a described enumeration's variant ("" when not described).
template <class E>
std::string_view variant_name(E value) {
  const auto& table = detail::EnumHolder<E>::table;
  for (std::size_t i = 0; i < table.values.size(); ++i) {
    if (table.values[i] == value) return table.names[i];
  }
  return {};
}

}  // namespace ploxa::wire_json
