// Records shared by the kit's tests: the usage example of wire_json.h and a few more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::wire_json::testing {

enum class Kind { Audio, Video };
struct Track {
  std::string id;
  Kind kind = Kind::Audio;
  friend bool operator==(const Track&, const Track&) = default;
};
struct Peer {
  std::string name;
  std::optional<std::string> emoji;
  std::vector<Track> tracks;
  bool owner = false;
  friend bool operator==(const Peer&, const Peer&) = default;
};

constexpr auto wire_enum(Tag<Kind>) {
  return enumeration<Kind>("Kind", std::pair{Kind::Audio, "audio"},
                           std::pair{Kind::Video, "video"});
}
constexpr auto wire_record(Tag<Track>) {
  return record<Track>("Track", field<&Track::id>("id"), field<&Track::kind>("kind"));
}
constexpr auto wire_record(Tag<Peer>) {
  return record<Peer>("Peer", field<&Peer::name>("name"), field<&Peer::emoji>("emoji", kSkipIfNone),
                      field<&Peer::tracks>("tracks", kDefault),
                      field<&Peer::owner>("owner", kDefault | kReadOnly));
}

// Enumerations read by the other variant rule: {"name": 1} is checked before the name, and
// an unknown name is the fallback.
enum class Plan { Paid, Free };
enum class Mode { On, Off };
struct Account {
  Plan plan = Plan::Free;
  Mode mode = Mode::Off;
  friend bool operator==(const Account&, const Account&) = default;
};
constexpr auto wire_enum(Tag<Plan>) {
  return enumeration<Plan>("Plan", EnumOptions<Plan>{.unit_variant = true, .fallback = Plan::Free},
                           std::pair{Plan::Paid, "PAID"}, std::pair{Plan::Free, "FREE"});
}
constexpr auto wire_enum(Tag<Mode>) {
  return enumeration<Mode>("Mode", EnumOptions<Mode>{.unit_variant = true},
                           std::pair{Mode::On, "on"}, std::pair{Mode::Off, "off"});
}
constexpr auto wire_record(Tag<Account>) {
  return record<Account>("Account", field<&Account::plan>("plan", kDefault),
                         field<&Account::mode>("mode", kDefault));
}

// Numbers of every width, an optional written as null, and a defaulted field.
struct Numbers {
  std::uint8_t u8 = 0;
  std::int16_t i16 = 0;
  std::uint32_t u32 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
  std::optional<std::uint32_t> maybe;
  bool flag = false;
  friend bool operator==(const Numbers&, const Numbers&) = default;
};
constexpr auto wire_record(Tag<Numbers>) {
  return record<Numbers>("Numbers", field<&Numbers::u8>("u8"), field<&Numbers::i16>("i16"),
                         field<&Numbers::u32>("u32"), field<&Numbers::i64>("i64"),
                         field<&Numbers::f64>("f64"), field<&Numbers::maybe>("maybe"),
                         field<&Numbers::flag>("flag", kDefault));
}

}  // namespace ploxa::wire_json::testing

namespace ploxa::wire_json::testing {

// An untagged choice between a track record and a plain text.
struct Either {
  std::variant<Track, std::string> value;
};
inline Status wire_read(Tag<Either>, Cursor c, Either& out) {
  return read_untagged<Track, std::string>(c, "Either", out.value);
}
template <class J>
void wire_write(Tag<Either>, const Either& v, J& out) {
  std::visit([&](const auto& alt) { write(alt, out); }, v.value);
}

// Unknown keys are errors here.
struct Strict {
  int a = 0;
};
constexpr auto wire_record(Tag<Strict>) {
  return record<Strict>("Strict", RecordOptions{.deny_unknown_fields = true},
                        field<&Strict::a>("a", kDefault));
}

// Settings-style reading: keys outside the record listed in one error before any field is
// read, fields in declaration order, own texts for a non-object, a missing key and a failing
// field.
struct Settings {
  std::string name;
  std::optional<std::uint8_t> level;
  std::optional<Track> track;
};
inline Error settings_unknown_keys(Cursor c, const std::vector<std::string>& rejected,
                                   const std::vector<std::string_view>& allowed) {
  std::string text = "unknown:";
  for (const auto& key : rejected) text += " " + key;
  text += "; allowed:";
  for (auto key : allowed) text += " " + std::string(key);
  return c.custom(text);
}
inline std::string in_track(const Error& e) {
  return "bad track (" + e.message() + ")";
}
constexpr auto wire_record(Tag<Settings>) {
  return record<Settings>(
      "Settings",
      RecordOptions{.allow_array = false,
                    .unknown_keys = &settings_unknown_keys,
                    .not_an_object = "settings are no object"},
      missing_text(field<&Settings::name>("name"), "a name is needed"),
      field<&Settings::level>("level"),
      field<&Settings::track, OptionalOf<WrapError<Codec<Track>, &in_track>>>("track"));
}

}  // namespace ploxa::wire_json::testing

namespace ploxa::wire_json::testing {

// A member whose absence and null differ: absent is left out, null is written as null.
struct Update {
  Tristate<std::string> label;
  friend bool operator==(const Update&, const Update&) = default;
};
constexpr auto wire_record(Tag<Update>) {
  return record<Update>("Update", field<&Update::label>("label", kSkipIfNone));
}

}  // namespace ploxa::wire_json::testing

namespace ploxa::wire_json::testing {

// Internally tagged by "msgStr": a track, or a peer.
struct Message {
  std::variant<Track, Peer> body;
};
inline Status wire_read(Tag<Message>, Cursor c, Message& out) {
  static constexpr std::string_view kNames[] = {"track", "peer"};
  Result<std::size_t> index = read_tag(c, "Message", "msgStr", kNames, 2, true);
  if (!index) return std::move(index).error();
  if (*index == 0) {
    Track t;
    Status s = read(c.buffered(), t);
    if (s) out.body = std::move(t);
    return s;
  }
  Peer p;
  Status s = read(c.buffered(), p);
  if (s) out.body = std::move(p);
  return s;
}
template <class J>
void wire_write(Tag<Message>, const Message& m, J& out) {
  std::visit([&](const auto& body) { write(body, out); }, m.body);
  out["msgStr"] = m.body.index() == 0 ? "track" : "peer";
}

}  // namespace ploxa::wire_json::testing

namespace ploxa::wire_json::testing {

// A member that is written but never read: its key is unknown to the reader.
struct Stamped {
  std::string text;
  std::int64_t sent_at = 0;
  friend bool operator==(const Stamped&, const Stamped&) = default;
};
constexpr auto wire_record(Tag<Stamped>) {
  return record<Stamped>("Stamped", field<&Stamped::text>("text"),
                         field<&Stamped::sent_at>("sentAt", kWriteOnly));
}

}  // namespace ploxa::wire_json::testing
