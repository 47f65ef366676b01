// The shared walk over records' object and array forms.
#include "ploxa/wire_json/record.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace ploxa::wire_json {
namespace {

// Moves records between JSON and memory, driven by a RecordInfo table whose fields carry their own
// read and write functions. read_record() picks a walk by node kind and options: members in text
// order, fields in declared order, or array elements by position. Each walk passes child cursors
// to the field readers and stops at the first failure, so the record may then be partly filled.
// Writing goes through one template for both nlohmann types. read_tag() and read_variant() map
// enum names to indexes in a list of names.
bool readable(const FieldInfo& f) {
  return (f.flags & kWriteOnly) == 0;
}

std::size_t readable_count(const RecordInfo& info) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < info.count; ++i) n += readable(info.fields[i]) ? 1 : 0;
  return n;
}

// Finds a field by key, starting after the last match: members usually come in order.
std::size_t find_field(const RecordInfo& info, std::string_view key, std::size_t hint) {
  for (std::size_t k = 0; k < info.count; ++k) {
    // Wraps around with one subtraction, which is enough because hint is at most count: with three
    // fields and hint 2 the order is 2, 0, 1.
    std::size_t i = hint + k < info.count ? hint + k : hint + k - info.count;
    const FieldInfo& f = info.fields[i];
    // A write-only field does not match, so its key in the input is treated like any unknown key.
    if (f.key.size() == key.size() && f.key == key && readable(f)) return i;
  }
  // The count itself means not found; callers compare against it before indexing.
  return info.count;
}

Error unknown_field(Cursor c, const RecordInfo& info, const std::string& key, Pos pos) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < info.count; ++i) {
    if (readable(info.fields[i])) names.push_back(info.fields[i].key);
  }
  if (names.empty())
    return c.custom_at(fmt::format("unknown field `{}`, there are no fields", key), pos);
  return c.custom_at(
      fmt::format("unknown field `{}`, expected {}", key, one_of(names.data(), names.size())), pos);
}

// A field's own message, when set, replaces the standard wording.
Error missing_field(Cursor c, const FieldInfo& f) {
  if (!f.missing.empty()) return c.custom(std::string(f.missing));
  return c.custom(fmt::format("missing field `{}`", f.key));
}

// Goes through members in text order, so the first bad member in the text decides the error.
// Missing fields are looked for only after every member has been read.
Status read_object(Cursor c, const RecordInfo& info, void* out) {
  const Node& n = c.node();
  std::vector<bool> seen(info.count, false);
  std::size_t hint = 0;
  for (std::size_t m = 0; m < n.size(); ++m) {
    const std::string& key = n.keys()[m];
    // key_ends may be shorter than the keys, in which case the error gets a default position.
    Pos key_end = m < n.key_ends().size() ? n.key_ends()[m] : Pos{};
    std::size_t i = find_field(info, key, hint);
    if (i == info.count) {
      if (info.options.deny_unknown_fields) return unknown_field(c, info, key, key_end);
      continue;
    }
    // Tested before the read, so a repeated member never overwrites the value already stored.
    if (seen[i]) return c.custom_at(fmt::format("duplicate field `{}`", key), key_end);
    seen[i] = true;
    hint = i + 1;
    Status s = info.fields[i].read(c.child(n.items()[m]), out);
    if (!s) return s;
  }
  for (std::size_t i = 0; i < info.count; ++i) {
    const FieldInfo& f = info.fields[i];
    if (seen[i] || !readable(f)) continue;
    // read_missing returns true when it has dealt with the absent field; otherwise the field is
    // required.
    if (f.read_missing && f.read_missing(out)) continue;
    return missing_field(c, f);
  }
  return {};
}

// Keys outside the description, in ascending byte order, each once.
std::vector<std::string> unknown_keys(const RecordInfo& info, const Node& n) {
  std::vector<std::string> rejected;
  for (const std::string& key : n.keys()) {
    if (find_field(info, key, 0) == info.count) rejected.push_back(key);
  }
  std::sort(rejected.begin(), rejected.end());
  // unique removes only neighbouring repeats, so it depends on the sort above.
  rejected.erase(std::unique(rejected.begin(), rejected.end()), rejected.end());
  return rejected;
}

// Fields in declaration order; with strict keys, unknown keys fail first.
Status read_object_in_order(Cursor c, const RecordInfo& info, void* out) {
  // Unlike read_object(), the order of fields decides which error comes out. With fields a and b
  // both holding bad values in `{"b":..,"a":..}`, this walk reports a, while read_object() reports
  // b.
  const Node& n = c.node();
  // The callback takes precedence over deny_unknown_fields. Once any key is rejected its status is
  // the result, and no field is read.
  if (info.options.unknown_keys != nullptr) {
    std::vector<std::string> rejected = unknown_keys(info, n);
    if (!rejected.empty()) {
      std::vector<std::string_view> allowed;
      for (std::size_t i = 0; i < info.count; ++i) {
        if (readable(info.fields[i])) allowed.push_back(info.fields[i].key);
      }
      return info.options.unknown_keys(c, rejected, allowed);
    }
  } else if (info.options.deny_unknown_fields) {
    for (std::size_t m = 0; m < n.size(); ++m) {
      if (find_field(info, n.keys()[m], 0) != info.count) continue;
      Pos key_end = m < n.key_ends().size() ? n.key_ends()[m] : Pos{};
      return unknown_field(c, info, n.keys()[m], key_end);
    }
  }
  for (std::size_t i = 0; i < info.count; ++i) {
    const FieldInfo& f = info.fields[i];
    if (!readable(f)) continue;
    std::optional<std::size_t> member;
    // Scans all members even after a match, so a repeated key is found before the field is read.
    for (std::size_t m = 0; m < n.size(); ++m) {
      if (n.keys()[m] != f.key) continue;
      if (member) {
        Pos key_end = m < n.key_ends().size() ? n.key_ends()[m] : Pos{};
        return c.custom_at(fmt::format("duplicate field `{}`", f.key), key_end);
      }
      member = m;
    }
    if (member) {
      Status s = f.read(c.child(n.items()[*member]), out);
      if (!s) return s;
    } else if (!f.read_missing || !f.read_missing(out)) {
      return missing_field(c, f);
    }
  }
  return {};
}

// Matches elements to fields by position, counting only readable fields, so a write-only field
// takes no slot in the array.
Status read_array(Cursor c, const RecordInfo& info, void* out) {
  const Node& n = c.node();
  std::size_t expected = readable_count(info);
  std::size_t position = 0;
  for (std::size_t i = 0; i < info.count; ++i) {
    const FieldInfo& f = info.fields[i];
    if (!readable(f)) continue;
    if (position < n.size()) {
      Status s = f.read(c.child(n.items()[position]), out);
      // A field with kDefault may be absent from the end of the array; its value in `out` is left
      // as it was.
      if (!s) return s;
    } else if ((f.flags & kDefault) == 0) {
      return c.invalid_length(position, fmt::format("struct {} with {} element{}", info.name,
                                                    expected, expected == 1 ? "" : "s"));
    }
    ++position;
  }
  // Surplus elements are checked last, so a bad field value is reported ahead of a wrong length.
  if (n.size() <= expected) return {};
  switch (c.mode()) {
    case ReadMode::Text: {
      // In range because n.size() is greater than expected here; it is the first element with no
      // field to go to.
      Pos p = n.items()[expected].begin();
      return Error(ErrorCategory::Syntax, "trailing characters", p.line, p.column);
    }
    case ReadMode::Value:
      return c.invalid_length(n.size(), "fewer elements in array");
    case ReadMode::Buffered:
      break;
  }
  return c.invalid_length(
      n.size(), fmt::format("{} element{} in sequence", expected, expected == 1 ? "" : "s"));
}

template <class J>
void write_fields(const RecordInfo& info, const void* record, J& out) {
  // Replaces whatever `out` held before. The reference taken next must come after this, as it
  // points into the new object.
  out = J::object();
  auto& object = out.template get_ref<typename J::object_t&>();
  for (std::size_t i = 0; i < info.count; ++i) {
    const FieldInfo& f = info.fields[i];
    if (f.flags & kReadOnly) continue;
    if ((f.flags & kSkipIfNone) && f.is_none && f.is_none(record)) continue;
    // Resolved at compile time, since write and write_ordered are separate functions for the two
    // JSON types and only the matching branch is compiled.
    if constexpr (std::is_same_v<J, nlohmann::json>) {
      f.write(record, object[std::string(f.key)]);
    } else {
      // Keys of a description are unique: append without searching.
      object.emplace_back(std::string(f.key), J());
      f.write_ordered(record, object.back().second);
    }
  }
}

}  // namespace

Status read_record(Cursor c, const RecordInfo& info, void* out) {
  const Node& n = c.node();
  if (n.is_object()) {
    // An unknown_keys callback forces the declared-order walk, because read_object() does not call
    // it.
    const bool in_order = info.options.declaration_order || info.options.unknown_keys != nullptr;
    return in_order ? read_object_in_order(c, info, out) : read_object(c, info, out);
  }
  if (n.is_array() && info.options.allow_array) return read_array(c, info, out);
  if (!info.options.not_an_object.empty()) return c.custom(std::string(info.options.not_an_object));
  return c.invalid_type(fmt::format("struct {}", info.name));
}

void write_record(const RecordInfo& info, const void* record, nlohmann::json& out) {
  write_fields(info, record, out);
}

void write_record(const RecordInfo& info, const void* record, nlohmann::ordered_json& out) {
  write_fields(info, record, out);
}

namespace {

Result<std::size_t> lookup_variant(Cursor c, const std::string& name, Pos pos,
                                   const std::string_view* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (names[i] == name) return i;
  }
  if (count == 0) {
    return c.custom_at(fmt::format("unknown variant `{}`, there are no variants", name), pos);
  }
  return c.custom_at(fmt::format("unknown variant `{}`, expected {}", name, one_of(names, count)),
                     pos);
}

}  // namespace

// Finds the tag among an object's members and returns the variant's index. The scan goes on after
// a match so that a second tag is refused, though an invalid first tag is reported before any
// repeat.
Result<std::size_t> read_tag(Cursor c, std::string_view enum_name, std::string_view tag_key,
                             const std::string_view* names, std::size_t count, bool accept_index) {
  const Node& n = c.node();
  if (!n.is_object()) return c.invalid_type(fmt::format("internally tagged enum {}", enum_name));
  std::optional<std::size_t> found;
  for (std::size_t m = 0; m < n.size(); ++m) {
    if (n.keys()[m] != tag_key) continue;
    if (found) {
      Pos key_end = m < n.key_ends().size() ? n.key_ends()[m] : Pos{};
      return c.custom_at(fmt::format("duplicate field `{}`", tag_key), key_end);
    }
    Cursor value = c.child(n.items()[m]);
    if (value.node().is_string()) {
      Result<std::size_t> index =
          lookup_variant(value, value.node().as_string(), value.node().end(), names, count);
      if (!index) return index;
      found = *index;
    } else if (accept_index && value.node().kind() == Node::Kind::UInt) {
      // Compared at full width before the cast to size_t, so a huge number cannot shrink into a
      // valid index.
      if (value.node().as_uint() >= count) {
        return value.invalid_value(fmt::format("variant index 0 <= i < {}", count));
      }
      found = static_cast<std::size_t>(value.node().as_uint());
    } else {
      return value.invalid_type("variant identifier");
    }
  }
  if (!found) return c.custom(fmt::format("missing field `{}`", tag_key));
  return *found;
}

// Accepts a variant as a plain string or as a map with one key and a null value, such as `"a"` or
// `{"a":null}`.
Result<std::size_t> read_variant(Cursor c, const std::string_view* names, std::size_t count,
                                 VariantRule rule) {
  const Node& n = c.node();
  auto lookup = [&](const std::string& name, Pos pos) -> Result<std::size_t> {
    // With a fallback, an unmatched name yields rule.fallback instead of an error, so the lookup
    // itself cannot fail.
    if (rule.has_fallback) {
      for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == name) return i;
      }
      return rule.fallback;
    }
    return lookup_variant(c, name, pos, names, count);
  };
  if (n.is_string()) return lookup(n.as_string(), n.end());
  if (n.is_object()) {
    if (n.size() != 1) return c.invalid_value("map", "map with a single key");
    if (rule.unit_variant) {
      // Under unit_variant the content is checked before the name; below it is the other way
      // round. For `{"nope":1}` with no fallback, this branch complains about the value and the
      // other about the unknown name.
      if (!n.items()[0].is_null()) return c.child(n.items()[0]).invalid_type("unit variant");
      return lookup(n.keys()[0], n.end());
    }
    Pos key_end = n.key_ends().empty() ? Pos{} : n.key_ends()[0];
    Result<std::size_t> index = lookup(n.keys()[0], key_end);
    if (!index) return index;
    if (!n.items()[0].is_null()) return c.child(n.items()[0]).invalid_type("unit");
    return index;
  }
  return c.invalid_type("string or map");
}

}  // namespace ploxa::wire_json
