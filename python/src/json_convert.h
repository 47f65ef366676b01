// Python values as JSON, and JSON values as Python objects: the one rule set for every
// settings, properties and list argument handed to the engine, and the one for everything
// handed back to Python (events, completions, getters).
//
// Runs with the interpreter lock held.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "event_table.h"
#include "py.h"

namespace ploxa::python {

// None null, bool, int (-2^63 .. 2^64-1), float (NaN and infinities refused), str, mappings and
// dataclass instances (str keys), sequences, sets. Sets the Python error and answers nullopt
// for a value without a JSON form.
std::optional<nlohmann::json> to_json(PyObject* value);

// A parameter that must be a list: any sequence (a str is the list of its characters), set or
// frozenset; anything else is a TypeError "unexpected type: ...".
std::optional<nlohmann::json> to_json_list(PyObject* value);

// The fewest bytes the compact JSON text of `value` can take, found without converting or
// copying anything: a str counts one byte a character (as ASCII needing no escape does), only
// str, list, tuple and dict are looked into (other containers count as empty), and the count
// stops once it passes `stop_above`.
std::size_t json_size_at_least(PyObject* value, std::size_t stop_above);

// Compact JSON text (object keys in ascending order, never a NUL byte).
std::string json_text(const nlohmann::json& value);

// New Python objects for a JSON value; objects become dicts with their keys in ascending byte
// order. Empty with the Python error set when an object cannot be built.
Ref to_python(const nlohmann::json& value);

}  // namespace ploxa::python
