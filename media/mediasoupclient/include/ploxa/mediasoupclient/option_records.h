// The option records of producers and consumers, described once for both layers of the
// binding. The engine-facing layer (session_api/options.h) and the shim-facing layer
// (typed_handles/typed_handles.h) each name one form; a conversion between them writes one
// form as a JSON value and reads it back as the other.
//
// The forms differ only in how they write: the engine-facing form writes every codec option,
// an absent one as null (except "opusPtime", left out), with "opusPtime" widened; the
// shim-facing form writes only the set codec options, "opusPtime" as its shortest decimal.
// Both read alike. Plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::mediasoupclient {

struct EngineOptionForm {
  static constexpr std::uint8_t kCodecOptionFlags = wire_json::kRequired;
  using Float = rtp::WidenedFloat;
  using Parameters = RtpParameters;
};

struct ShimOptionForm {
  static constexpr std::uint8_t kCodecOptionFlags = wire_json::kSkipIfNone;
  using Float = rtp::ShortestFloat;
  using Parameters = sys::RtpParameters;
};

template <class Form>
struct BasicProducerCodecOptions {
  std::optional<bool> opus_stereo;
  std::optional<bool> opus_fec;
  std::optional<bool> opus_dtx;
  std::optional<std::uint32_t> opus_max_playback_rate;
  std::optional<std::uint32_t> opus_max_average_bitrate;
  std::optional<float> opus_ptime;
  std::optional<std::uint32_t> video_google_start_bitrate;
  std::optional<std::uint32_t> video_google_max_bitrate;
  std::optional<std::uint32_t> video_google_min_bitrate;
  friend bool operator==(const BasicProducerCodecOptions&,
                         const BasicProducerCodecOptions&) = default;
};
// Read from a JSON value (object, or array of the 9 members); written in declared order.
template <class Form>
constexpr auto wire_record(wire_json::Tag<BasicProducerCodecOptions<Form>>) {
  using namespace wire_json;
  using T = BasicProducerCodecOptions<Form>;
  constexpr std::uint8_t kMember = Form::kCodecOptionFlags;
  return record<T>(
      "ProducerCodecOptions", field<&T::opus_stereo>("opusStereo", kMember),
      field<&T::opus_fec>("opusFec", kMember), field<&T::opus_dtx>("opusDtx", kMember),
      field<&T::opus_max_playback_rate>("opusMaxPlaybackRate", kMember),
      field<&T::opus_max_average_bitrate>("opusMaxAverageBitrate", kMember),
      field<&T::opus_ptime, OptionalOf<typename Form::Float>>("opusPtime", kSkipIfNone),
      field<&T::video_google_start_bitrate>("videoGoogleStartBitrate", kMember),
      field<&T::video_google_max_bitrate>("videoGoogleMaxBitrate", kMember),
      field<&T::video_google_min_bitrate>("videoGoogleMinBitrate", kMember));
}

// Read and written with every member, absent ones written as null. The SFU's answer to a
// receive-track request is read with the engine-facing form.
template <class Form>
struct BasicConsumerOptions {
  std::optional<std::string> id;
  std::optional<std::string> producer_id;
  std::optional<MediaKind> kind;
  std::optional<typename Form::Parameters> rtp_parameters;
  std::optional<nlohmann::json> app_data;
  friend bool operator==(const BasicConsumerOptions&, const BasicConsumerOptions&) = default;
};
template <class Form>
constexpr auto wire_record(wire_json::Tag<BasicConsumerOptions<Form>>) {
  using namespace wire_json;
  using T = BasicConsumerOptions<Form>;
  return record<T>("ConsumerOptions", field<&T::id>("id"), field<&T::producer_id>("producerId"),
                   field<&T::kind>("kind"), field<&T::rtp_parameters>("rtpParameters"),
                   field<&T::app_data>("appData"));
}

}  // namespace ploxa::mediasoupclient
