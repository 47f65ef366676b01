// The flat interface between the binding's engine side and the media client library.
//
// Plain functions with unmangled names: library objects cross as opaque pointers, every
// structured value as NUL-terminated UTF-8 JSON text, and nothing thrown ever leaves them
// (one catch-all writes "Caught exception from libmediasoup: <message>" to standard error and
// the function returns NULL, false or nothing). Every text returned is a new allocation the
// caller releases with `mediasoupclient_free_string`; object pointers returned are borrowed.
//
// The library side (flat_interface/src) defines the `mediasoupclient_*` and `transport_wrapper_*`
// functions; the engine side (src/typed_handles) defines the three `mediasoupclient_sys_on_*`
// callbacks the listener object calls. Only those three and `set_log_level` have default
// visibility; the rest is internal to the program.
//
// The interface keeps no state and takes no lock: callers serialise calls on one object.
// Library objects are freed only through the `_free` functions, after their users are gone
// (a producer or consumer before its transport, a transport before its listener object).
#pragma once

#include <cstdint>

#include "ploxa/webrtc/peer_connection_factory.h"

#define PLOXA_FLAT_HIDDEN __attribute__((visibility("hidden")))
#define PLOXA_FLAT_EXPORT __attribute__((visibility("default")))

namespace ploxa::mediasoupclient::flat {

// The device handle: the library's device and the peer-connection options of its transports.
struct State;
// The listener object the library calls for a transport and its producers and consumers.
class EngineTransportWrapper;

using Track = ::ploxa::webrtc::MediaStreamTrackInterface;
using Factory = ::ploxa::webrtc::PeerConnectionFactoryInterface;

extern "C" {

PLOXA_FLAT_HIDDEN void mediasoupclient_initialize();
PLOXA_FLAT_HIDDEN void mediasoupclient_cleanup();
PLOXA_FLAT_HIDDEN void mediasoupclient_set_log_level(int level);
PLOXA_FLAT_EXPORT void set_log_level(int level);
PLOXA_FLAT_HIDDEN void mediasoupclient_free_string(char* text);

PLOXA_FLAT_HIDDEN State* mediasoupclient_device_new();
PLOXA_FLAT_HIDDEN void mediasoupclient_device_free(State* state);
PLOXA_FLAT_HIDDEN bool mediasoupclient_device_is_loaded(State* state);
PLOXA_FLAT_HIDDEN char* mediasoupclient_device_get_rtp_capabilities(State* state);
// NULL on success, else the failure text.
PLOXA_FLAT_HIDDEN char* mediasoupclient_device_load(State* state,
                                                    const char* router_rtp_capabilities,
                                                    Factory* factory);
// `ice_transport_policy`: "relay", "all", or NULL for "all"; any other text refuses the
// transport.
PLOXA_FLAT_HIDDEN void* mediasoupclient_device_create_send_transport(
    State* state, EngineTransportWrapper* listener, const char* id, const char* ice_parameters,
    const char* ice_candidates, const char* dtls_parameters, const char* ice_servers,
    const char* app_data, const char* ice_transport_policy);
PLOXA_FLAT_HIDDEN void* mediasoupclient_device_create_recv_transport(
    State* state, EngineTransportWrapper* listener, const char* id, const char* ice_parameters,
    const char* ice_candidates, const char* dtls_parameters, const char* ice_servers,
    const char* app_data, const char* ice_transport_policy);

PLOXA_FLAT_HIDDEN char* mediasoupclient_transport_id(void* transport);
PLOXA_FLAT_HIDDEN char* mediasoupclient_transport_connection_state(void* transport);
PLOXA_FLAT_HIDDEN char* mediasoupclient_transport_get_stats_string(void* transport);
PLOXA_FLAT_HIDDEN void mediasoupclient_transport_close(void* transport);
// True when the library accepted the new ICE parameters.
PLOXA_FLAT_HIDDEN bool mediasoupclient_transport_restart_ice(void* transport,
                                                             const char* ice_parameters);
PLOXA_FLAT_HIDDEN void* mediasoupclient_transport_produce(
    EngineTransportWrapper* listener, void* transport, Track* track, const char* kind,
    const char* encodings, const char* codec_options, const char* codec, bool stop_tracks,
    bool zero_rtp_on_pause, bool disable_track_on_pause, const char* app_data);
PLOXA_FLAT_HIDDEN void* mediasoupclient_transport_consume(EngineTransportWrapper* listener,
                                                          void* transport, const char* id,
                                                          const char* producer_id, const char* kind,
                                                          const char* rtp_parameters,
                                                          const char* app_data);
// Transports travel as `mediaclient::Transport*`. Closes the transport if open, then frees it. Its
// producers and consumers must be freed first.
PLOXA_FLAT_HIDDEN void mediasoupclient_transport_free(void* transport);

PLOXA_FLAT_HIDDEN char* mediasoupclient_producer_id(void* producer);
PLOXA_FLAT_HIDDEN char* mediasoupclient_producer_app_data(void* producer);
PLOXA_FLAT_HIDDEN char* mediasoupclient_producer_get_stats(void* producer);
PLOXA_FLAT_HIDDEN Track* mediasoupclient_producer_track(void* producer);
PLOXA_FLAT_HIDDEN ::ploxa::webrtc::RtpSenderInterface* mediasoupclient_producer_rtp_sender(
    void* producer);
PLOXA_FLAT_HIDDEN bool mediasoupclient_producer_is_closed(void* producer);
PLOXA_FLAT_HIDDEN bool mediasoupclient_producer_is_paused(void* producer);
PLOXA_FLAT_HIDDEN void mediasoupclient_producer_pause(void* producer);
PLOXA_FLAT_HIDDEN void mediasoupclient_producer_resume(void* producer);
PLOXA_FLAT_HIDDEN void mediasoupclient_producer_close(void* producer);
PLOXA_FLAT_HIDDEN void mediasoupclient_producer_replace_track(void* producer, Track* track);
PLOXA_FLAT_HIDDEN void mediasoupclient_producer_set_max_spatial_layer(void* producer,
                                                                      std::uint8_t layer);
// True when the library applied the encodings.
PLOXA_FLAT_HIDDEN bool mediasoupclient_producer_set_rtp_encoding_parameters(void* producer,
                                                                            const char* encodings);
PLOXA_FLAT_HIDDEN void mediasoupclient_producer_free(void* producer);

PLOXA_FLAT_HIDDEN char* mediasoupclient_consumer_id(void* consumer);
PLOXA_FLAT_HIDDEN char* mediasoupclient_consumer_producer_id(void* consumer);
PLOXA_FLAT_HIDDEN char* mediasoupclient_consumer_kind(void* consumer);
PLOXA_FLAT_HIDDEN char* mediasoupclient_consumer_app_data(void* consumer);
PLOXA_FLAT_HIDDEN char* mediasoupclient_consumer_get_stats(void* consumer);
PLOXA_FLAT_HIDDEN Track* mediasoupclient_consumer_track_unretained(void* consumer);
PLOXA_FLAT_HIDDEN ::ploxa::webrtc::RtpReceiverInterface* mediasoupclient_consumer_rtp_receiver(
    void* consumer);
PLOXA_FLAT_HIDDEN bool mediasoupclient_consumer_is_paused(void* consumer);
PLOXA_FLAT_HIDDEN bool mediasoupclient_consumer_is_closed(void* consumer);
PLOXA_FLAT_HIDDEN void mediasoupclient_consumer_pause(void* consumer);
PLOXA_FLAT_HIDDEN void mediasoupclient_consumer_resume(void* consumer);
PLOXA_FLAT_HIDDEN void mediasoupclient_consumer_close(void* consumer);
PLOXA_FLAT_HIDDEN void mediasoupclient_consumer_free(void* consumer);

// The listener object. Destroying it waits for produce calls still running on its threads.
PLOXA_FLAT_HIDDEN EngineTransportWrapper* transport_wrapper_new();
PLOXA_FLAT_HIDDEN void transport_wrapper_destroy(EngineTransportWrapper* wrapper);
// Any thread; NULL detaches the object, whose later calls are then dropped.
PLOXA_FLAT_HIDDEN void transport_wrapper_set_engine_listener(EngineTransportWrapper* wrapper,
                                                             void* listener);

// Defined by the engine side. Texts are borrowed for the call.
PLOXA_FLAT_EXPORT void mediasoupclient_sys_on_connect(void* listener, void* transport,
                                                      const char* dtls_parameters) noexcept;
PLOXA_FLAT_EXPORT void mediasoupclient_sys_on_connection_state_change(void* listener,
                                                                      void* transport,
                                                                      const char* state) noexcept;
// A new id text (released with `mediasoupclient_free_string`), or NULL for no id.
PLOXA_FLAT_EXPORT char* mediasoupclient_sys_on_produce(void* listener, void* transport,
                                                       const char* kind, const char* rtp_parameters,
                                                       const char* app_data) noexcept;

}  // extern "C"

}  // namespace ploxa::mediasoupclient::flat
