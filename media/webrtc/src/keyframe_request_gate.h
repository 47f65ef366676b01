// A receiver's key-frame requests, one for each loss episode.
//
// A decoder that lost part of a picture asks for a key frame again at each picture it cannot
// use until one comes: at a fifth lost, 5 to 40 requests in 10 s. An SFU that cannot tell
// the key frame when it passes holds the stream's requests a second and asks the sender again
// at the end of it for any that came meanwhile, so requests still coming after the key frame
// kept it asking. The first request goes at once; the rest wait until the key frame had time
// to come (the time the last one took from its request, with a margin); a request held back
// meanwhile goes then if none came. Pure: the caller passes the time.
#pragma once

#include <chrono>
#include <optional>

namespace ploxa::webrtc {

class KeyFrameRequestGate {
 public:
  using Clock = std::chrono::steady_clock;

  // The wait before a key frame has answered a request: as long as the SFU holds a request it
  // passed on. Answers (a round trip, the sender's encoding and the key frame's repairs)
  // came 0.1 to 0.5 s after the request at a fifth lost both ways here.
  static constexpr std::chrono::milliseconds kFirstWait{1000};
  static constexpr std::chrono::milliseconds kLeastWait{300};
  static constexpr std::chrono::milliseconds kMostWait{2000};

  // A request: true when it goes out now.
  bool on_request(Clock::time_point now);
  // A key frame reached the decoder: the episode is over.
  void on_key_frame(Clock::time_point now);
  // True (once per wait) when a request was held back and its wait ended without a key frame:
  // the caller asks again, and that request goes out.
  bool held_request_due(Clock::time_point now);
  std::chrono::milliseconds wait() const { return wait_; }

 private:
  std::optional<Clock::time_point> asked_;  // the last request sent, while no key frame came
  bool held_ = false;
  bool releasing_ = false;
  std::chrono::milliseconds wait_{kFirstWait};
};

}  // namespace ploxa::webrtc
