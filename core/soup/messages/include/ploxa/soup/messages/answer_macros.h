// The small answer records that differ only by name: one macro each, so their descriptions
// stay one line at the point of use.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "ploxa/wire_json/wire_json.h"

// An answer that carries nothing but "ok" (a boolean; null fails).
#define PLOXA_SOUP_OK_RESPONSE(Name)                                                            \
  struct Name {                                                                                 \
    bool ok = false;                                                                            \
  };                                                                                            \
  constexpr auto wire_record(::ploxa::wire_json::Tag<Name>) {                                   \
    return ::ploxa::wire_json::record<Name>(#Name, ::ploxa::wire_json::field<&Name::ok>("ok")); \
  }

// An answer that carries nothing but an optional refusal, kept as an unread JSON value.
#define PLOXA_SOUP_ERROR_ONLY_RESPONSE(Name)                                                   \
  struct Name {                                                                                \
    std::optional<nlohmann::json> error;                                                       \
  };                                                                                           \
  constexpr auto wire_record(::ploxa::wire_json::Tag<Name>) {                                  \
    return ::ploxa::wire_json::record<Name>(#Name,                                             \
                                            ::ploxa::wire_json::field<&Name::error>("error")); \
  }
