/*
 * Checks the RTP capability and parameter validators in both of their roles, filling defaults into
 * the JSON they are given and refusing malformed input with a fixed message. Most cases are
 * ValidationRow tables run by runValidationRows, which compares the whole completed value or the
 * whole error text. The separate tests cover what a table cannot show: very long MIME types, the
 * state left behind by a failure halfway through, and the log line written on a throw. Validators
 * work in place, so inputs are copied before use and a failed call may leave its argument partly
 * completed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "capture_log.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/ortc.h"

namespace ploxa::mediaclient::ortc {
namespace {

using Validator = std::function<void(json&)>;

// A row either completes its input to `output` or fails with `error`.
struct ValidationRow {
  // Shown through SCOPED_TRACE when an expectation of this row fails.
  const char* label;
  // Kept per row rather than per table, so one table can mix validators.
  Validator validate;
  json input;
  // Compared only when error is null. Failing rows put {} here, which is a null json that nobody
  // reads.
  json output;
  // The default lets a completing row stop after its output; a fifth member turns the row into a
  // failing one.
  const char* error = nullptr;
};

// The equality covers the complete value, so a default that is missing, extra or changed fails the
// row. Numbers are compared by value across integer and float types, so a change of the stored
// number type alone would not be noticed here.
void runValidationRows(const std::vector<ValidationRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    json value = row.input;
    if (row.error != nullptr) {
      try {
        row.validate(value);
        // The dump shows what the validator made of the input it should have refused.
        ADD_FAILURE() << "no error, value " << value.dump();
      } catch (const MediaSoupClientTypeError& e) {
        EXPECT_STREQ(e.what(), row.error);
      }
    } else {
      // If this throws, the expectation fails and the comparison below still runs, against a value
      // that may be half completed.
      EXPECT_NO_THROW(row.validate(value));
      EXPECT_EQ(value, row.output);
    }
  }
}

// Goes through the parser so that numbers get the types they would have when received as text:
// 100.0 stays a float and 48000 becomes unsigned.
json parsed(const char* text) {
  return json::parse(text);
}

// An absent list is filled in as an empty array, but a key that is present must already hold an
// array: null and {} are both refused.
TEST(RtpValidationTest, Capabilities) {
  runValidationRows({
      {"empty caps",
       validateRtpCapabilities,
       json::object(),
       {{"codecs", json::array()}, {"headerExtensions", json::array()}}},
      {"null codecs",
       validateRtpCapabilities,
       {{"codecs", nullptr}},
       {},
       "caps.codecs is not an array"},
      {"caps not object", validateRtpCapabilities, json::array(), {}, "caps is not an object"},
      {"headerExtensions object",
       validateRtpCapabilities,
       {{"headerExtensions", json::object()}},
       {},
       "caps.headerExtensions is not an array"},
  });
}

// The kind is the part of mimeType before the slash with its case kept, and it overwrites a kind
// already present. The channels depend on it: exact "audio" gets 1 when the field is absent or not
// a number, while other kinds lose the field. So "AUDIO/opus" passes the MIME check, gets the kind
// "AUDIO" and has its 2 channels removed.
TEST(RtpValidationTest, CodecCapability) {
  // Naming the validator once as a Validator keeps the rows short; the function converts to
  // std::function here.
  const Validator v = validateRtpCodecCapability;
  // The apt rows show two stages. An object is refused by the general check on parameter values,
  // while a string or null gets past that check and fails the apt one, hence the two messages.
  // With several bad parameters the first key decides: apt precedes b both as written and in
  // sorted order. The NUL row passes the length 11 explicitly, since a C string would stop after
  // the 8 characters of "audio/op".
  runValidationRows({
      {"opus completed",
       v,
       {{"mimeType", "audio/opus"}, {"clockRate", 48000}},
       {{"mimeType", "audio/opus"},
        {"kind", "audio"},
        {"clockRate", 48000},
        {"channels", 1},
        {"parameters", json::object()},
        {"rtcpFeedback", json::array()}}},
      {"video loses channels, kind overwritten",
       v,
       {{"mimeType", "video/VP8"}, {"clockRate", 90000}, {"channels", 2}, {"kind", "audio"}},
       {{"mimeType", "video/VP8"},
        {"kind", "video"},
        {"clockRate", 90000},
        {"parameters", json::object()},
        {"rtcpFeedback", json::array()}}},
      {"string channels replaced",
       v,
       {{"mimeType", "audio/opus"}, {"clockRate", 48000}, {"channels", "2"}},
       {{"mimeType", "audio/opus"},
        {"kind", "audio"},
        {"clockRate", 48000},
        {"channels", 1},
        {"parameters", json::object()},
        {"rtcpFeedback", json::array()}}},
      {"upper-case type is not audio",
       v,
       {{"mimeType", "AUDIO/opus"}, {"clockRate", 48000}, {"channels", 2}},
       {{"mimeType", "AUDIO/opus"},
        {"kind", "AUDIO"},
        {"clockRate", 48000},
        {"parameters", json::object()},
        {"rtcpFeedback", json::array()}}},
      {"feedback completed",
       v,
       {{"mimeType", "video/VP8"},
        {"clockRate", 90000},
        {"rtcpFeedback", {{{"type", ""}}, {{"type", "nack"}, {"parameter", 5}}}}},
       {{"mimeType", "video/VP8"},
        {"kind", "video"},
        {"clockRate", 90000},
        {"parameters", json::object()},
        {"rtcpFeedback",
         {{{"type", ""}, {"parameter", ""}}, {{"type", "nack"}, {"parameter", ""}}}}}},
      {"null parameter passes",
       v,
       {{"mimeType", "video/VP8"}, {"clockRate", 90000}, {"parameters", {{"x", nullptr}}}},
       {{"mimeType", "video/VP8"},
        {"kind", "video"},
        {"clockRate", 90000},
        {"parameters", {{"x", nullptr}}},
        {"rtcpFeedback", json::array()}}},
      {"not object", v, "x", {}, "codec is not an object"},
      {"no mimeType", v, {{"clockRate", 1}}, {}, "missing codec.mimeType"},
      {"audio/", v, {{"mimeType", "audio/"}, {"clockRate", 1}}, {}, "invalid codec.mimeType"},
      {"application/x",
       v,
       {{"mimeType", "application/x"}, {"clockRate", 1}},
       {},
       "invalid codec.mimeType"},
      {"leading blank",
       v,
       {{"mimeType", " audio/opus"}, {"clockRate", 1}},
       {},
       "invalid codec.mimeType"},
      {"NUL in mimeType",
       v,
       {{"mimeType", std::string("audio/op\0us", 11)}, {"clockRate", 1}},
       {},
       "invalid codec.mimeType"},
      {"float payload type",
       v,
       parsed(R"({"mimeType":"audio/opus","clockRate":1,"preferredPayloadType":100.0})"),
       {},
       "invalid codec.preferredPayloadType"},
      {"float clock rate",
       v,
       parsed(R"({"mimeType":"audio/opus","clockRate":48000.0})"),
       {},
       "missing codec.clockRate"},
      {"string apt",
       v,
       {{"mimeType", "video/rtx"}, {"clockRate", 1}, {"parameters", {{"apt", "96"}}}},
       {},
       "invalid codec apt parameter"},
      {"null apt",
       v,
       {{"mimeType", "video/rtx"}, {"clockRate", 1}, {"parameters", {{"apt", nullptr}}}},
       {},
       "invalid codec apt parameter"},
      {"object apt",
       v,
       {{"mimeType", "video/rtx"}, {"clockRate", 1}, {"parameters", {{"apt", json::object()}}}},
       {},
       "invalid codec parameter"},
      {"boolean parameter",
       v,
       {{"mimeType", "video/VP8"}, {"clockRate", 1}, {"parameters", {{"x", true}}}},
       {},
       "invalid codec parameter"},
      {"first bad key decides",
       v,
       {{"mimeType", "video/VP8"}, {"clockRate", 1}, {"parameters", {{"apt", "x"}, {"b", true}}}},
       {},
       "invalid codec apt parameter"},
      {"line break in a parameter",
       v,
       {{"mimeType", "video/VP8"},
        {"clockRate", 1},
        {"parameters", {{"x", "1\r\na=setup:active"}}}},
       {},
       "invalid codec parameter"},
      {"fb without type",
       v,
       {{"mimeType", "video/VP8"}, {"clockRate", 1}, {"rtcpFeedback", {json::object()}}},
       {},
       "missing fb.type"},
  });
}

// The regex engine recursed once per character: a MIME type of some 26 KB from the SFU
// overflowed the stack.
TEST(RtpValidationTest, LongMimeTypeIsCheckedWithoutRecursion) {
  // The text is 1,000,006 characters long, far past the size named above, so a check whose stack
  // use grows with the input would crash here rather than fail an expectation.
  const std::string mimeType = "video/" + std::string(1'000'000, 'x');
  json codec = {{"mimeType", mimeType}, {"clockRate", 90000}};
  // An exception from this call would end the test, so reaching the next line already shows that
  // the type was accepted.
  ortc::validateRtpCodecCapability(codec);
  EXPECT_EQ(codec.at("kind"), "video");
  // Begins with the rtx subtype in upper case and runs on with 100,000 underscores, so a
  // comparison with rtx has to cope with a long remainder. The codec has no apt parameter and must
  // still pass.
  json rtx = {{"mimeType", "VIDEO/RTX" + std::string(100000, '_')}, {"clockRate", 90000}};
  EXPECT_NO_THROW(ortc::validateRtpCodecCapability(rtx));
}

// The validator adds preferredEncrypt false and direction "sendrecv" when they are absent. A value
// of the wrong type is refused instead of being replaced.
TEST(RtpValidationTest, HeaderExtensionCapability) {
  const Validator v = validateRtpHeaderExtension;
  // The direction may be any string, so "both" is kept as it is, whereas the kind has to match in
  // exact case and "Audio" is refused. The row without a kind also lacks preferredId, which shows
  // that the kind is looked at first.
  runValidationRows({
      {"completed",
       v,
       {{"kind", "audio"}, {"uri", "urn:x"}, {"preferredId", 1}},
       {{"kind", "audio"},
        {"uri", "urn:x"},
        {"preferredId", 1},
        {"preferredEncrypt", false},
        {"direction", "sendrecv"}}},
      {"any direction text",
       v,
       {{"kind", "video"}, {"uri", "u"}, {"preferredId", 1}, {"direction", "both"}},
       {{"kind", "video"},
        {"uri", "u"},
        {"preferredId", 1},
        {"preferredEncrypt", false},
        {"direction", "both"}}},
      {"Audio", v, {{"kind", "Audio"}, {"uri", "u"}, {"preferredId", 1}}, {}, "invalid ext.kind"},
      {"no kind", v, {{"uri", "u"}}, {}, "missing ext.kind"},
      {"empty uri", v, {{"kind", "audio"}, {"uri", ""}, {"preferredId", 1}}, {}, "missing ext.uri"},
      {"no id", v, {{"kind", "audio"}, {"uri", "u"}}, {}, "missing ext.preferredId"},
      {"encrypt 1",
       v,
       {{"kind", "audio"}, {"uri", "u"}, {"preferredId", 1}, {"preferredEncrypt", 1}},
       {},
       "invalid ext.preferredEncrypt"},
      {"direction 1",
       v,
       {{"kind", "audio"}, {"uri", "u"}, {"preferredId", 1}, {"direction", 1}},
       {},
       "invalid ext.direction"},
  });
}

// Wrong types are not handled alike, and the rows pin which field does what. A non-boolean dtx
// turns into false and a non-boolean reducedSize into true, but a non-boolean encrypt, a numeric
// cname or a float ssrc is an error.
TEST(RtpValidationTest, Parameters) {
  const Validator v = validateRtpParameters;
  // The rtcp object is created with reducedSize true when absent, and an empty cname inside it is
  // allowed, unlike an empty mid or rid. An ssrc must be an integer, but -1 passes. A null
  // parameter is refused for a header extension although codec capabilities accept one. In the
  // encodings rows the outermost braces make the array and the next pair the single encoding
  // object.
  runValidationRows({
      {"empty codecs",
       v,
       {{"codecs", json::array()}},
       {{"codecs", json::array()},
        {"headerExtensions", json::array()},
        {"encodings", json::array()},
        {"rtcp", {{"reducedSize", true}}}}},
      {"rtcp completed",
       v,
       {{"codecs", json::array()}, {"rtcp", {{"reducedSize", "yes"}, {"cname", ""}}}},
       {{"codecs", json::array()},
        {"headerExtensions", json::array()},
        {"encodings", json::array()},
        {"rtcp", {{"reducedSize", true}, {"cname", ""}}}}},
      {"encoding dtx and ssrc",
       v,
       {{"codecs", json::array()}, {"encodings", {{{"dtx", 1}, {"ssrc", -1}}}}},
       {{"codecs", json::array()},
        {"headerExtensions", json::array()},
        {"encodings", {{{"dtx", false}, {"ssrc", -1}}}},
        {"rtcp", {{"reducedSize", true}}}}},
      {"header extension completed",
       v,
       {{"codecs", json::array()}, {"headerExtensions", {{{"uri", "u"}, {"id", 1}}}}},
       {{"codecs", json::array()},
        {"headerExtensions",
         {{{"uri", "u"}, {"id", 1}, {"encrypt", false}, {"parameters", json::object()}}}},
        {"encodings", json::array()},
        {"rtcp", {{"reducedSize", true}}}}},
      {"not object", v, json::array(), {}, "params is not an object"},
      {"empty mid", v, {{"mid", ""}, {"codecs", json::array()}}, {}, "params.mid is not a string"},
      {"numeric mid", v, {{"mid", 1}, {"codecs", json::array()}}, {}, "params.mid is not a string"},
      {"mid with a line",
       v,
       {{"mid", "0\r\na=ice-lite"}, {"codecs", json::array()}},
       {},
       "invalid params.mid"},
      {"no codecs", v, json::object(), {}, "missing params.codecs"},
      {"codec without payload type",
       v,
       {{"codecs", {{{"mimeType", "audio/opus"}, {"clockRate", 1}}}}},
       {},
       "missing codec.payloadType"},
      {"extensions object",
       v,
       {{"codecs", json::array()}, {"headerExtensions", json::object()}},
       {},
       "params.headerExtensions is not an array"},
      {"ext without id",
       v,
       {{"codecs", json::array()}, {"headerExtensions", {{{"uri", "u"}}}}},
       {},
       "missing ext.id"},
      {"ext null parameter",
       v,
       {{"codecs", json::array()},
        {"headerExtensions", {{{"uri", "u"}, {"id", 1}, {"parameters", {{"p", nullptr}}}}}}},
       {},
       "invalid header extension parameter"},
      {"ext encrypt string",
       v,
       {{"codecs", json::array()},
        {"headerExtensions", {{{"uri", "u"}, {"id", 1}, {"encrypt", "no"}}}}},
       {},
       "invalid ext.encrypt"},
      {"encodings object",
       v,
       {{"codecs", json::array()}, {"encodings", json::object()}},
       {},
       "params.encodings is not an array"},
      {"rtx empty",
       v,
       {{"codecs", json::array()}, {"encodings", {{{"rtx", json::object()}}}}},
       {},
       "missing encoding.rtx.ssrc"},
      {"rtx null",
       v,
       {{"codecs", json::array()}, {"encodings", {{{"rtx", nullptr}}}}},
       {},
       "invalid encoding.rtx"},
      {"float ssrc",
       v,
       {{"codecs", json::array()}, {"encodings", {{{"ssrc", 1.5}}}}},
       {},
       "invalid encoding.ssrc"},
      {"empty rid",
       v,
       {{"codecs", json::array()}, {"encodings", {{{"rid", ""}}}}},
       {},
       "invalid encoding.rid"},
      {"rid with a line",
       v,
       {{"codecs", json::array()}, {"encodings", {{{"rid", "r\n"}}}}},
       {},
       "invalid encoding.rid"},
      {"empty scalability mode",
       v,
       {{"codecs", json::array()}, {"encodings", {{{"scalabilityMode", ""}}}}},
       {},
       "invalid encoding.scalabilityMode"},
      {"rtcp array",
       v,
       {{"codecs", json::array()}, {"rtcp", json::array()}},
       {},
       "params.rtcp is not an object"},
      {"cname number",
       v,
       {{"codecs", json::array()}, {"rtcp", {{"cname", 5}}}},
       {},
       "invalid rtcp.cname"},
      {"cname with a line",
       v,
       {{"codecs", json::array()}, {"rtcp", {{"cname", "c\r\na=x"}}}},
       {},
       "invalid rtcp.cname"},
  });
}

// Validation is not all or nothing: a caller that catches the error holds an object whose earlier
// entries already carry their defaults.
TEST(RtpValidationTest, EarlierCodecsStayCompletedWhenALaterOneFails) {
  // The first two codecs are complete enough to pass; the third has no clockRate and makes the
  // call throw.
  json caps = {{"codecs",
                {{{"mimeType", "audio/opus"}, {"clockRate", 48000}},
                 {{"mimeType", "video/VP8"}, {"clockRate", 90000}},
                 {{"mimeType", "video/H264"}}}}};
  EXPECT_THROW(validateRtpCapabilities(caps), MediaSoupClientTypeError);
  // The default added to the opus entry before the third codec failed is still there.
  EXPECT_EQ(caps["codecs"][0]["channels"], 1);
  EXPECT_EQ(caps["codecs"][1]["kind"], "video");
  // The codecs are handled before the header extensions, so the throw comes before the empty
  // default list would have been added.
  EXPECT_FALSE(caps.contains("headerExtensions"));
}

// The log names the validator that found the fault, validateRtpCodecParameters, and not
// validateRtpParameters, which the test calls. The codec lacks payloadType as well, so the
// expected text also pins that mimeType is checked first.
TEST(RtpValidationTest, ThrowIsLoggedWithTheValidatorsName) {
  // Has to exist before the validator runs, as the line is written at the moment of the throw.
  testing::CaptureLog log(Logger::LogLevel::LOG_ERROR);
  json params = {{"codecs", {{{"mimeType", "x"}}}}};
  EXPECT_THROW(validateRtpParameters(params), MediaSoupClientTypeError);
  const auto lines = log.lines();
  // An assertion rather than an expectation, because lines[0] is read next and must exist. The
  // count of one also shows that the error is not logged again on its way out through the outer
  // validator.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0].text,
      "[ERROR] ortc::validateRtpCodecParameters() | throwing MediaSoupClientTypeError: invalid "
      "codec.mimeType");
}

}  // namespace
}  // namespace ploxa::mediaclient::ortc
