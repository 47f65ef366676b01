// The binding's conversions of capability sets between the engine-facing form
// (rtp_parameters.h) and the shim-facing form (sys/rtp_parameters.h), failing with the
// binding's own error. Pure functions, any thread.
#pragma once

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/mediasoupclient/error.h"
#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/rtp/sys/rtp_parameters.h"

namespace ploxa::mediasoupclient {

template <class T>
using ClientResult = common_utils::errors::Result<T, MediaSoupClientError>;

// The source is consumed whatever the outcome. Towards the shim form an unset channel count
// becomes 1. Failures: `RtpParametersCapabilitiesSerializationFailed` towards the shim form,
// `RtpParametersCapabilitiesDeserializationFailed` back, each carrying the JSON error.
ClientResult<sys::RtpCapabilities> try_from(RtpCapabilities source);
ClientResult<RtpCapabilities> try_from(sys::RtpCapabilities source);

}  // namespace ploxa::mediasoupclient
