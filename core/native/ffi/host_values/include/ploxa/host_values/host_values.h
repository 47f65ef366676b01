// The ranges the engine accepts for the values a host hands over, checked where the host
// gives them: values the engine would otherwise take and then drop, cut or refuse only later
// (a zero frame rate, a scale-down below 1, a bitrate the audio encoder cannot run at, a
// number too large for the engine's 32-bit floats, more worker threads than a process can
// start). Each check answers the refusal's text, or nothing when the value is in range. Values
// of the wrong type pass: the engine's own readers refuse them with their own error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ploxa::host_values {

// More than a call client needs many times over; each one is a thread with its stack.
inline constexpr std::uint64_t kMaxWorkerThreads = 256;

// "must be from 1 to 256, got N".
std::optional<std::string> check_worker_threads(std::uint64_t count);

// A rate the engine converts audio to: a multiple of 100 Hz from 8000 to 192000.
std::optional<std::string> check_sample_rate(std::uint64_t rate);

// The largest side of a picture the video encoders code: VP8's frame header holds 14 bits.
inline constexpr std::uint64_t kMaxVideoSide = 16383;

// A virtual camera's or a custom video source's size: "width must be from 1 to 16383, got 0".
std::optional<std::string> check_video_size(std::uint64_t width, std::uint64_t height);

// The camera's settings in input settings: "camera.settings.width must be ..., got 0".
std::optional<std::string> check_input_values(const nlohmann::json& inputs);

// The send settings of every published track (encodings, audio bitrate), named by their path.
std::optional<std::string> check_publishing_values(const nlohmann::json& publishing);

}  // namespace ploxa::host_values
