/*
 * Feeds JSON inputs to the ICE, DTLS, SCTP and producer option validators and pins whether they
 * pass or which exact message they throw. A test hands runRows one validator and a table of Row
 * entries, and runRows calls the validator on a copy of the row's input and compares the text of
 * the MediaSoupClientTypeError. The tables do not look at what a validator wrote into its
 * argument, so the one check of a filled-in default, iceLite, stands outside them. Error texts are
 * compared in full, so rewording a message in ortc breaks rows here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/ortc.h"

namespace ploxa::mediaclient::ortc {
namespace {

using Validator = std::function<void(json&)>;

// One table line. The label reaches the test output through SCOPED_TRACE, which tells apart rows
// that expect the same message.
struct Row {
  const char* label;
  json input;
  const char* error;  // null: passes
};

// A failed expectation is non-fatal, so the remaining rows still run. An exception of another type
// on a failing row is not caught here: it leaves the loop and ends the whole test.
void runRows(const Validator& validate, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Validators take a mutable json& and may fill in defaults, while the rows are const, so each
    // call gets its own copy.
    json value = row.input;
    if (row.error == nullptr) {
      EXPECT_NO_THROW(validate(value));
      continue;
    }
    try {
      validate(value);
      // Reached only when validate returned normally. ADD_FAILURE records the failure without
      // throwing, so the catch below is not entered and the loop goes on.
      ADD_FAILURE() << "no error";
    } catch (const MediaSoupClientTypeError& e) {
      EXPECT_STREQ(e.what(), row.error);
    }
  }
}

// Builds a valid host candidate and lays the changes over it, so a row spells out just the field
// it is about. A null change erases the key: {"ip", nullptr} yields a candidate without ip, which
// also means that a candidate holding an explicit null cannot be made this way. With {} the base
// comes back unchanged.
json candidate(json changes) {
  json c = json::parse(
      R"({"foundation":"f","priority":1,"ip":"1.2.3.4","protocol":"udp","port":9,"type":"host"})");
  for (auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      c.erase(key);
    } else {
      c[key] = value;
    }
  }
  return c;
}

// The two calls before the table pin the in-place completion: a missing iceLite becomes false, and
// the non-boolean 1 is replaced by false instead of being refused.
TEST(TransportValidationTest, IceParameters) {
  json params = {{"usernameFragment", "u"}, {"password", "p"}};
  validateIceParameters(params);
  EXPECT_EQ(params["iceLite"], false);
  json lite = {{"usernameFragment", "u"}, {"password", "p"}, {"iceLite", 1}};
  validateIceParameters(lite);
  EXPECT_EQ(lite["iceLite"], false);
  // An empty string is reported as missing, whereas one holding a line break or a NUL is reported
  // as invalid. The NUL row needs the explicit length 2, because a plain C string would end at the
  // NUL and hand over just "p".
  runRows(validateIceParameters,
          {
              {"not object", json::array(), "params is not an object"},
              {"no ufrag", {{"password", "p"}}, "missing params.usernameFragment"},
              {"empty password",
               {{"usernameFragment", "u"}, {"password", ""}},
               "missing params.password"},
              {"ufrag with a line",
               {{"usernameFragment", "u\r\na=ice-lite"}, {"password", "p"}},
               "invalid params.usernameFragment"},
              {"password with NUL",
               {{"usernameFragment", "u"}, {"password", std::string("p\0", 2)}},
               "invalid params.password"},
          });
}

// Protocol and type are matched without regard to case but as whole words: "TCP" and "Relay" pass,
// "udp4" and "relayed" do not. When both ip and type are gone, ip is the one reported, which fixes
// the order of the checks.
TEST(TransportValidationTest, IceCandidates) {
  // The port is written 0u to be stored as an unsigned number, the type the parser gives the
  // non-negative numbers of the base candidate. A plain 0 would be stored as signed and test
  // something else.
  runRows(validateIceCandidates,
          {
              {"empty list", json::array(), nullptr},
              {"object list", json::object(), "params is not an array"},
              {"valid", json::array({candidate({})}), nullptr},
              {"TCP kept", json::array({candidate({{"protocol", "TCP"}})}), nullptr},
              {"Relay", json::array({candidate({{"type", "Relay"}})}), nullptr},
              {"port 0", json::array({candidate({{"port", 0u}})}), nullptr},
              {"negative priority", json::array({candidate({{"priority", -1}})}),
               "missing params.priority"},
              {"float priority", json::array({candidate({{"priority", 1.5}})}),
               "missing params.priority"},
              {"sctp", json::array({candidate({{"protocol", "sctp"}})}), "invalid params.protocol"},
              {"udp4", json::array({candidate({{"protocol", "udp4"}})}), "invalid params.protocol"},
              {"relayed", json::array({candidate({{"type", "relayed"}})}), "invalid params.type"},
              {"empty type", json::array({candidate({{"type", ""}})}), "missing params.type"},
              {"no ip nor type", json::array({candidate({{"ip", nullptr}, {"type", nullptr}})}),
               "missing params.ip"},
              {"ip with a line", json::array({candidate({{"ip", "1.2.3.4\r\na=x"}})}),
               "invalid params.ip"},
              {"foundation with a line", json::array({candidate({{"foundation", "f\n"}})}),
               "invalid params.foundation"},
          });
}

// The role is compared without regard to case, so "Client" passes, but the SDP setup word "active"
// is not a role.
TEST(TransportValidationTest, DtlsParameters) {
  // Since fp is an object, {fp} in the rows becomes an array of one fingerprint. Where the
  // fingerprint is spelled out in place, the extra pair of braces does the same; with one pair
  // fewer the list would collapse into an object.
  const json fp = {{"algorithm", "sha-256"}, {"value", "AA"}};
  runRows(validateDtlsParameters,
          {
              {"Client", {{"role", "Client"}, {"fingerprints", {fp}}}, nullptr},
              {"active", {{"role", "active"}, {"fingerprints", {fp}}}, "invalid params.role"},
              {"no role", {{"fingerprints", {fp}}}, "missing params.role"},
              {"no fingerprints",
               {{"role", "auto"}, {"fingerprints", json::array()}},
               "missing params.fingerprints"},
              {"empty value",
               {{"role", "auto"}, {"fingerprints", {{{"algorithm", "sha-256"}, {"value", ""}}}}},
               "missing params.value"},
              {"fingerprint not object",
               {{"role", "auto"}, {"fingerprints", {1}}},
               "params is not an object"},
              {"value with a line",
               {{"role", "auto"},
                {"fingerprints", {{{"algorithm", "sha-256"}, {"value", "AA\r\na=setup:active"}}}}},
               "invalid params.value"},
          });
}

// The numbers have to be stored as integers, but their sign is not checked for the port: -1
// passes, while 262144.0 counts as missing although it is whole, because the parser stores it as a
// float.
TEST(TransportValidationTest, Sctp) {
  runRows(validateSctpParameters,
          {
              {"negative port",
               json::parse(R"({"port":-1,"OS":1024,"MIS":1024,"maxMessageSize":262144})"), nullptr},
              {"float size",
               json::parse(R"({"port":5000,"OS":1024,"MIS":1024,"maxMessageSize":262144.0})"),
               "missing params.maxMessageSize"},
              {"no OS", json::parse(R"({"port":5000})"), "missing params.OS"},
          });
  // The prefix of the message follows the level that failed: caps.numStreams for the outer object,
  // numStreams.MIS for a field inside it.
  runRows(validateSctpCapabilities,
          {
              {"valid", {{"numStreams", {{"OS", 1024}, {"MIS", 1024}}}}, nullptr},
              {"array", {{"numStreams", json::array()}}, "missing caps.numStreams"},
              {"no MIS", {{"numStreams", {{"OS", 1024}}}}, "missing numStreams.MIS"},
          });
}

TEST(TransportValidationTest, ProducerCodecOptions) {
  // The stored number type matters for opusMaxPlaybackRate: 48000 parsed from text is unsigned and
  // passes, the same value as std::int64_t is refused. opusPtime is looser, as the signed literal
  // 20 passes. An explicit null is not treated as absent, and the minimum and maximum bitrates are
  // not compared with each other.
  runRows(validateProducerCodecOptions,
          {
              {"empty", json::object(), nullptr},
              {"not object", json::array(), "params is not an object"},
              {"stereo 1", {{"opusStereo", 1}}, "invalid params.opusStereo"},
              {"stereo null", {{"opusStereo", nullptr}}, "invalid params.opusStereo"},
              {"playback rate parsed", json::parse(R"({"opusMaxPlaybackRate":48000})"), nullptr},
              {"playback rate -1", json::parse(R"({"opusMaxPlaybackRate":-1})"),
               "invalid params.opusMaxPlaybackRate"},
              {"playback rate float", json::parse(R"({"opusMaxPlaybackRate":48000.0})"),
               "invalid params.opusMaxPlaybackRate"},
              {"playback rate signed",
               {{"opusMaxPlaybackRate", std::int64_t{48000}}},
               "invalid params.opusMaxPlaybackRate"},
              {"ptime float", {{"opusPtime", 20.5}}, "invalid params.opusPtime"},
              {"ptime 20", {{"opusPtime", 20}}, nullptr},
              {"min above max",
               {{"videoGoogleMinBitrate", 5000}, {"videoGoogleMaxBitrate", 100}},
               nullptr},
              {"first bad option decides",
               {{"opusFec", 1}, {"videoGoogleMaxBitrate", "x"}},
               "invalid params.opusFec"},
          });
}

// Negative options used to pass and come out wrapped as huge unsigned format parameters.
TEST(TransportValidationTest, OptionsReadAsUnsignedRefuseNegativeAndOversizedValues) {
  // The limit is the 32-bit range: 4294967295 is 2^32 - 1 and passes, while 4294967296 would wrap
  // to 0. Likewise -20 would wrap to 4294967276.
  runRows(
      validateProducerCodecOptions,
      {
          {"ptime -20", {{"opusPtime", -20}}, "invalid params.opusPtime"},
          {"start bitrate -1",
           {{"videoGoogleStartBitrate", -1}},
           "invalid params.videoGoogleStartBitrate"},
          {"max bitrate -1",
           {{"videoGoogleMaxBitrate", -1}},
           "invalid params.videoGoogleMaxBitrate"},
          {"min bitrate -1",
           {{"videoGoogleMinBitrate", -1}},
           "invalid params.videoGoogleMinBitrate"},
          {"ptime past 32 bits", {{"opusPtime", 4294967296ULL}}, "invalid params.opusPtime"},
          {"average bitrate past 32 bits", json::parse(R"({"opusMaxAverageBitrate":4294967296})"),
           "invalid params.opusMaxAverageBitrate"},
          {"largest 32-bit value", {{"videoGoogleMaxBitrate", 4294967295ULL}}, nullptr},
      });
}

}  // namespace
}  // namespace ploxa::mediaclient::ortc
