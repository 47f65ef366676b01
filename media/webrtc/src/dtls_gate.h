// Holds back the peer's DTLS records from a transport's decoder until the transport's encoder
// has started the DTLS connection the two share.
//
// webrtcbin starts the encoder (which gives the connection its client or server role) from the
// ICE state notification, once the transport knows its role; the receive bin may pass the
// peer's first hello before that, on the ICE source's streaming thread. OpenSSL reads a record
// on a connection without a role as a fatal error ("ssl_read_internal:uninitialized"): the
// connection fails for good, and the transport with it, at setup. A hello dropped instead is
// sent again by the peer, whose DTLS repeats what it hears no answer to.
#pragma once

#include <gst/gst.h>

namespace ploxa::webrtc::gst {

// Drops DTLS records (first byte 20 to 63) arriving at `decoder_sink` while `encoder` is below
// PAUSED; once it has started, the gate goes and everything passes. Holds `encoder` weakly.
void hold_dtls_until_started(GstPad* decoder_sink, GstElement* encoder);

// Has `element` (a DTLS decoder or encoder) disposed on the system clock's thread, whoever drops
// the last reference to it. The plugin's DTLS connection outlives the elements while a
// retransmission timer is pending: each timer's wait on the system clock holds it, and that
// thread drops the last reference when the wait ends. The connection's disposal then removes
// the handlers it has watched on the elements, which GLib does not guard against the element's
// own disposal on another thread (a read through the list the element had just cleared, a
// crash at a call's end). On one thread the two come one after the other.
void dispose_on_clock_thread(GstElement* element);

// Pairs each DTLS decoder and encoder webrtcbin adds from now on (by their connection id) and
// holds the decoder's records until its encoder has started; has both disposed on the clock's
// thread.
void hold_dtls_records(GstElement* webrtcbin);

}  // namespace ploxa::webrtc::gst
