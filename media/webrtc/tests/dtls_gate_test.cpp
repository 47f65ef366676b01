// A transport's DTLS connection and the peer's first hello: the hello that reached the decoder
// before the encoder had started the connection failed it for good ("Fatal SSL error ...
// ssl_read_internal:uninitialized", then "Could not read from resource") and left a call at
// setup with no media on that transport.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "dtls_gate.h"
#include "gst_util.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc::gst {
namespace {

// Made by the test before the pipeline starts, counted into on its streaming threads, freed
// after it stops: GStreamer orders each of these steps under GLib's locks, which ThreadSanitizer
// does not see, so the counter tells it.
struct Counter {
  Counter() { tsan::handed_over(this); }
  ~Counter() { tsan::taken_back(this); }
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void add() {
    tsan::taken_back(this);
    {
      std::lock_guard lock(mutex);
      ++count;
      changed.notify_all();
    }
    tsan::handed_over(this);
  }
  bool wait_for(int n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return count >= n; });
  }
};

GstPadProbeReturn count_buffer(GstPad*, GstPadProbeInfo*, gpointer data) {
  static_cast<Counter*>(data)->add();
  return GST_PAD_PROBE_OK;
}

void count_key(GstElement*, gpointer data) {
  static_cast<Counter*>(data)->add();
}

TEST(DtlsGateTest, AHelloBeforeTheConnectionStartsIsDroppedAndTheHandshakeStillCompletes) {
  ensure_initialized();
  struct Row {
    const char* label;
    bool gated;
  };
  for (const Row& row : {Row{"ungated: the fault", false}, Row{"gated", true}}) {
    SCOPED_TRACE(row.label);
    static std::atomic<int> serial{0};
    const std::string n = std::to_string(serial++);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* client_dec = make("dtlsdec");
    GstElement* client_enc = make("dtlsenc");
    GstElement* server_dec = make("dtlsdec");
    GstElement* server_enc = make("dtlsenc");
    ASSERT_TRUE(pipeline && client_dec && client_enc && server_dec && server_enc);
    g_object_set(client_dec, "connection-id", ("gate-client-" + n).c_str(), nullptr);
    g_object_set(client_enc, "connection-id", ("gate-client-" + n).c_str(), "is-client", TRUE,
                 nullptr);
    g_object_set(server_dec, "connection-id", ("gate-server-" + n).c_str(), nullptr);
    g_object_set(server_enc, "connection-id", ("gate-server-" + n).c_str(), "is-client", FALSE,
                 nullptr);
    gst_bin_add_many(GST_BIN(pipeline), client_dec, client_enc, server_dec, server_enc, nullptr);
    ASSERT_TRUE(gst_element_link(client_enc, server_dec));
    ASSERT_TRUE(gst_element_link(server_enc, client_dec));

    // The server's encoder (its connection's start) waits, as webrtcbin's may for ICE.
    gst_element_set_locked_state(server_enc, TRUE);
    GstPad* server_sink = gst_element_get_static_pad(server_dec, "sink");
    Counter hellos;
    gst_pad_add_probe(server_sink, GST_PAD_PROBE_TYPE_BUFFER, &count_buffer, &hellos, nullptr);
    if (row.gated) hold_dtls_until_started(server_sink, server_enc);
    Counter keys;
    g_signal_connect(client_enc, "on-key-received", G_CALLBACK(&count_key), &keys);
    g_signal_connect(server_enc, "on-key-received", G_CALLBACK(&count_key), &keys);

    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(hellos.wait_for(1, std::chrono::seconds(10)));
    GstBus* bus = gst_element_get_bus(pipeline);
    std::string error;
    const auto pop_error = [&](std::chrono::steady_clock::time_point until, auto done) {
      while (error.empty() && !done() && std::chrono::steady_clock::now() < until) {
        if (GstMessage* m =
                gst_bus_timed_pop_filtered(bus, 100 * GST_MSECOND, GST_MESSAGE_ERROR)) {
          GError* e = nullptr;
          gst_message_parse_error(m, &e, nullptr);
          error = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))) + ": " + e->message;
          g_error_free(e);
          gst_message_unref(m);
        }
      }
    };
    // The server's connection starts only once its decoder has had the hello: without the
    // gate that fails at once (waited for, so that a slow streaming thread cannot hide it).
    const auto now = std::chrono::steady_clock::now();
    pop_error(now + (row.gated ? std::chrono::milliseconds(500) : std::chrono::seconds(10)),
              [] { return false; });
    gst_element_set_locked_state(server_enc, FALSE);
    ASSERT_TRUE(gst_element_sync_state_with_parent(server_enc));

    // The client says hello again after a second without an answer.
    pop_error(std::chrono::steady_clock::now() + std::chrono::seconds(10),
              [&] { return keys.wait_for(2, std::chrono::seconds(0)); });
    if (row.gated) {
      EXPECT_TRUE(error.empty()) << error;
      EXPECT_TRUE(keys.wait_for(2, std::chrono::seconds(0)));
    } else {
      EXPECT_FALSE(error.empty());
      EXPECT_FALSE(keys.wait_for(1, std::chrono::seconds(0)));
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(server_sink);
    gst_object_unref(pipeline);
  }
}

}  // namespace
}  // namespace ploxa::webrtc::gst
