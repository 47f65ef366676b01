// Test support for the send side over the fake media client library: an SFU that answers from
// a script and records every request, and a manager on a real queue and runtime. Shared by the
// media session manager's fake-library tests and those of the call client's media port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "media_library.h"
#include "ploxa/common_utils/runtime/runtime.h"
#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/soup/media/emitter.h"
#include "ploxa/soup/media/manager.h"
#include "ploxa/soup/media/producers.h"
#include "ploxa/soup/media/send_transport.h"
#include "ploxa/testing/runtime_test_support.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::media::testing {

using namespace std::chrono_literals;
using core_types::signalling::SignallingError;
using nlohmann::json;

// Answers each SFU request from a queue of scripted answers per "msgStr", else a default:
// a transport, a producer id, or {}.
class FakeSfu final : public MediaSignalling {
 public:
  void script(const std::string& name, SoupResponseResult answer) {
    std::lock_guard lock(mutex_);
    scripted_[name].push_back(std::move(answer));
  }
  void script_data(const std::string& name, json msg_data) {
    script(name, signalling::SoupResponse{std::move(msg_data)});
  }

  boost::asio::awaitable<SoupResponseResult> send_with_response(SoupRequest request,
                                                                std::optional<Duration>) override {
    co_return answer(messages::to_json(request));
  }
  boost::asio::awaitable<void> send_with_response_callback(SoupRequest request,
                                                           std::optional<Duration>,
                                                           SoupResponseWaiterPtr waiter) override {
    std::move(*waiter).on_result(answer(messages::to_json(request)));
    co_return;
  }
  boost::asio::awaitable<bool> is_connected() override { co_return true; }

  // The "msgData" of every request named `name`, in order.
  std::vector<json> requests(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& r : requests_) {
      if (r["msgStr"] == name) out.push_back(r["msgData"]);
    }
    return out;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : requests_) out.push_back(r["msgStr"]);
    return out;
  }

  static json transport_options(const std::string& id) {
    return {{"id", id},
            {"iceParameters", {{"usernameFragment", "u"}, {"password", "p"}, {"iceLite", true}}},
            {"iceCandidates", json::array()},
            {"iceServers", json::array({{{"urls", {"turn:sfu-own.example"}}}})},
            {"dtlsParameters", {{"role", "auto"}, {"fingerprints", json::array()}}}};
  }

 private:
  SoupResponseResult answer(json request) {
    std::lock_guard lock(mutex_);
    const std::string name = request["msgStr"];
    requests_.push_back(std::move(request));
    auto& queue = scripted_[name];
    if (!queue.empty()) {
      auto scripted = std::move(queue.front());
      queue.pop_front();
      return scripted;
    }
    if (name == "create-transport") {
      return signalling::SoupResponse{
          {{"transportOptions", transport_options("t-" + std::to_string(++transports_))}}};
    }
    if (name == "send-track") {
      return signalling::SoupResponse{
          {{"producerInfo", {{"id", "p-" + std::to_string(++producers_)}}}}};
    }
    return signalling::SoupResponse{json::object()};
  }

  mutable std::mutex mutex_;  // guards everything below
  std::vector<json> requests_;
  std::map<std::string, std::deque<SoupResponseResult>> scripted_;
  int transports_ = 0;
  int producers_ = 0;
};

// Runs `f(state)` on the manager's queue, in turn with the actions.
template <class F>
struct Inspect {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "Inspect";
  F f;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr) && {
    f(state);
    co_return ManagerResult<void>();
  }
};

inline json router_capabilities() {
  return json::parse(R"({"codecs":[
      {"kind":"audio","mimeType":"audio/opus","clockRate":48000,"preferredPayloadType":100,"channels":2},
      {"kind":"video","mimeType":"video/VP8","clockRate":90000,"preferredPayloadType":101},
      {"kind":"video","mimeType":"video/H264","clockRate":90000,"preferredPayloadType":102,
       "parameters":{"packetization-mode":1}}],"headerExtensions":[]})");
}

// Creates the send transport through the emitter's queue, as the call manager does.
inline ManagerResult<void> queue_create_send_transport(MediasoupEmitter& emitter) {
  std::promise<ManagerResult<void>> sent;
  auto sent_future = sent.get_future();
  emitter.queue()->post_with_callback(
      MediasoupManagerActionCreateSendTransport{},
      [&sent](ManagerResult<void> result) { sent.set_value(std::move(result)); });
  return common_utils::testing::get_within(sent_future);
}

inline webrtc::MediaStreamTrack make_track(webrtc::MediaKind kind, std::string id = "track-1") {
  return webrtc::make_ref_counted<webrtc::MediaStreamTrackInterface>(std::move(id), kind);
}

class SendSideTest : public ::testing::Test {
 protected:
  // The fake library needs no engine; there is no ICE service to ask.
  static ManagerDeps no_engine_deps() {
    ManagerDeps deps;
    deps.factory = [] {
      static const webrtc::PeerConnectionFactory none;
      return &none;
    };
    deps.ice.fetch = [](std::string, std::optional<std::string>)
        -> boost::asio::awaitable<std::optional<SfuIceConfig>> { co_return std::nullopt; };
    return deps;
  }

  SendSideTest() {
    // What the execution context installs; the adaptive layer reads the library's name.
    common_utils::url::install_about_client(
        common_utils::url::AboutClient{"ploxa-python", "0.29.1", {}, {}, {}});
    manager_ = MediasoupManager::create(nullptr, sfu_, no_engine_deps());
    auto caps = wire_json::from_value<mediasoupclient::RtpCapabilities>(router_capabilities());
    auto loaded = act(MediasoupManagerActionEnsureLoaded{std::move(caps).value()});
    EXPECT_TRUE(loaded.ok());
  }
  ~SendSideTest() override {
    (void)act(MediasoupManagerActionTeardown{});
    manager_.reset();
    EXPECT_EQ(common_utils::testing::join_test_threads(), 0u);
    common_utils::log::set_subscriber(nullptr);
  }

  // One runtime for the process: a dropped manager's thread may still be finishing on it.
  static common_utils::runtime::Runtime& shared_runtime() {
    static auto* runtime =
        new common_utils::runtime::Runtime(common_utils::runtime::RuntimeOptions{3});
    return *runtime;
  }

  // The action's result; ends the test program when the queue does not answer in time.
  template <class A>
  task_queue::ActionResult<A> act(A action) {
    std::promise<task_queue::ActionResult<A>> promise;
    auto future = promise.get_future();
    manager_->queue()->post_with_callback(
        std::move(action),
        [&promise](task_queue::ActionResult<A> result) { promise.set_value(std::move(result)); });
    return common_utils::testing::get_within(future);
  }
  template <class F>
  void inspect(F f) {
    (void)act(Inspect<F>{std::move(f)});
  }

  MediasoupManagerActionSendTrack send(core_types::MediaTag tag,
                                       std::optional<webrtc::MediaStreamTrack> track) {
    MediasoupManagerActionSendTrack action;
    action.media_tag = std::move(tag);
    action.track = std::move(track);
    return action;
  }

  std::size_t logged_starting(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& m : log_->messages()) n += m.starts_with(prefix);
    return n;
  }

  // Whether the last record with `message` asks to go up with the call's log lines: a
  // "SendLog" field holding the bool true, the only form the capture layer reads.
  bool logged_for_upload(const std::string& message) const {
    std::optional<common_utils::log::FieldValue> flag;
    for (const auto& record : log_->records()) {
      if (record.message != message) continue;
      for (const auto& field : record.fields) {
        if (field.name == "SendLog") flag = field.value;
      }
    }
    const bool* on = flag ? std::get_if<bool>(&*flag) : nullptr;
    return on != nullptr && *on;
  }

  mediaclient::SendTransport& fake_transport() {
    auto* t = mediaclient::Fake::last_send_transport.load();
    EXPECT_NE(t, nullptr);
    return *t;
  }
  mediaclient::Producer& fake_producer(const std::string& id) {
    return *fake_transport().producers.at(id);
  }
  bool has_producer(const core_types::MediaTag& tag) {
    bool found = false;
    inspect([&](MediasoupManagerState& s) { found = s.producers.contains(tag); });
    return found;
  }

  common_utils::runtime::EnterGuard enter_{shared_runtime().handle()};
  std::shared_ptr<common_utils::testing::LogRecorder> log_ =
      common_utils::testing::LogRecorder::install();
  std::shared_ptr<FakeSfu> sfu_ = std::make_shared<FakeSfu>();
  std::unique_ptr<MediasoupManager> manager_;
};

}  // namespace ploxa::soup::media::testing
