// The settings records' field tables: the wire-JSON kit's adapters for settings fields.
//
// A settings record is described once with `wire_record` (beside its type) and read through
// `read_settings<T>`; these adapters give its fields the settings' reading rules and texts:
// `OrDefault<A>` the three-state rule (absent or null: `Default`, "fromDefaults": `Reset`,
// else A's value), `Bool`, `UInt` and `F64` the scalar readers with each field's own failure
// text, `strict` the options of a record that refuses keys it does not allow
// ("Object contains unknown keys: ..."). Pure; any thread. Callers: the settings records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/api_settings/helpers/t_or_default.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::api_settings::helpers {

// A text as a template argument: a field's own failure text.
template <std::size_t N>
struct Text {
  char chars[N]{};
  constexpr Text(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

// The strict-object error: "Object contains unknown keys: [...]. Allowed keys: [...]".
wire_json::Error unknown_keys_error(wire_json::Cursor c, const std::vector<std::string>& rejected,
                                    const std::vector<std::string_view>& allowed);

// A record read strictly: no arrays, unknown keys refused first, fields in declaration order;
// `not_an_object` is the record's text for any other value.
constexpr wire_json::RecordOptions strict(std::string_view not_an_object) {
  return {
      .allow_array = false, .unknown_keys = &unknown_keys_error, .not_an_object = not_an_object};
}
// A record that ignores keys it does not know, fields in declaration order.
constexpr wire_json::RecordOptions lenient(std::string_view not_an_object) {
  return {.allow_array = false, .declaration_order = true, .not_an_object = not_an_object};
}

// Reads a described settings record from the host's JSON; errors become the settings error.
template <class T>
ApiResult<T> read_settings(const nlohmann::json& value) {
  wire_json::Result<T> read = wire_json::from_value<T>(value);
  if (!read) return fail(JsonApiError::from(read.error()));
  return std::move(read).value();
}

// The three-state rule around the adapter A of the value.
template <class A>
struct OrDefault {
  template <class T, class D>
  static wire_json::Status read(wire_json::Cursor c, TOrDefault<T, D>& out) {
    const wire_json::Node& n = c.node();
    if (n.is_string() && n.as_string() == kFromDefaults) {
      out = TOrDefault<T, D>::reset();
      return {};
    }
    if (n.is_null()) {
      out = TOrDefault<T, D>();
      return {};
    }
    T value{};
    wire_json::Status s = A::read(c, value);
    if (s) out = TOrDefault<T, D>(std::move(value));
    return s;
  }
  template <class T, class D>
  static bool read_missing(TOrDefault<T, D>& out) {
    out = TOrDefault<T, D>();
    return true;
  }
  // Written as its effective value.
  template <class T, class D, class J>
  static void write(const TOrDefault<T, D>& field, J& out) {
    A::write(field.make_value(), out);
  }
};

// JSON true or false; anything else fails with `Message`.
template <Text Message>
struct Bool {
  static wire_json::Status read(wire_json::Cursor c, bool& out) {
    if (!c.node().is_bool()) return c.custom(std::string(Message.view()));
    out = c.node().as_bool();
    return {};
  }
  template <class J>
  static void write(bool v, J& out) {
    out = v;
  }
};

// An integer written as such, at most `Max`: out-of-range values fail naming `Field`, anything
// else fails with `Message`.
wire_json::Status read_uint(wire_json::Cursor c, std::uint64_t& out, std::uint64_t max,
                            std::string_view field, std::string_view message);

template <Text Field, Text Message>
struct UInt {
  template <class T>
  static wire_json::Status read(wire_json::Cursor c, T& out) {
    std::uint64_t v = 0;
    wire_json::Status s =
        read_uint(c, v, std::numeric_limits<T>::max(), Field.view(), Message.view());
    if (s) out = static_cast<T>(v);
    return s;
  }
  template <class T, class J>
  static void write(T v, J& out) {
    out = v;
  }
};

// Any JSON number; anything else fails with `Message`.
template <Text Message>
struct F64 {
  static wire_json::Status read(wire_json::Cursor c, double& out) {
    if (!c.node().is_number()) return c.custom(std::string(Message.view()));
    return wire_json::read_float(c, out, "f64");
  }
  template <class J>
  static void write(double v, J& out) {
    out = v;
  }
};

// A text; anything else fails with `Message`.
template <Text Message>
struct String {
  static wire_json::Status read(wire_json::Cursor c, std::string& out) {
    if (!c.node().is_string()) return c.custom(std::string(Message.view()));
    out = c.node().as_string();
    return {};
  }
  template <class J>
  static void write(const std::string& v, J& out) {
    out = v;
  }
};

// A field read by one of the settings readers of JSON values (`ApiResult<T>(const json&)`),
// failing with that reader's text; written as its host form.
template <auto Reader>
struct Via {
  template <class T>
  static wire_json::Status read(wire_json::Cursor c, T& out) {
    auto read = Reader(c.node().to_json());
    if (!read) return c.custom(read.error().message);
    out = std::move(read).value();
    return {};
  }
  template <class T, class J>
  static void write(const T& value, J& out) {
    out = J(as_user_facing(value));
  }
};

// `Prefix` followed by the inner failure in its debug form: "Invalid max quality JsonApiError
// { message: ... }". Use as `wire_json::WrapError<A, &wrapped<"Invalid max quality ">>`.
template <Text Prefix>
std::string wrapped(const wire_json::Error& inner) {
  return std::string(Prefix.view()) + JsonApiError::from(inner).debug_string();
}

}  // namespace ploxa::api_settings::helpers
