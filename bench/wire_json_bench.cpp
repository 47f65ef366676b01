// Reading JSON text through the wire-JSON kit beside plain nlohmann parse + get<> on the same
// input: a 35-field presence-like record and a ~20 KB statistics-report-like document.
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ploxa/wire_json/wire_json.h"

namespace bench {

namespace wj = ploxa::wire_json;

// Measures two ways of turning the same JSON text into C++ structs. Each struct is described
// twice: a wire_record field list for the kit, and a from_json overload for nlohmann, both beside
// the struct so that argument-dependent lookup can find them. The two descriptions must name the
// same keys and agree on which may be absent, or the timings compare different work. The texts are
// built once before main; kit and plain then parse them in timed loops, and the BM_ functions pair
// each loop with a struct and its text.
enum class State { Accepting, Passive, Sfu };
// The macro's reader falls back to the first pair when no text matches, so on the nlohmann side
// "busy" would become State::Accepting without an error. Reordering the pairs changes that
// fallback. The texts are repeated in wire_enum below and must stay equal to these.
NLOHMANN_JSON_SERIALIZE_ENUM(State, {{State::Accepting, "accepting-calls"},
                                     {State::Passive, "passive"},
                                     {State::Sfu, "sfu"}})
constexpr auto wire_enum(wj::Tag<State>) {
  return wj::enumeration<State>("State", std::pair{State::Accepting, "accepting-calls"},
                                std::pair{State::Passive, "passive"}, std::pair{State::Sfu, "sfu"});
}

struct Mute {
  std::string mute_type;
  bool mute_all = false;
};
// The return type is deduced, so this body has to come before any use of it; keep it above the
// record that holds a Mute.
constexpr auto wire_record(wj::Tag<Mute>) {
  return wj::record<Mute>("Mute", wj::field<&Mute::mute_type>("muteType"),
                          wj::field<&Mute::mute_all>("muteAll"));
}
// Both keys are required: at() throws when one is missing. The initializer of mute_all therefore
// survives only when a Presence has no muteOtherParticipants object at all; an object holding just
// muteType is an error, not a partial default.
void from_json(const nlohmann::json& j, Mute& m) {
  j.at("muteType").get_to(m.mute_type);
  j.at("muteAll").get_to(m.mute_all);
}

// 35 fields: texts, optional texts, flags, numbers, an enumeration, a list and a sub-record.
struct Presence {
  std::string id;
  State call_state = State::Accepting;
  std::optional<std::string> rtc_type, devices;
  // These initializers double as the defaults of the format. get_default writes nothing for an
  // absent key, so a record without countryCode keeps "USA"; changing a value here changes what
  // such a record reads as.
  std::string device_type = "browser", participation_type = "full", audio_state = "U",
              video_state = "U";
  std::vector<std::string> bandwidth_mute_list;
  std::string country_code = "USA", layout_style = "browser";
  std::optional<std::string> meeting_name;
  std::string network_type = "low";
  std::optional<std::string> name, user_id;
  bool owner = false;
  std::optional<std::string> emoji;
  // Needs 64 bits: the sample's joinedAt of 1700000000000 is far above the 32-bit limit of
  // 2147483647.
  std::int64_t joined_at = 0, will_eject_at = 0;
  std::optional<std::string> cam_info, screen_info;
  std::int64_t screen_start = 0;
  std::optional<std::string> screen_video_state, screen_audio_state;
  bool screen_video = false, screen_audio = false;
  std::optional<std::string> avatar_id, permissions, mtg_session;
  std::optional<std::uint32_t> chat_message;
  Mute mute_other_participants;
  std::optional<std::string> account_avatar, browser, packet_loss_detected, custom_tracks;
};

// Members are bound by pointer and key, so the order here need not follow the struct; it follows
// the keys of kPresence. The 16 fields marked kDefault are the ones from_json reads with
// get_default, the 18 optional members go through get_optional there, and id is the one read with
// at(). A new field needs an entry in both places.
constexpr auto wire_record(wj::Tag<Presence>) {
  using namespace ploxa::wire_json;
  using P = Presence;
  return record<P>(
      "Presence", field<&P::id>("id"), field<&P::call_state>("callState", kDefault),
      field<&P::rtc_type>("rtcType"), field<&P::device_type>("deviceType", kDefault),
      field<&P::devices>("devices"), field<&P::participation_type>("participationType", kDefault),
      field<&P::audio_state>("audioState", kDefault),
      field<&P::video_state>("videoState", kDefault),
      field<&P::bandwidth_mute_list>("bandwidthMuteList", kDefault),
      field<&P::country_code>("countryCode", kDefault),
      field<&P::layout_style>("layoutStyle", kDefault), field<&P::meeting_name>("meetingName"),
      field<&P::network_type>("networkType", kDefault), field<&P::name>("name"),
      field<&P::user_id>("user_id"), field<&P::owner>("owner", kDefault), field<&P::emoji>("emoji"),
      field<&P::joined_at>("joinedAt", kDefault), field<&P::will_eject_at>("willEjectAt", kDefault),
      field<&P::cam_info>("camInfo"), field<&P::screen_info>("screenInfo"),
      field<&P::screen_start>("screenStart", kDefault),
      field<&P::screen_video_state>("screenVideoState"),
      field<&P::screen_audio_state>("screenAudioState"),
      field<&P::screen_video>("screenVideo", kDefault),
      field<&P::screen_audio>("screenAudio", kDefault), field<&P::avatar_id>("avatarId"),
      field<&P::permissions>("permissions"), field<&P::mtg_session>("mtgSession"),
      field<&P::chat_message>("chatMessage"),
      field<&P::mute_other_participants>("muteOtherParticipants", kDefault),
      field<&P::account_avatar>("accountAvatar"), field<&P::browser>("browser"),
      field<&P::packet_loss_detected>("packetLossDetected"),
      field<&P::custom_tracks>("customTracks"));
}

// Treats an absent key and an explicit null alike: out is left as it was, not reset. That gives an
// empty optional only because the callers fill a freshly constructed struct. A value of the wrong
// type still throws from get.
template <class T>
void get_optional(const nlohmann::json& j, const char* key, std::optional<T>& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) out = it->template get<T>();
}
// Only absence keeps the initializer. Unlike get_optional it does not test for null, so
// "countryCode":null reaches get_to and throws a type error instead of leaving "USA".
template <class T>
void get_default(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end()) it->get_to(out);
}

void from_json(const nlohmann::json& j, Presence& p) {
  j.at("id").get_to(p.id);
  get_default(j, "callState", p.call_state);
  get_optional(j, "rtcType", p.rtc_type);
  get_default(j, "deviceType", p.device_type);
  get_optional(j, "devices", p.devices);
  get_default(j, "participationType", p.participation_type);
  get_default(j, "audioState", p.audio_state);
  get_default(j, "videoState", p.video_state);
  get_default(j, "bandwidthMuteList", p.bandwidth_mute_list);
  get_default(j, "countryCode", p.country_code);
  get_default(j, "layoutStyle", p.layout_style);
  get_optional(j, "meetingName", p.meeting_name);
  get_default(j, "networkType", p.network_type);
  get_optional(j, "name", p.name);
  // The one key of this record spelled with an underscore; the field list and the sample text
  // spell it the same way.
  get_optional(j, "user_id", p.user_id);
  get_default(j, "owner", p.owner);
  get_optional(j, "emoji", p.emoji);
  get_default(j, "joinedAt", p.joined_at);
  get_default(j, "willEjectAt", p.will_eject_at);
  get_optional(j, "camInfo", p.cam_info);
  get_optional(j, "screenInfo", p.screen_info);
  get_default(j, "screenStart", p.screen_start);
  get_optional(j, "screenVideoState", p.screen_video_state);
  get_optional(j, "screenAudioState", p.screen_audio_state);
  get_default(j, "screenVideo", p.screen_video);
  get_default(j, "screenAudio", p.screen_audio);
  get_optional(j, "avatarId", p.avatar_id);
  get_optional(j, "permissions", p.permissions);
  get_optional(j, "mtgSession", p.mtg_session);
  get_optional(j, "chatMessage", p.chat_message);
  get_default(j, "muteOtherParticipants", p.mute_other_participants);
  get_optional(j, "accountAvatar", p.account_avatar);
  get_optional(j, "browser", p.browser);
  get_optional(j, "packetLossDetected", p.packet_loss_detected);
  get_optional(j, "customTracks", p.custom_tracks);
}

// Holds all 35 keys, so the absent-key paths are not timed here. Nine optional members are null,
// which does exercise the null branch of get_optional. The line breaks lie between members, where
// JSON allows whitespace, and they count towards the text's size.
const std::string kPresence = R"({"id":"0b9a3f5e-5f6c-4a51-9f5e-7f1c2d3e4f50","callState":"sfu",
"rtcType":"sfu","deviceType":"browser","devices":null,"participationType":"full",
"audioState":"","videoState":"U","bandwidthMuteList":["a","b"],"countryCode":"USA",
"layoutStyle":"browser","meetingName":"standup","networkType":"low","name":"Ann Example",
"user_id":"u-1234","owner":true,"emoji":null,"joinedAt":1700000000000,"willEjectAt":0,
"camInfo":"cam","screenInfo":null,"screenStart":0,"screenVideoState":"U",
"screenAudioState":null,"screenVideo":false,"screenAudio":false,"avatarId":null,
"permissions":null,"mtgSession":"s","chatMessage":3,
"muteOtherParticipants":{"muteType":"","muteAll":false},"accountAvatar":null,
"browser":"firefox","packetLossDetected":null,"customTracks":null})";

// A statistics-report-like document: a list of RTP stream entries, mostly numbers.
struct StatsEntry {
  std::string id, type, kind;
  std::optional<std::string> codec_id, track_id;
  std::uint32_t ssrc = 0;
  std::uint64_t packets = 0, bytes = 0;
  // Signed, unlike the other counters: make_report writes values from -2 to 2 here.
  std::int64_t packets_lost = 0;
  double timestamp = 0, jitter = 0, rtt = 0, audio_level = 0, total_energy = 0;
  std::optional<double> fps;
  std::uint32_t nack_count = 0, pli_count = 0;
};
constexpr auto wire_record(wj::Tag<StatsEntry>) {
  using namespace ploxa::wire_json;
  using E = StatsEntry;
  return record<E>(
      "StatsEntry", field<&E::id>("id"), field<&E::type>("type"), field<&E::kind>("kind"),
      field<&E::codec_id>("codecId"), field<&E::track_id>("trackId"), field<&E::ssrc>("ssrc"),
      field<&E::packets>("packetsReceived"), field<&E::bytes>("bytesReceived"),
      field<&E::packets_lost>("packetsLost"), field<&E::timestamp>("timestamp"),
      field<&E::jitter>("jitter"), field<&E::rtt>("roundTripTime", kDefault),
      field<&E::audio_level>("audioLevel", kDefault),
      field<&E::total_energy>("totalAudioEnergy", kDefault), field<&E::fps>("framesPerSecond"),
      field<&E::nack_count>("nackCount"), field<&E::pli_count>("pliCount"));
}
// Only the codec, track and frame rate may be null; the round trip, audio level and energy may be
// absent and then stay 0. Any other missing key throws and ends the reading of the whole report.
void from_json(const nlohmann::json& j, StatsEntry& e) {
  j.at("id").get_to(e.id);
  j.at("type").get_to(e.type);
  j.at("kind").get_to(e.kind);
  get_optional(j, "codecId", e.codec_id);
  get_optional(j, "trackId", e.track_id);
  j.at("ssrc").get_to(e.ssrc);
  j.at("packetsReceived").get_to(e.packets);
  j.at("bytesReceived").get_to(e.bytes);
  j.at("packetsLost").get_to(e.packets_lost);
  j.at("timestamp").get_to(e.timestamp);
  j.at("jitter").get_to(e.jitter);
  get_default(j, "roundTripTime", e.rtt);
  get_default(j, "audioLevel", e.audio_level);
  get_default(j, "totalAudioEnergy", e.total_energy);
  get_optional(j, "framesPerSecond", e.fps);
  j.at("nackCount").get_to(e.nack_count);
  j.at("pliCount").get_to(e.pli_count);
}

struct StatsReport {
  std::string peer;
  std::vector<StatsEntry> stats;
};
constexpr auto wire_record(wj::Tag<StatsReport>) {
  using namespace ploxa::wire_json;
  return record<StatsReport>("StatsReport", field<&StatsReport::peer>("peer"),
                             field<&StatsReport::stats>("stats"));
}
// Reading the list calls the StatsEntry overload for each element, so the cost grows with the
// entries and one bad entry fails the report.
void from_json(const nlohmann::json& j, StatsReport& r) {
  j.at("peer").get_to(r.peer);
  j.at("stats").get_to(r.stats);
}

std::string make_report() {
  std::string out = R"({"peer":"0b9a3f5e-5f6c-4a51-9f5e-7f1c2d3e4f50","stats":[)";
  for (int i = 0; i < 57; ++i) {
    // The comma goes before every entry but the first, since JSON allows none after the last.
    if (i) out += ',';
    out +=
        fmt::format(R"({{"id":"IT01V{0}","type":"inbound-rtp","kind":"{1}","codecId":"CIT01_{0}",)"
                    R"("trackId":null,"ssrc":{2},"packetsReceived":{3},"bytesReceived":{4},)"
                    R"("packetsLost":{5},"timestamp":1700000000123.456,"jitter":0.00{6},)"
                    R"("roundTripTime":0.0{6}5,"audioLevel":0.{6}1,"totalAudioEnergy":{6}.25,)"
                    R"("framesPerSecond":{7},"nackCount":{6},"pliCount":{8},"unknownA":[1,2,3],)"
                    R"("unknownB":{{"x":"y"}}}})",
                    i, i % 2 ? "video" : "audio", 1000000 + i * 7919, 12345 + i, 9876543 + i * 31,
                    i % 5 - 2, i % 10, i % 2 ? "29.97" : "null", i % 3);
  }
  out += "]}";
  return out;
}

const std::string kReport = make_report();

// The result is created and destroyed inside the loop, so freeing its strings and lists is part of
// the measured time, as it is in plain.
template <class T>
void kit(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = wj::from_text<T>(text);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Set after the loop, when iterations() holds the final count; the library derives bytes per
  // second from it. 1000 passes over a 20000-byte text give 20000000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(fmt::format("{} bytes", text.size()));
}

// Each pass builds a complete JSON tree, converts it and frees it, all within the timing. Errors
// arrive as exceptions and nothing here catches them, so a sample text that stops matching its
// from_json ends the program.
template <class T>
void plain(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    T value = nlohmann::json::parse(text).get<T>();
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Presence_Kit(benchmark::State& s) {
  kit<Presence>(s, kPresence);
}
void BM_Presence_Nlohmann(benchmark::State& s) {
  plain<Presence>(s, kPresence);
}
void BM_Report_Kit(benchmark::State& s) {
  kit<StatsReport>(s, kReport);
}
void BM_Report_Nlohmann(benchmark::State& s) {
  plain<StatsReport>(s, kReport);
}
// Registration order is the order of the output, which keeps the two readers of one text on
// neighbouring rows.
BENCHMARK(BM_Presence_Kit);
BENCHMARK(BM_Presence_Nlohmann);
BENCHMARK(BM_Report_Kit);
BENCHMARK(BM_Report_Nlohmann);

}  // namespace bench

// Expands to main, so it has to stand outside the namespace.
BENCHMARK_MAIN();
