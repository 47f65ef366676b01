// Validation of RTP capabilities and RTP parameters.
#define MSC_CLASS "ortc"

#include <string>

#include <re2/re2.h>

#include "json_checks.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/ortc.h"
#include "safe_text.h"

namespace ploxa::mediaclient::ortc {

namespace {

// Latin1 lets RE2 match byte by byte, so a MIME type that is not valid UTF-8 can still be
// examined.
re2::RE2::Options caseless() {
  re2::RE2::Options options(re2::RE2::Latin1);
  options.set_case_sensitive(false);
  return options;
}

// RE2: router capabilities and RTP parameters come from the SFU; a long MIME type must not
// exhaust the stack.
const re2::RE2& mimeTypeRegex() {
  // The first group yields the kind. The second needs at least one character, so "audio/" fails.
  // The object is never deleted, so the reference stays usable for the life of the process.
  static const auto& re = *new re2::RE2("(audio|video)/(.+)", caseless());
  return re;
}

// The MIME type's type part as written in `kind`, or the message to throw.
const char* checkMimeType(const json& codec, std::string& kind) {
  // Returning a message instead of throwing lets both codec validators share the check and throw
  // for themselves.
  auto it = codec.find("mimeType");
  if (it == codec.end() || !it->is_string()) return "missing codec.mimeType";
  const auto& mimeType = it->get_ref<const std::string&>();
  // One output is passed for two groups, which RE2 allows: kind receives the first and the subtype
  // is dropped. On failure the caller must not rely on kind.
  if (!re2::RE2::FullMatch(mimeType, mimeTypeRegex(), &kind) || hasLineBreak(mimeType)) {
    return "invalid codec.mimeType";
  }
  return nullptr;
}

// Makes the presence of channels depend on the kind alone, which matchCodecs relies on. An audio
// codec with none gets 1 and then matches one that states 1; for other kinds a given value is
// removed.
void completeChannels(json& codec, const std::string& kind) {
  if (kind == "audio") {
    if (!isInteger(codec, "channels")) codec["channels"] = 1;
  } else {
    codec.erase("channels");
  }
}

// Completes "parameters"; returns the message to throw, if any.
const char* checkCodecParameters(json& codec) {
  auto it = codec.find("parameters");
  // A value that is not an object is replaced, not refused, so the loop below has an object to
  // walk.
  if (it == codec.end() || !it->is_object()) codec["parameters"] = json::object();
  for (const auto& [key, value] : codec["parameters"].items()) {
    // Null is allowed here, unlike in header extension parameters. Booleans, arrays and nested
    // objects are refused.
    if (!value.is_string() && !value.is_number() && !value.is_null()) {
      return "invalid codec parameter";
    }
    // Names are checked as well as values, since the sender chooses both. Numbers cannot hold a
    // line break, hence the is_string() test before the text is read.
    if (hasLineBreak(key) || (value.is_string() && hasLineBreak(value.get<std::string>()))) {
      return "invalid codec parameter";
    }
    // In RTX, apt carries the payload type of the codec being retransmitted. It must be a real
    // integer: 96 passes, the text "96" does not.
    if (key == "apt" && !value.is_number_integer()) return "invalid codec apt parameter";
  }
  return nullptr;
}

void checkCodecFeedback(json& codec) {
  auto it = codec.find("rtcpFeedback");
  // A wrong kind is quietly replaced by an empty array here, whereas completeArray below reports
  // it to its caller.
  if (it == codec.end() || !it->is_array()) codec["rtcpFeedback"] = json::array();
  for (auto& fb : codec["rtcpFeedback"]) validateRtcpFeedback(fb);
}

// An optional array member: written empty when absent, refused when of another kind.
bool completeArray(json& record, const char* key) {
  // Three outcomes: an absent key is written as [] and gives true, an array gives true untouched,
  // and another kind gives false with the record unchanged.
  auto it = record.find(key);
  if (it == record.end()) {
    record[key] = json::array();
    return true;
  }
  return it->is_array();
}

}  // namespace

// Works in place, so {} becomes an object with empty codecs and headerExtensions. If a later entry
// throws, defaults already written into earlier entries remain; do not go on using the object
// after an exception.
void validateRtpCapabilities(json& caps) {
  if (!caps.is_object()) MSC_THROW_TYPE_ERROR("caps is not an object");
  if (!completeArray(caps, "codecs")) MSC_THROW_TYPE_ERROR("caps.codecs is not an array");
  for (auto& codec : caps["codecs"]) validateRtpCodecCapability(codec);
  if (!completeArray(caps, "headerExtensions")) {
    MSC_THROW_TYPE_ERROR("caps.headerExtensions is not an array");
  }
  for (auto& ext : caps["headerExtensions"]) validateRtpHeaderExtension(ext);
}

// Checks one codec and completes it with kind, channels, parameters and rtcpFeedback. The MIME
// check has to run first because it fills kind, which completeChannels needs.
void validateRtpCodecCapability(json& codec) {
  if (!codec.is_object()) MSC_THROW_TYPE_ERROR("codec is not an object");
  std::string kind;
  if (const char* error = checkMimeType(codec, kind)) MSC_THROW_TYPE_ERROR("%s", error);
  // Replaces a kind supplied by the sender, so the member cannot disagree with the MIME type.
  codec["kind"] = kind;
  auto pt = codec.find("preferredPayloadType");
  // The preferred payload type is optional; the error is for one that is present but not an
  // integer.
  if (pt != codec.end() && !pt->is_number_integer()) {
    MSC_THROW_TYPE_ERROR("invalid codec.preferredPayloadType");
  }
  if (!isInteger(codec, "clockRate")) MSC_THROW_TYPE_ERROR("missing codec.clockRate");
  completeChannels(codec, kind);
  if (const char* error = checkCodecParameters(codec)) MSC_THROW_TYPE_ERROR("%s", error);
  checkCodecFeedback(codec);
}

// type is required. A missing or non-string parameter is set to empty text, so later readers can
// take it as a string.
void validateRtcpFeedback(json& fb) {
  if (!fb.is_object()) MSC_THROW_TYPE_ERROR("fb is not an object");
  auto type = fb.find("type");
  if (type == fb.end() || !type->is_string()) MSC_THROW_TYPE_ERROR("missing fb.type");
  if (hasLineBreak(type->get_ref<const std::string&>())) MSC_THROW_TYPE_ERROR("invalid fb.type");
  auto parameter = fb.find("parameter");
  if (parameter == fb.end() || !parameter->is_string()) {
    fb["parameter"] = "";
  } else if (hasLineBreak(parameter->get_ref<const std::string&>())) {
    MSC_THROW_TYPE_ERROR("invalid fb.parameter");
  }
}

// kind, uri and preferredId are required; encryption and direction get defaults when absent but
// throw when they have the wrong kind.
void validateRtpHeaderExtension(json& ext) {
  if (!ext.is_object()) MSC_THROW_TYPE_ERROR("ext is not an object");
  auto kind = ext.find("kind");
  if (kind == ext.end() || !kind->is_string()) MSC_THROW_TYPE_ERROR("missing ext.kind");
  // The comparison is exact, so "Audio" is refused here although the MIME expression ignores
  // letter case.
  if (*kind != "audio" && *kind != "video") MSC_THROW_TYPE_ERROR("invalid ext.kind");
  if (!isNonEmptyString(ext, "uri")) MSC_THROW_TYPE_ERROR("missing ext.uri");
  if (hasLineBreak(ext["uri"].get<std::string>())) MSC_THROW_TYPE_ERROR("invalid ext.uri");
  if (!isInteger(ext, "preferredId")) MSC_THROW_TYPE_ERROR("missing ext.preferredId");
  auto encrypt = ext.find("preferredEncrypt");
  if (encrypt == ext.end()) {
    ext["preferredEncrypt"] = false;
  } else if (!encrypt->is_boolean()) {
    MSC_THROW_TYPE_ERROR("invalid ext.preferredEncrypt");
  }
  auto direction = ext.find("direction");
  if (direction == ext.end()) {
    ext["direction"] = "sendrecv";
  } else if (!direction->is_string()) {
    MSC_THROW_TYPE_ERROR("invalid ext.direction");
  }
}

// Checks the parts in turn and completes them in place. The codecs array must be there, though it
// may be empty, while headerExtensions, encodings and rtcp are added when absent.
void validateRtpParameters(json& params) {
  if (!params.is_object()) MSC_THROW_TYPE_ERROR("params is not an object");
  // mid may be left out, but a present one must be a non-empty string without line breaks. The
  // contains() test also keeps params["mid"] from inserting a null.
  if (params.contains("mid")) {
    if (!isNonEmptyString(params, "mid")) MSC_THROW_TYPE_ERROR("params.mid is not a string");
    if (hasLineBreak(params["mid"].get<std::string>())) MSC_THROW_TYPE_ERROR("invalid params.mid");
  }
  auto codecs = params.find("codecs");
  if (codecs == params.end() || !codecs->is_array()) MSC_THROW_TYPE_ERROR("missing params.codecs");
  for (auto& codec : *codecs) validateRtpCodecParameters(codec);
  if (!completeArray(params, "headerExtensions")) {
    MSC_THROW_TYPE_ERROR("params.headerExtensions is not an array");
  }
  for (auto& ext : params["headerExtensions"]) validateRtpHeaderExtensionParameters(ext);
  if (!completeArray(params, "encodings")) MSC_THROW_TYPE_ERROR("params.encodings is not an array");
  for (auto& encoding : params["encodings"]) validateRtpEncodingParameters(encoding);
  auto rtcp = params.find("rtcp");
  // The empty object is then completed by validateRtcpParameters, so absent rtcp ends as
  // {"reducedSize": true}.
  if (rtcp == params.end()) {
    params["rtcp"] = json::object();
  } else if (!rtcp->is_object()) {
    MSC_THROW_TYPE_ERROR("params.rtcp is not an object");
  }
  validateRtcpParameters(params["rtcp"]);
}

// Differs from the capability check in two ways: payloadType is mandatory, and kind is used for
// the channels but not written into the codec.
void validateRtpCodecParameters(json& codec) {
  if (!codec.is_object()) MSC_THROW_TYPE_ERROR("codec is not an object");
  std::string kind;
  if (const char* error = checkMimeType(codec, kind)) MSC_THROW_TYPE_ERROR("%s", error);
  if (!isInteger(codec, "payloadType")) MSC_THROW_TYPE_ERROR("missing codec.payloadType");
  if (!isInteger(codec, "clockRate")) MSC_THROW_TYPE_ERROR("missing codec.clockRate");
  completeChannels(codec, kind);
  if (const char* error = checkCodecParameters(codec)) MSC_THROW_TYPE_ERROR("%s", error);
  checkCodecFeedback(codec);
}

// uri and id are required. Afterwards encrypt is a boolean and parameters an object, so readers
// need not test for them.
void validateRtpHeaderExtensionParameters(json& ext) {
  if (!ext.is_object()) MSC_THROW_TYPE_ERROR("ext is not an object");
  if (!isNonEmptyString(ext, "uri")) MSC_THROW_TYPE_ERROR("missing ext.uri");
  if (hasLineBreak(ext["uri"].get<std::string>())) MSC_THROW_TYPE_ERROR("invalid ext.uri");
  if (!isInteger(ext, "id")) MSC_THROW_TYPE_ERROR("missing ext.id");
  auto encrypt = ext.find("encrypt");
  if (encrypt == ext.end()) {
    ext["encrypt"] = false;
  } else if (!encrypt->is_boolean()) {
    MSC_THROW_TYPE_ERROR("invalid ext.encrypt");
  }
  auto parameters = ext.find("parameters");
  // Replaced when missing or of another kind, as for codec parameters.
  if (parameters == ext.end() || !parameters->is_object()) ext["parameters"] = json::object();
  for (const auto& [key, value] : ext["parameters"].items()) {
    // Stricter than the codec check: a null value throws here.
    if (!value.is_number() && !value.is_string()) {
      MSC_THROW_TYPE_ERROR("invalid header extension parameter");
    }
    if (hasLineBreak(key) || (value.is_string() && hasLineBreak(value.get<std::string>()))) {
      MSC_THROW_TYPE_ERROR("invalid header extension parameter");
    }
  }
}

// An empty object is a valid encoding and comes out as {"dtx": false}.
void validateRtpEncodingParameters(json& encoding) {
  if (!encoding.is_object()) MSC_THROW_TYPE_ERROR("encoding is not an object");
  if (encoding.contains("ssrc") && !isInteger(encoding, "ssrc")) {
    MSC_THROW_TYPE_ERROR("invalid encoding.ssrc");
  }
  if (encoding.contains("rid")) {
    if (!isNonEmptyString(encoding, "rid") || hasLineBreak(encoding["rid"].get<std::string>())) {
      MSC_THROW_TYPE_ERROR("invalid encoding.rid");
    }
  }
  auto rtx = encoding.find("rtx");
  // rtx is optional, but once present it is useless without its own ssrc, so that is required.
  if (rtx != encoding.end()) {
    if (!rtx->is_object()) MSC_THROW_TYPE_ERROR("invalid encoding.rtx");
    if (!isInteger(*rtx, "ssrc")) MSC_THROW_TYPE_ERROR("missing encoding.rtx.ssrc");
  }
  auto dtx = encoding.find("dtx");
  // A dtx of the wrong kind is overwritten with false, not refused, unlike the other members
  // checked here.
  if (dtx == encoding.end() || !dtx->is_boolean()) encoding["dtx"] = false;
  if (encoding.contains("scalabilityMode") && !isNonEmptyString(encoding, "scalabilityMode")) {
    MSC_THROW_TYPE_ERROR("invalid encoding.scalabilityMode");
  }
}

// cname is optional and may be empty, but must be a string without line breaks.
void validateRtcpParameters(json& rtcp) {
  if (!rtcp.is_object()) MSC_THROW_TYPE_ERROR("rtcp is not an object");
  auto cname = rtcp.find("cname");
  if (cname != rtcp.end()) {
    if (!cname->is_string() || hasLineBreak(cname->get_ref<const std::string&>())) {
      MSC_THROW_TYPE_ERROR("invalid rtcp.cname");
    }
  }
  auto reducedSize = rtcp.find("reducedSize");
  // Here the default is true, and it also replaces a value that is not a boolean.
  if (reducedSize == rtcp.end() || !reducedSize->is_boolean()) rtcp["reducedSize"] = true;
}

}  // namespace ploxa::mediaclient::ortc
