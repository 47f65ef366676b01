/*
 * Reads the client settings from JSON as two optional parts, inputs and publishing. The record
 * names the keys, and `GivenPart` passes each part to the reader that `api_settings` has for it.
 */
#include "ploxa/native/client_settings.h"

#include "ploxa/api_settings/helpers/fields.h"

namespace ploxa::native {
namespace {

namespace helpers = api_settings::helpers;

// A part once given, null included, goes to its own settings reader and fails with its text.
template <auto Reader>
struct GivenPart {
  // The reader gets the whole JSON of the part. When it fails, its message becomes the error at
  // this cursor and `out` keeps its former value.
  template <class T>
  static wire_json::Status read(wire_json::Cursor c, std::optional<T>& out) {
    auto read = Reader(c.node().to_json());
    if (!read) return c.custom(read.error().message);
    out = std::move(read).value();
    return {};
  }
  // A missing key is a success that clears the part, so settings may name one part, both or
  // neither.
  template <class T>
  static bool read_missing(std::optional<T>& out) {
    out.reset();
    return true;
  }
  template <class T>
  static bool is_none(const std::optional<T>& v) {
    return !v.has_value();
  }
  // Uses the type's own `as_user_facing` where one exists, which is settled at compile time, and
  // the general writer otherwise.
  template <class T, class J>
  static void write(const std::optional<T>& v, J& out) {
    if (!v) {
      out = nullptr;
    } else if constexpr (requires { as_user_facing(*v); }) {
      out = J(as_user_facing(*v));
    } else {
      wire_json::write(*v, out);
    }
  }
};

}  // namespace

constexpr auto wire_record(wire_json::Tag<ClientSettings>) {
  using wire_json::field;
  using S = ClientSettings;
  return wire_json::record<S>(
      "ClientSettings", helpers::strict("ClientSettings is not an object"),
      field<&S::inputs, GivenPart<&api_settings::read_input_settings_update>>(
          "inputs", wire_json::kSkipIfNone),
      field<&S::publishing, GivenPart<&api_settings::read_publishing_settings>>(
          "publishing", wire_json::kSkipIfNone));
}

helpers::ApiResult<ClientSettings> ClientSettings::try_from(const nlohmann::json& value) {
  return helpers::read_settings<ClientSettings>(value);
}

}  // namespace ploxa::native
