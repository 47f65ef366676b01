// The option records of producers and consumers, apart from the objects that take them: the
// call manager carries them in its media actions without seeing the shim-facing layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::mediasoupclient::api {

// Written as a JSON object with every member, absent ones null, except "opusPtime", which
// is then left out.
struct ProducerCodecOptions {
  std::optional<bool> opus_stereo;
  std::optional<bool> opus_fec;
  std::optional<bool> opus_dtx;
  std::optional<std::uint32_t> opus_max_playback_rate;
  std::optional<std::uint32_t> opus_max_average_bitrate;
  std::optional<float> opus_ptime;
  std::optional<std::uint32_t> video_google_start_bitrate;
  std::optional<std::uint32_t> video_google_max_bitrate;
  std::optional<std::uint32_t> video_google_min_bitrate;
  friend bool operator==(const ProducerCodecOptions&, const ProducerCodecOptions&) = default;
};
constexpr auto wire_record(wire_json::Tag<ProducerCodecOptions>) {
  using namespace wire_json;
  using T = ProducerCodecOptions;
  return record<T>("ProducerCodecOptions", field<&T::opus_stereo>("opusStereo"),
                   field<&T::opus_fec>("opusFec"), field<&T::opus_dtx>("opusDtx"),
                   field<&T::opus_max_playback_rate>("opusMaxPlaybackRate"),
                   field<&T::opus_max_average_bitrate>("opusMaxAverageBitrate"),
                   field<&T::opus_ptime, OptionalOf<rtp::WidenedFloat>>("opusPtime", kSkipIfNone),
                   field<&T::video_google_start_bitrate>("videoGoogleStartBitrate"),
                   field<&T::video_google_max_bitrate>("videoGoogleMaxBitrate"),
                   field<&T::video_google_min_bitrate>("videoGoogleMinBitrate"));
}

// Read and written with every member; absent members are written as null. The SFU's answer
// to a receive-track request is read with it.
struct ConsumerOptions {
  std::optional<std::string> id;
  std::optional<std::string> producer_id;
  std::optional<MediaKind> kind;
  std::optional<RtpParameters> rtp_parameters;
  std::optional<nlohmann::json> app_data;
  friend bool operator==(const ConsumerOptions&, const ConsumerOptions&) = default;
};
constexpr auto wire_record(wire_json::Tag<ConsumerOptions>) {
  using namespace wire_json;
  using T = ConsumerOptions;
  return record<T>("ConsumerOptions", field<&T::id>("id"), field<&T::producer_id>("producerId"),
                   field<&T::kind>("kind"), field<&T::rtp_parameters>("rtpParameters"),
                   field<&T::app_data>("appData"));
}

std::string debug_string(const ProducerCodecOptions& options);
std::string debug_string(const ConsumerOptions& options);

}  // namespace ploxa::mediasoupclient::api
