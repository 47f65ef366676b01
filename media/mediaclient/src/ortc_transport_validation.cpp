// Validation of ICE, DTLS and SCTP parameters and of producer codec options.
#define MSC_CLASS "ortc"

#include <cstdint>
#include <limits>
#include <string>

#include <re2/re2.h>

#include "json_checks.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/ortc.h"
#include "safe_text.h"

namespace ploxa::mediaclient::ortc {

namespace {

// Latin1 makes RE2 treat each byte as one character, so the text need not be valid UTF-8.
re2::RE2::Options transportCaseless() {
  re2::RE2::Options options(re2::RE2::Latin1);
  options.set_case_sensitive(false);
  return options;
}

// Built at the first call and never deleted, so the returned reference stays usable even during
// static destruction. The two expressions below are kept in the same way.
const re2::RE2& protocolRegex() {
  static const auto& re = *new re2::RE2("udp|tcp", transportCaseless());
  return re;
}

// fullMatch anchors the alternatives at both ends: "HOST" passes and "hosts" fails.
const re2::RE2& candidateTypeRegex() {
  static const auto& re = *new re2::RE2("host|srflx|prflx|relay", transportCaseless());
  return re;
}

const re2::RE2& roleRegex() {
  static const auto& re = *new re2::RE2("auto|client|server", transportCaseless());
  return re;
}

// Tests the JSON number kind, not just the sign. nlohmann parses 5 from text as unsigned, but a
// value built from a C++ int 5 is stored as signed and is refused here.
bool isUnsigned(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_number_unsigned();
}

// The key must exist and hold a string: operator[] on a const object may not be used with a
// missing key, and get_ref throws for another kind. That is why the callers run isNonEmptyString
// before this.
bool fullMatch(const json& o, const char* key, const re2::RE2& re) {
  return re2::RE2::FullMatch(o[key].get_ref<const std::string&>(), re);
}

// Has the same precondition as fullMatch: check for a string first.
bool safeText(const json& o, const char* key) {
  return !hasLineBreak(o[key].get_ref<const std::string&>());
}

// Options that are written as unsigned 32-bit format parameters: a negative or larger
// value would come out wrapped.
bool fitsUnsigned32(const json& value) {
  // The unsigned kind must be tested first, since is_number_integer() accepts it too and reading a
  // very large value as int64 would change it. 4294967295 passes here and 4294967296 does not.
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
  }
  // Takes values stored as signed: 20 passes, -1 fails. A fraction such as 1.5 reaches neither
  // branch and is refused.
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= 0 && v <= std::numeric_limits<std::uint32_t>::max();
  }
  return false;
}

}  // namespace

// The two credentials are required and the first failing check throws. The object is changed in
// one place only, at the end.
void validateIceParameters(json& params) {
  if (!params.is_object()) MSC_THROW_TYPE_ERROR("params is not an object");
  if (!isNonEmptyString(params, "usernameFragment")) {
    MSC_THROW_TYPE_ERROR("missing params.usernameFragment");
  }
  if (!safeText(params, "usernameFragment")) {
    MSC_THROW_TYPE_ERROR("invalid params.usernameFragment");
  }
  if (!isNonEmptyString(params, "password")) MSC_THROW_TYPE_ERROR("missing params.password");
  if (!safeText(params, "password")) MSC_THROW_TYPE_ERROR("invalid params.password");
  auto iceLite = params.find("iceLite");
  // A missing or non-boolean iceLite is replaced by false instead of being refused, so later
  // readers find a boolean.
  if (iceLite == params.end() || !iceLite->is_boolean()) params["iceLite"] = false;
}

// An empty array passes. The first bad candidate throws, and those after it are not looked at.
void validateIceCandidates(json& params) {
  if (!params.is_array()) MSC_THROW_TYPE_ERROR("params is not an array");
  for (auto& candidate : params) validateIceCandidate(candidate);
}

// Checks the fields in a fixed order and writes nothing. For each text field the "missing" check
// comes before the "invalid" one, because the second needs a string to read.
void validateIceCandidate(json& params) {
  if (!params.is_object()) MSC_THROW_TYPE_ERROR("params is not an object");
  if (!isNonEmptyString(params, "foundation")) MSC_THROW_TYPE_ERROR("missing params.foundation");
  if (!safeText(params, "foundation")) MSC_THROW_TYPE_ERROR("invalid params.foundation");
  // Only the number kind is tested for priority and port, so 0 is accepted for both.
  if (!isUnsigned(params, "priority")) MSC_THROW_TYPE_ERROR("missing params.priority");
  if (!isNonEmptyString(params, "ip")) MSC_THROW_TYPE_ERROR("missing params.ip");
  if (!safeText(params, "ip")) MSC_THROW_TYPE_ERROR("invalid params.ip");
  if (!isNonEmptyString(params, "protocol")) MSC_THROW_TYPE_ERROR("missing params.protocol");
  // Letter case is ignored but the value is left as written: "UDP" passes and stays "UDP", so code
  // that compares it later must allow for that.
  if (!fullMatch(params, "protocol", protocolRegex())) {
    MSC_THROW_TYPE_ERROR("invalid params.protocol");
  }
  if (!isUnsigned(params, "port")) MSC_THROW_TYPE_ERROR("missing params.port");
  if (!isNonEmptyString(params, "type")) MSC_THROW_TYPE_ERROR("missing params.type");
  if (!fullMatch(params, "type", candidateTypeRegex())) MSC_THROW_TYPE_ERROR("invalid params.type");
}

// Needs a known role and at least one fingerprint; the fingerprints are then checked one after the
// other.
void validateDtlsParameters(json& params) {
  if (!params.is_object()) MSC_THROW_TYPE_ERROR("params is not an object");
  if (!isNonEmptyString(params, "role")) MSC_THROW_TYPE_ERROR("missing params.role");
  if (!fullMatch(params, "role", roleRegex())) MSC_THROW_TYPE_ERROR("invalid params.role");
  auto fingerprints = params.find("fingerprints");
  // The end() test must come first, because the iterator may not be dereferenced when the key is
  // absent. An empty array is treated like a missing one.
  if (fingerprints == params.end() || !fingerprints->is_array() || fingerprints->empty()) {
    MSC_THROW_TYPE_ERROR("missing params.fingerprints");
  }
  for (auto& fingerprint : *fingerprints) validateDtlsFingerprint(fingerprint);
}

// Checks the form of the two texts, not whether the algorithm is known or the value fits it.
void validateDtlsFingerprint(json& params) {
  if (!params.is_object()) MSC_THROW_TYPE_ERROR("params is not an object");
  if (!isNonEmptyString(params, "algorithm")) MSC_THROW_TYPE_ERROR("missing params.algorithm");
  if (!safeText(params, "algorithm")) MSC_THROW_TYPE_ERROR("invalid params.algorithm");
  if (!isNonEmptyString(params, "value")) MSC_THROW_TYPE_ERROR("missing params.value");
  if (!safeText(params, "value")) MSC_THROW_TYPE_ERROR("invalid params.value");
}

// Looks at numStreams alone; other members of caps are neither required nor checked.
void validateSctpCapabilities(json& caps) {
  if (!caps.is_object()) MSC_THROW_TYPE_ERROR("caps is not an object");
  auto numStreams = caps.find("numStreams");
  if (numStreams == caps.end() || !numStreams->is_object()) {
    MSC_THROW_TYPE_ERROR("missing caps.numStreams");
  }
  validateNumSctpStreams(*numStreams);
}

void validateNumSctpStreams(json& numStreams) {
  // The caller above has tested this already; the repeat lets the function stand on its own when
  // called directly.
  if (!numStreams.is_object()) MSC_THROW_TYPE_ERROR("numStreams is not an object");
  if (!isInteger(numStreams, "OS")) MSC_THROW_TYPE_ERROR("missing numStreams.OS");
  if (!isInteger(numStreams, "MIS")) MSC_THROW_TYPE_ERROR("missing numStreams.MIS");
}

// The four numbers are all required and get no defaults. Their ranges are not compared here.
void validateSctpParameters(json& params) {
  if (!params.is_object()) MSC_THROW_TYPE_ERROR("params is not an object");
  if (!isInteger(params, "port")) MSC_THROW_TYPE_ERROR("missing params.port");
  if (!isInteger(params, "OS")) MSC_THROW_TYPE_ERROR("missing params.OS");
  if (!isInteger(params, "MIS")) MSC_THROW_TYPE_ERROR("missing params.MIS");
  if (!isInteger(params, "maxMessageSize")) MSC_THROW_TYPE_ERROR("missing params.maxMessageSize");
}

// Each option may be left out, but one that is present must have the right kind; a null counts as
// present and is refused. Nothing is filled in, and unknown keys are ignored.
void validateProducerCodecOptions(json& params) {
  if (!params.is_object()) MSC_THROW_TYPE_ERROR("params is not an object");
  // Must be asked before params[key] is read: operator[] on a non-const object inserts a null
  // member for a missing key, which would change the caller's options.
  auto present = [&params](const char* key) { return params.contains(key); };
  auto isBool = [&params](const char* key) { return params[key].is_boolean(); };

  if (present("opusStereo") && !isBool("opusStereo")) {
    MSC_THROW_TYPE_ERROR("invalid params.opusStereo");
  }
  if (present("opusFec") && !isBool("opusFec")) MSC_THROW_TYPE_ERROR("invalid params.opusFec");
  if (present("opusDtx") && !isBool("opusDtx")) MSC_THROW_TYPE_ERROR("invalid params.opusDtx");
  if (present("opusCbr") && !isBool("opusCbr")) MSC_THROW_TYPE_ERROR("invalid params.opusCbr");
  // This option and opusMaxAverageBitrate must be stored as the unsigned kind, besides fitting 32
  // bits. A 48000 built from a C++ int is signed and is refused, while the same number parsed from
  // text passes.
  if (present("opusMaxPlaybackRate") && (!params["opusMaxPlaybackRate"].is_number_unsigned() ||
                                         !fitsUnsigned32(params["opusMaxPlaybackRate"]))) {
    MSC_THROW_TYPE_ERROR("invalid params.opusMaxPlaybackRate");
  }
  if (present("opusMaxAverageBitrate") && (!params["opusMaxAverageBitrate"].is_number_unsigned() ||
                                           !fitsUnsigned32(params["opusMaxAverageBitrate"]))) {
    MSC_THROW_TYPE_ERROR("invalid params.opusMaxAverageBitrate");
  }
  // From here on a non-negative number of the signed kind is accepted too: a ptime of 20 passes
  // however it is stored, while -1 and 4294967296 throw.
  if (present("opusPtime") && !fitsUnsigned32(params["opusPtime"])) {
    MSC_THROW_TYPE_ERROR("invalid params.opusPtime");
  }
  if (present("videoGoogleStartBitrate") && !fitsUnsigned32(params["videoGoogleStartBitrate"])) {
    MSC_THROW_TYPE_ERROR("invalid params.videoGoogleStartBitrate");
  }
  if (present("videoGoogleMaxBitrate") && !fitsUnsigned32(params["videoGoogleMaxBitrate"])) {
    MSC_THROW_TYPE_ERROR("invalid params.videoGoogleMaxBitrate");
  }
  if (present("videoGoogleMinBitrate") && !fitsUnsigned32(params["videoGoogleMinBitrate"])) {
    MSC_THROW_TYPE_ERROR("invalid params.videoGoogleMinBitrate");
  }
}

}  // namespace ploxa::mediaclient::ortc
