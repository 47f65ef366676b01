// A fake media engine for the library's unit tests: peer connections that write
// libwebrtc-style offers and answers (a=ssrc lines, FID groups, rids) and answer every
// asynchronous call on a thread of their own, as the engine's signalling thread does. Tests
// switch failures on and read what the library did to transceivers and senders.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ploxa/mediaclient/peer_connection.h"

namespace ploxa::mediaclient::testing {

// Runs posted work in order on one thread.
class FakeSignalingThread {
 public:
  // The thread enters run() as soon as it is constructed, before this constructor's body, so run()
  // may use only members already built by then.
  FakeSignalingThread() : thread_([this] { run(); }) {}
  // Pending work is drained, not dropped: run() returns only when stop_ is set and the queue is
  // empty. The join means this must not be destroyed from one of its own tasks, since a thread
  // cannot join itself.
  ~FakeSignalingThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Returns without waiting for the task. A task may post another one, because run() holds no lock
  // while a task executes.
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
  }
  bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The predicate covers a notify sent before the wait began and spurious wakeups. With stop_
      // set it is true at once, so the loop keeps taking tasks until none is left.
      wake_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      // The task is moved out and popped before unlocking, so that a post() made meanwhile cannot
      // disturb the entry being run.
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // Unlocked while the task runs: tasks call back into the library, which may ask for more
      // work, and post() on this thread would deadlock on a held mutex_.
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mutex_;  // guards tasks_ and stop_
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  // Declared after the mutex, condition variable, queue and flag, because members are built in
  // declaration order and the new thread touches all four immediately.
  std::thread thread_;
};

class FakeSender : public webrtc::RtpSenderInterface {
 public:
  explicit FakeSender(webrtc::MediaKind kind) : kind_(kind) {}
  // A null track clears the sender, after which track() gives nullopt. Any other pointer is
  // retained, so the sender keeps its own reference to the track.
  bool SetTrack(webrtc::MediaStreamTrackInterface* track) override {
    std::lock_guard lock(mutex_);
    track_ =
        track == nullptr ? webrtc::MediaStreamTrack() : webrtc::MediaStreamTrack::retain(track);
    return true;
  }
  std::optional<webrtc::MediaStreamTrack> track() const override {
    std::lock_guard lock(mutex_);
    if (!track_) return std::nullopt;
    return track_;
  }
  webrtc::MediaKind media_type() const override { return kind_; }
  std::string id() const override { return "sender"; }
  std::vector<std::string> stream_ids() const override { return {"0"}; }
  webrtc::RtpParameters GetParameters() const override {
    std::lock_guard lock(mutex_);
    return parameters_;
  }
  webrtc::Status SetParameters(const webrtc::RtpParameters& parameters) override {
    std::lock_guard lock(mutex_);
    // Counted before the refusal check, so a test sees refused attempts as well. A refused call
    // leaves parameters_ as they were.
    ++setParametersCalls;
    if (refuseParameters) return webrtc::RtcError{webrtc::ErrorKind::kInvalidArgument, "bad"};
    parameters_ = parameters;
    return webrtc::ok_status();
  }

  bool refuseParameters = false;
  int setParametersCalls = 0;
  // Set by FakePeerConnection::RemoveTrackOrError; the sender and its transceiver otherwise stay
  // in place.
  bool released = false;
  // Public because FakePeerConnection::AddTransceiver fills in the initial encodings directly,
  // which keeps setParametersCalls at zero until the library itself calls SetParameters.
  webrtc::RtpParameters parameters_;

 private:
  webrtc::MediaKind kind_;
  mutable std::mutex mutex_;  // guards track_ and parameters_
  webrtc::MediaStreamTrack track_;
};

class FakeReceiver : public webrtc::RtpReceiverInterface {
 public:
  FakeReceiver(webrtc::MediaKind kind, const std::string& trackId) : kind_(kind) {
    // The track is a real one of the matching kind with a source of its own, so code that asks a
    // receiver for its track gets a usable object although no media arrives.
    if (kind == webrtc::MediaKind::kAudio)
      track_ = webrtc::make_ref_counted<webrtc::AudioTrack>(
          trackId, webrtc::make_ref_counted<webrtc::PloxaAudioSource>());
    else
      track_ = webrtc::make_ref_counted<webrtc::VideoTrack>(
          trackId, webrtc::make_ref_counted<webrtc::PloxaVideoSource>());
  }
  webrtc::MediaStreamTrack track() const override { return track_; }
  webrtc::MediaKind media_type() const override { return kind_; }
  std::vector<webrtc::RtpSource> GetSources() const override { return {}; }

 private:
  webrtc::MediaKind kind_;
  webrtc::MediaStreamTrack track_;
};

class FakeTransceiver : public webrtc::RtpTransceiverInterface {
 public:
  FakeTransceiver(webrtc::MediaKind kind, webrtc::RtpTransceiverDirection direction)
      : kind_(kind),
        direction_(direction),
        sender_(webrtc::make_ref_counted<FakeSender>(kind)),
        receiver_(webrtc::make_ref_counted<FakeReceiver>(kind, webrtc::create_random_uuid())) {}
  std::optional<std::string> mid() const override { return mid_; }
  webrtc::MediaKind media_type() const override { return kind_; }
  webrtc::RtpTransceiverDirection direction() const override { return direction_; }
  // Gives the direction last set, without waiting for an offer and answer to settle it as a
  // negotiated direction would.
  std::optional<webrtc::RtpTransceiverDirection> current_direction() const override {
    return direction_;
  }
  webrtc::Status SetDirectionWithError(webrtc::RtpTransceiverDirection d) override {
    direction_ = d;
    return webrtc::ok_status();
  }
  webrtc::ScopedRefPtr<webrtc::RtpSenderInterface> sender() const override { return sender_; }
  webrtc::ScopedRefPtr<webrtc::RtpReceiverInterface> receiver() const override { return receiver_; }
  bool stopped() const override { return false; }

  FakeSender& fakeSender() { return *sender_; }

  // Unset until a local or remote offer is applied. FakePeerConnection::transceiver() finds a
  // transceiver by this value, so one that was only offered is not found yet.
  std::optional<std::string> mid_;
  // The mid written by CreateOffer before the offer is applied. It is kept, so a second offer
  // names the same m-line with the same mid.
  std::string pendingMid;
  // Filled only when the transceiver was added with more than one encoding; mediaLines() then
  // writes rid lines in place of SSRC lines.
  std::vector<std::string> rids;
  std::vector<std::uint32_t> ssrcs;  // media SSRC, then its RTX SSRC

 private:
  webrtc::MediaKind kind_;
  webrtc::RtpTransceiverDirection direction_;
  webrtc::ScopedRefPtr<FakeSender> sender_;
  webrtc::ScopedRefPtr<FakeReceiver> receiver_;
};

// Long: writes both description kinds, each line as libwebrtc writes it.
class FakePeerConnection : public webrtc::PeerConnectionInterface {
 public:
  FakePeerConnection(FakeSignalingThread& thread, webrtc::PeerConnectionObserver* observer)
      : thread_(thread), observer_(observer) {}

  // The offer text and the failure flag are both taken at the time of the call; only the answer is
  // posted. A transceiver added after the call is therefore missing from this offer, and an offer
  // that fails has still assigned its mids.
  void CreateOffer(const webrtc::OfferAnswerOptions&, webrtc::SdpCallback done) override {
    std::string offer;
    {
      std::lock_guard lock(mutex);
      std::ostringstream sdp;
      session(sdp);
      for (std::size_t i = 0; i < transceivers.size(); ++i) {
        auto& t = *transceivers[i];
        // A mid that a description already gave wins over a new number. The argument of value_or
        // is evaluated either way, so nextMid advances for such a transceiver too: with mids \"0\"
        // known and one new transceiver after it, the new one gets \"1\".
        if (t.pendingMid.empty()) t.pendingMid = t.mid_.value_or(std::to_string(nextMid++));
        mediaLines(sdp, t, t.pendingMid);
      }
      offer = sdp.str();
    }
    reply([done, offer, fail = failCreateOffer.load()] {
      if (fail)
        done(webrtc::RtcError{webrtc::ErrorKind::kInternal, "no offer today"});
      else
        done(offer);
    });
  }

  // Builds the answer by walking the last accepted remote description line by line: each m-line is
  // kept with fixed transport lines, selected attributes are echoed, and the direction is
  // mirrored. Without a remote description the answer holds the session lines alone.
  void CreateAnswer(const webrtc::OfferAnswerOptions&, webrtc::SdpCallback done) override {
    std::string answer;
    {
      std::lock_guard lock(mutex);
      std::ostringstream sdp;
      session(sdp);
      std::istringstream remote(remote_.value_or(""));
      std::string line;
      bool inMedia = false;
      while (std::getline(remote, line)) {
        // getline splits at the newline and leaves the carriage return, which would break the
        // exact comparisons below and be doubled when the line is written back.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("m=")) {
          // Until the first m-line the remote's session attributes are skipped, since session()
          // has already written this side's own.
          inMedia = true;
          // The m-line is copied whole, so its payload types match the rtpmap, fmtp and rtcp-fb
          // lines echoed after it.
          sdp << line
              << "\r\nc=IN IP4 "
                 "0.0.0.0\r\na=ice-ufrag:fakeu\r\na=ice-pwd:fakepwdfakepwdfakepwd12\r\n"
              << "a=fingerprint:sha-256 AA:BB:CC\r\na=setup:active\r\na=rtcp-mux\r\n";
        } else if (inMedia && (line.starts_with("a=mid:") || line.starts_with("a=rtpmap:") ||
                               line.starts_with("a=fmtp:") || line.starts_with("a=rtcp-fb:"))) {
          sdp << line << "\r\n";
        } else if (inMedia && (line == "a=sendonly" || line == "a=inactive")) {
          // The direction is seen from the other side: what the remote only sends, this side only
          // receives. An inactive section stays inactive.
          sdp << (line == "a=sendonly" ? "a=recvonly" : "a=inactive") << "\r\n";
        }
      }
      answer = sdp.str();
    }
    reply([done, answer] { done(answer); });
  }

  void SetLocalDescription(webrtc::SdpType type, const std::string& sdp,
                           webrtc::DoneCallback done) override {
    {
      std::lock_guard lock(mutex);
      local_ = sdp;
      localDescriptions.push_back(sdp);
      // Only an offer hands out mids here. When the local description is an answer,
      // adoptRemoteMids() has already set them from the remote offer.
      if (type == webrtc::SdpType::kOffer) {
        std::size_t index = 0;
        std::istringstream text(sdp);
        std::string line;
        while (std::getline(text, line)) {
          if (!line.starts_with("a=mid:")) continue;
          if (!line.empty() && line.back() == '\r') line.pop_back();
          // Matching is by position: the n-th mid line belongs to the n-th transceiver, which
          // holds because CreateOffer writes sections in that order. The prefix is six characters,
          // so a=mid:0 gives 0; mid lines beyond the last transceiver are ignored.
          if (index < transceivers.size()) transceivers[index]->mid_ = line.substr(6);
          ++index;
        }
      }
    }
    reply([done] { done(webrtc::ok_status()); });
  }

  void SetRemoteDescription(webrtc::SdpType type, const std::string& sdp,
                            webrtc::DoneCallback done) override {
    // Read once at the call, so switching the flag afterwards does not change the outcome of a
    // call already made.
    bool refused = refuseRemote.load();
    bool first = false;
    {
      std::lock_guard lock(mutex);
      // Refused descriptions are recorded too, while remote_ keeps the last accepted one.
      remoteDescriptions.push_back(sdp);
      if (!refused) {
        // True for the first accepted description only. If the first attempt is refused, the next
        // accepted one still triggers the connection events.
        first = !remote_;
        remote_ = sdp;
        if (type == webrtc::SdpType::kOffer) adoptRemoteMids(sdp);
      }
    }
    reply([this, done, refused, first] {
      if (refused) {
        done(webrtc::RtcError{webrtc::ErrorKind::kInvalidArgument, "remote description refused"});
        return;
      }
      // Before the completion: the caller may let the observer go once it is answered.
      if (first && !closed) {
        observer_->OnIceConnectionChange(webrtc::IceConnectionState::kChecking);
        observer_->OnIceConnectionChange(webrtc::IceConnectionState::kConnected);
        if (!dtlsStalls) observer_->OnConnectionChange(webrtc::PeerConnectionState::kConnected);
      }
      done(webrtc::ok_status());
    });
  }

  std::optional<std::string> local_description() const override {
    std::lock_guard lock(mutex);
    return local_;
  }
  std::optional<std::string> remote_description() const override {
    std::lock_guard lock(mutex);
    return remote_;
  }

  webrtc::Result<webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface>> AddTransceiver(
      webrtc::MediaKind kind) override {
    // This transceiver has no track, encodings or SSRCs, so its section in an offer carries no
    // ssrc lines.
    std::lock_guard lock(mutex);
    auto t =
        webrtc::make_ref_counted<FakeTransceiver>(kind, webrtc::RtpTransceiverDirection::kSendRecv);
    transceivers.push_back(t);
    return webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface>(t);
  }

  webrtc::Result<webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface>> AddTransceiver(
      webrtc::MediaStreamTrack track, const webrtc::RtpTransceiverInit& init) override {
    std::lock_guard lock(mutex);
    // Checked before lastInit is stored and before any SSRC is used, so a refused call leaves no
    // trace.
    if (refuseTransceiver) return webrtc::RtcError{webrtc::ErrorKind::kInternal, "no"};
    lastInit = init;
    auto t = webrtc::make_ref_counted<FakeTransceiver>(track->media_kind(), init.direction);
    t->fakeSender().SetTrack(track.get());
    // Without encodings the sender still gets one default encoding, and with it one pair of SSRCs.
    const auto count = std::max<std::size_t>(1, init.send_encodings.size());
    for (std::size_t i = 0; i < count; ++i) {
      webrtc::RtpEncodingParameters encoding =
          init.send_encodings.empty() ? webrtc::RtpEncodingParameters() : init.send_encodings[i];
      // Each encoding takes two consecutive numbers, media first and RTX second. Three encodings
      // on a fresh connection get 1000, 1002 and 1004, and ssrcs holds 1000 to 1005.
      encoding.ssrc = nextSsrc;
      t->ssrcs.push_back(nextSsrc++);
      t->ssrcs.push_back(nextSsrc++);
      if (init.send_encodings.size() > 1) t->rids.push_back(encoding.rid);
      t->fakeSender().parameters_.encodings.push_back(encoding);
    }
    transceivers.push_back(t);
    return webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface>(t);
  }

  std::vector<webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface>> GetTransceivers()
      const override {
    std::lock_guard lock(mutex);
    // A copy of the list made under the lock; the transceivers themselves are shared with the
    // test.
    return {transceivers.begin(), transceivers.end()};
  }
  webrtc::Status AddIceCandidate(int, const std::string&) override { return webrtc::ok_status(); }
  webrtc::Status RemoveTrackOrError(webrtc::RtpSenderInterface* sender) override {
    std::lock_guard lock(mutex);
    for (auto& t : transceivers) {
      if (t->sender().get() == sender) t->fakeSender().released = true;
    }
    return webrtc::ok_status();
  }
  void GetStats(webrtc::SdpCallback done) override {
    reply([done] { done(std::string(R"([{"type":"transport","id":"T"}])")); });
  }
  void GetStats(webrtc::RtpSenderInterface*, webrtc::SdpCallback done) override {
    reply([done] { done(std::string()); });
  }
  void GetStats(webrtc::RtpReceiverInterface*, webrtc::SdpCallback done) override {
    reply([done] { done(std::string("[]")); });
  }
  webrtc::Status RestartIce(const std::string&, const std::string&) override {
    return webrtc::ok_status();
  }
  // The three state getters return constants and do not follow the negotiation. State changes
  // reach the library through the observer calls alone.
  webrtc::SignalingState signaling_state() const override {
    return webrtc::SignalingState::kStable;
  }
  webrtc::IceConnectionState ice_connection_state() const override {
    return webrtc::IceConnectionState::kNew;
  }
  webrtc::PeerConnectionState peer_connection_state() const override {
    return webrtc::PeerConnectionState::kNew;
  }
  // Only raises the flag: replies already posted still arrive, and later calls are still answered.
  void Close() override { closed = true; }

  webrtc::ScopedRefPtr<FakeTransceiver> transceiver(const std::string& mid) const {
    std::lock_guard lock(mutex);
    for (const auto& t : transceivers)
      if (t->mid_ == mid) return t;
    // An empty reference when no transceiver has this mid, so a caller must check before using it.
    return {};
  }

  mutable std::mutex mutex;  // guards the descriptions and transceivers
  std::vector<webrtc::ScopedRefPtr<FakeTransceiver>> transceivers;
  std::vector<std::string> localDescriptions;
  std::vector<std::string> remoteDescriptions;
  webrtc::RtpTransceiverInit lastInit;
  std::atomic<bool> refuseRemote{false};
  std::atomic<bool> failCreateOffer{false};
  bool refuseTransceiver = false;
  std::atomic<bool> closed{false};
  // Stays true unless reply() finds one of its tasks running on another thread.
  std::atomic<bool> repliedOnOwnThread{true};
  // ICE connects but the DTLS handshake does not complete.
  std::atomic<bool> dtlsStalls{false};

  // Tells the observer on the engine's thread, as the engine does, and waits until it heard.
  void tell(std::function<void(webrtc::PeerConnectionObserver&)> f) {
    std::promise<void> told;
    // Capturing the locals by reference works because tell() waits for the task. Calling it on the
    // engine's thread would wait for ever, since the task could not start.
    reply([this, &f, &told] {
      f(*observer_);
      told.set_value();
    });
    told.get_future().wait();
  }

 private:
  // Replies run in the order they were posted and without this object's mutex, so a callback may
  // call straight back into the connection. The raw this requires the connection to outlive its
  // pending tasks, which FakeEngine ensures by holding it in made.
  void reply(std::function<void()> f) {
    thread_.post([this, f = std::move(f)] {
      if (!thread_.onThread()) repliedOnOwnThread = false;
      f();
    });
  }

  static void session(std::ostringstream& sdp) {
    sdp << "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
        << "a=msid-semantic: WMS\r\n";
  }

  // Writes one media section. CreateOffer calls it with the mutex held, so it must not lock it
  // again.
  void mediaLines(std::ostringstream& sdp, FakeTransceiver& t, const std::string& mid) {
    const bool audio = t.media_type() == webrtc::MediaKind::kAudio;
    sdp << (audio ? "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n" : "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n")
        << "c=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=ice-ufrag:fakeu\r\n"
        << "a=ice-pwd:fakepwdfakepwdfakepwd12\r\na=ice-options:trickle\r\n"
        << "a=fingerprint:sha-256 AA:BB:CC\r\na=setup:actpass\r\na=mid:" << mid << "\r\n";
    if (audio) {
      sdp << "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
          << "a=extmap:3 "
             "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n";
    } else {
      sdp << "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
          << "a=extmap:3 "
             "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
          << "a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\n";
    }
    switch (t.direction()) {
      case webrtc::RtpTransceiverDirection::kSendOnly:
        sdp << "a=sendonly\r\n";
        break;
      case webrtc::RtpTransceiverDirection::kInactive:
        sdp << "a=inactive\r\n";
        break;
      default:
        sdp << "a=sendrecv\r\n";
    }
    sdp << "a=rtcp-mux\r\na=rtcp-rsize\r\n";
    if (audio) {
      sdp << "a=rtpmap:111 opus/48000/2\r\na=rtcp-fb:111 transport-cc\r\n"
          << "a=fmtp:111 minptime=10;useinbandfec=1\r\n";
    } else {
      sdp << "a=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 goog-remb\r\na=rtcp-fb:96 transport-cc\r\n"
          << "a=rtcp-fb:96 ccm fir\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n"
          << "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n";
    }
    if (!t.rids.empty()) {
      std::string list;
      for (const auto& rid : t.rids) {
        sdp << "a=rid:" << rid << " send\r\n";
        // Rids are joined with semicolons and none in front: rids a, b and c give a;b;c.
        list += (list.empty() ? "" : ";") + rid;
      }
      sdp << "a=simulcast:send " << list << "\r\n";
      // Simulcast sections end here: their layers are told apart by rid, so the SSRCs are left out
      // although t.ssrcs holds them.
      return;
    }
    // Steps through media and RTX pairs. Writing i + 1 < size, not i < size - 1, keeps an empty
    // list from wrapping round in unsigned arithmetic.
    for (std::size_t i = 0; i + 1 < t.ssrcs.size(); i += 2) {
      if (!audio) sdp << "a=ssrc-group:FID " << t.ssrcs[i] << " " << t.ssrcs[i + 1] << "\r\n";
      // Video lists both SSRCs of a pair; audio lists just the media one, having no rtx payload in
      // its m-line.
      for (std::size_t k = i; k < i + (audio ? 1 : 2); ++k) {
        sdp << "a=ssrc:" << t.ssrcs[k] << " cname:fakecname\r\n"
            << "a=ssrc:" << t.ssrcs[k] << " msid:0 track\r\n";
      }
    }
  }

  // A remote offer names the mids; new m-lines become receiving transceivers.
  void adoptRemoteMids(const std::string& sdp) {
    std::istringstream text(sdp);
    std::string line;
    std::size_t index = 0;
    webrtc::MediaKind kind = webrtc::MediaKind::kAudio;
    while (std::getline(text, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("m=")) {
        // Remembered from the m-line because the mid line that creates the transceiver comes
        // later. Whatever is not audio counts as video.
        kind = line.starts_with("m=audio") ? webrtc::MediaKind::kAudio : webrtc::MediaKind::kVideo;
      } else if (line.starts_with("a=mid:")) {
        const auto mid = line.substr(6);
        if (index < transceivers.size()) {
          transceivers[index]->mid_ = mid;
        } else {
          auto t = webrtc::make_ref_counted<FakeTransceiver>(
              kind, webrtc::RtpTransceiverDirection::kRecvOnly);
          t->mid_ = mid;
          transceivers.push_back(t);
        }
        ++index;
      }
    }
  }

  FakeSignalingThread& thread_;
  webrtc::PeerConnectionObserver* observer_;
  std::optional<std::string> local_;
  std::optional<std::string> remote_;
  int nextMid = 0;
  // Counts per connection, so two fake connections hand out the same SSRCs.
  std::uint32_t nextSsrc = 1000;
};

// Makes fake peer connections and keeps each for the test.
class FakeEngine {
 public:
  // The maker holds a pointer to this engine, so the engine must outlive every use of the returned
  // options.
  PeerConnection::Options options() {
    PeerConnection::Options options;
    options.maker =
        [this](const webrtc::RtcConfiguration& config,
               webrtc::PeerConnectionObserver* observer) -> webrtc::Result<webrtc::PeerConnection> {
      // All connections of one engine share its thread, so their callbacks never run at the same
      // time.
      auto pc = webrtc::make_ref_counted<FakePeerConnection>(thread, observer);
      std::lock_guard lock(mutex);
      configs.push_back(config);
      made.push_back(pc);
      return webrtc::PeerConnection(pc);
    };
    return options;
  }
  // The most recently made connection. One must exist already, since back() on an empty vector is
  // undefined.
  webrtc::ScopedRefPtr<FakePeerConnection> last() {
    std::lock_guard lock(mutex);
    return made.back();
  }

  std::mutex mutex;  // guards made and configs
  std::vector<webrtc::ScopedRefPtr<FakePeerConnection>> made;
  // Filled together with made, so the same index gives a connection and the configuration it was
  // made with.
  std::vector<webrtc::RtcConfiguration> configs;
  // Last, so it goes first: its pending work still finds the peer connections.
  FakeSignalingThread thread;
};

}  // namespace ploxa::mediaclient::testing
