// Declares a type's wire codec for the wire-JSON kit: its reader and its two writers
// (sorted-key value and declaration-order value), defined in this library's sources.
// Include the kit (ploxa/wire_json/wire_json.h) and read or write the type as any other:
//   wire_json::from_value<PresenceData>(value, wire_json::ReadMode::Buffered)
//   wire_json::to_value(presence)
#pragma once

#include <nlohmann/json.hpp>

#include "ploxa/wire_json/wire_json.h"

#define PLOXA_CORE_TYPES_WIRE_CODEC(T)                                                         \
  ::ploxa::wire_json::Status wire_read(::ploxa::wire_json::Tag<T>, ::ploxa::wire_json::Cursor, \
                                       T&);                                                    \
  void wire_write(::ploxa::wire_json::Tag<T>, const T&, ::nlohmann::json&);                    \
  void wire_write(::ploxa::wire_json::Tag<T>, const T&, ::nlohmann::ordered_json&)

// Defines both writers in a source file from one template `write_impl(const T&, J&)`.
#define PLOXA_CORE_TYPES_WIRE_WRITERS(T, impl)                                             \
  void wire_write(::ploxa::wire_json::Tag<T>, const T& v, ::nlohmann::json& out) {         \
    impl(v, out);                                                                          \
  }                                                                                        \
  void wire_write(::ploxa::wire_json::Tag<T>, const T& v, ::nlohmann::ordered_json& out) { \
    impl(v, out);                                                                          \
  }
