/*
 * Gives the error types of the media code a common pair of overloads, display_of for readable text
 * and debug_of for diagnostics, so callers can print them without knowing each type's own method
 * names. Some types have only debug_of. Two are spelled out here in the style of Rust's Debug
 * output, and the others forward to a method or helper.
 */
#include "ploxa/soup/media/errors.h"

#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/common_utils/errors/diagnostic.h"

namespace ploxa::soup::media {

using common_utils::errors::debug_quote;

std::string display_of(const nlohmann::json& value) {
  // Compact JSON; with nlohmann's default handler, dump throws on a string that is not valid
  // UTF-8.
  return value.dump();
}
std::string debug_of(const nlohmann::json& value) {
  return api_settings::helpers::debug_json(value);
}
std::string display_of(const SignallingError& error) {
  return error.to_string();
}
std::string debug_of(const SignallingError& error) {
  return error.debug_string();
}
std::string display_of(const MediaSoupClientError& error) {
  return error.text();
}
std::string debug_of(const MediaSoupClientError& error) {
  return error.diagnostic();
}
std::string display_of(const InternalMediaSoupClientError& error) {
  return error.text();
}
std::string debug_of(const InternalMediaSoupClientError& error) {
  return error.diagnostic();
}
std::string debug_of(const TransportBindingFunctionError& error) {
  return error.diagnostic();
}
std::string debug_of(const MediaStreamError& error) {
  // A missing constraint prints as None and a present one inside Some(...), so an empty constraint
  // can be told from none.
  return "MediaStreamError { name: " + debug_quote(error.name) +
         ", message: " + debug_quote(error.message) + ", constraint: " +
         (error.constraint ? "Some(" + debug_quote(*error.constraint) + ")" : std::string("None")) +
         " }";
}
std::string display_of(const wire_json::Error& error) {
  return error.to_string();
}
std::string debug_of(const wire_json::Error& error) {
  return error.debug_string();
}
std::string debug_of(const ConsumerIdText& id) {
  return "ConsumerId(" + debug_quote(id.id) + ")";
}
std::string display_of(const common_utils::errors::UrlParseError& error) {
  return error.text();
}
std::string debug_of(const common_utils::errors::UrlParseError& error) {
  return error.diagnostic();
}
std::string display_of(const SoupSfuServerSideError& error) {
  return error.text();
}
std::string debug_of(const SoupSfuServerSideError& error) {
  return error.diagnostic();
}

}  // namespace ploxa::soup::media
