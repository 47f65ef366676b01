// The flat interface's set-up, log level, device handle and transport creation.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "engine_transport_wrapper.h"
#include "flat_common.h"

namespace ploxa::mediasoupclient::flat {

// Owns a media device and exposes it through C functions that take a State pointer. Loading stores
// the factory and network settings in the State's options. Each transport creation then copies
// those options and adds its own ICE policy, so a device is loaded before transports are made from
// it. Both creation functions share one template that parses every text before it calls the
// device. Failures reach the caller as null, false or an error text, and returned handles are
// untyped pointers.
struct State {
  // Set before the State is handed out; the functions below dereference it without a check.
  std::unique_ptr<mediaclient::Device> device;
  // Every peer connection of this device's transports is made with these.
  mediaclient::PeerConnection::Options options;
};

namespace {

// A null text counts as "all". The match is exact and case-sensitive, so "Relay" throws, and the
// transport is then not created.
webrtc::IceTransportPolicy read_policy(const char* text) {
  if (text == nullptr || std::string_view(text) == "all") return webrtc::IceTransportPolicy::kAll;
  if (std::string_view(text) == "relay") return webrtc::IceTransportPolicy::kRelay;
  // Guessing "all" would offer this machine's addresses to a caller who asked for less.
  throw std::invalid_argument("unknown ICE transport policy \"" + std::string(text) + "\"");
}

// Shared body of the two creation functions. Listener picks which base of the wrapper the library
// sees, and create makes the one library call that differs.
template <class Listener, class Create>
void* create_transport(State* state, EngineTransportWrapper* wrapper, const char* id,
                       const char* ice_parameters, const char* ice_candidates,
                       const char* dtls_parameters, const char* ice_servers, const char* app_data,
                       const char* ice_transport_policy, Create create) {
  return guarded<void*>(nullptr, [&]() -> void* {
    // id must not be null, because a std::string cannot be built from a null pointer.
    const std::string transport_id(id);
    nlohmann::json ice = read_json(ice_parameters);
    nlohmann::json candidates = read_json(ice_candidates);
    nlohmann::json dtls = read_json(dtls_parameters);
    nlohmann::json servers = read_json(ice_servers);
    nlohmann::json app = read_json(app_data);
    // A copy, so the policy set next applies to this transport alone and the State keeps what
    // loading stored.
    mediaclient::PeerConnection::Options options = state->options;
    options.config.ice_transport_policy = read_policy(ice_transport_policy);
    Listener* listener = wrapper;  // NULL stays NULL
    return create(*state->device, listener, transport_id, ice, candidates, dtls, servers, &options,
                  app);
  });
}

}  // namespace

extern "C" {

void mediasoupclient_initialize() {
  guarded_void([] {
    // The log handler goes in first, so it is already in place while Initialize runs.
    mediaclient::Logger::SetDefaultHandler();
    mediaclient::Initialize();
  });
}

void mediasoupclient_cleanup() {
  guarded_void([] { mediaclient::Cleanup(); });
}

void mediasoupclient_set_log_level(int level) {
  guarded_void([level] {
    // The level is cut to 8 bits before it becomes an enum value: 256 turns into 0 and -1 into
    // 255.
    mediaclient::Logger::SetLogLevel(
        static_cast<mediaclient::Logger::LogLevel>(static_cast<std::uint8_t>(level)));
  });
}

void set_log_level(int level) {
  mediasoupclient_set_log_level(level);
}

// Takes text from the malloc family, such as the strdup results of mediasoupclient_device_load.
// Null is accepted.
void mediasoupclient_free_string(char* text) {
  ::free(text);
}

State* mediasoupclient_device_new() {
  return guarded<State*>(nullptr, [] {
    // Held by unique_ptr until release, so a throwing Device constructor leaks nothing. The caller
    // then owns the State and gives it back through mediasoupclient_device_free.
    auto state = std::make_unique<State>();
    state->device = std::make_unique<mediaclient::Device>();
    return state.release();
  });
}

void mediasoupclient_device_free(State* state) {
  if (state == nullptr) return;
  // Options go before the device, the same order in which the members' own destructors would run.
  state->options = {};
  state->device.reset();
  delete state;
}

bool mediasoupclient_device_is_loaded(State* state) {
  return guarded(false, [state] { return state->device->IsLoaded(); });
}

char* mediasoupclient_device_get_rtp_capabilities(State* state) {
  return guarded<char*>(
      nullptr, [state] { return hand_out(write_json(state->device->GetRtpCapabilities())); });
}

// Null means success here, unlike in the functions that return null on failure. Any other result
// is an error text that the caller frees with mediasoupclient_free_string.
char* mediasoupclient_device_load(State* state, const char* router_rtp_capabilities,
                                  Factory* factory) {
  try {
    // Parsed outside the inner try, so malformed text yields the fixed message below, while an
    // error from Load is returned in its own words.
    nlohmann::json capabilities = read_json(router_rtp_capabilities);
    // Filled in before Load, which receives these options; they stay in the State for later
    // transports, even if Load throws.
    state->options.factory = factory;
    state->options.config.disable_link_local_networks = true;
    try {
      state->device->Load(capabilities, &state->options);
      return nullptr;
    } catch (const std::exception& error) {
      // Copied because what() points into the exception object, which ends with this handler.
      return ::strdup(error.what());
    }
  } catch (...) {
    log_exception();
    return ::strdup("Failed with exception");
  }
}

void* mediasoupclient_device_create_send_transport(State* state, EngineTransportWrapper* listener,
                                                   const char* id, const char* ice_parameters,
                                                   const char* ice_candidates,
                                                   const char* dtls_parameters,
                                                   const char* ice_servers, const char* app_data,
                                                   const char* ice_transport_policy) {
  using Listener = mediaclient::SendTransport::Listener;
  return create_transport<Listener>(
      state, listener, id, ice_parameters, ice_candidates, dtls_parameters, ice_servers, app_data,
      ice_transport_policy,
      [](mediaclient::Device& device, Listener* l, const std::string& i, const nlohmann::json& p,
         const nlohmann::json& c, const nlohmann::json& d, const nlohmann::json& s,
         const mediaclient::PeerConnection::Options* o, const nlohmann::json& a) -> void* {
        // Converted to the base class before it becomes void*, because the transport functions
        // cast the handle back to exactly Transport*. A void* made from the derived pointer could
        // hold a different address.
        return static_cast<mediaclient::Transport*>(
            device.CreateSendTransport(l, i, p, c, d, s, o, a));
      });
}

void* mediasoupclient_device_create_recv_transport(State* state, EngineTransportWrapper* listener,
                                                   const char* id, const char* ice_parameters,
                                                   const char* ice_candidates,
                                                   const char* dtls_parameters,
                                                   const char* ice_servers, const char* app_data,
                                                   const char* ice_transport_policy) {
  using Listener = mediaclient::RecvTransport::Listener;
  return create_transport<Listener>(
      state, listener, id, ice_parameters, ice_candidates, dtls_parameters, ice_servers, app_data,
      ice_transport_policy,
      [](mediaclient::Device& device, Listener* l, const std::string& i, const nlohmann::json& p,
         const nlohmann::json& c, const nlohmann::json& d, const nlohmann::json& s,
         const mediaclient::PeerConnection::Options* o, const nlohmann::json& a) -> void* {
        // Same base-class conversion as for send transports, so one set of functions can take
        // either handle.
        return static_cast<mediaclient::Transport*>(
            device.CreateRecvTransport(l, i, p, c, d, s, o, a));
      });
}

}  // extern "C"

}  // namespace ploxa::mediasoupclient::flat
