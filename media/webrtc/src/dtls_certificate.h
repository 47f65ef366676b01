// The DTLS certificate of every peer connection of the process: ECDSA P-256, made once.
//
// GStreamer's DTLS elements make an RSA 2048 certificate of their own when none is given, on
// the first DTLS decoder the process creates: a prime search of a few hundred milliseconds of
// CPU that fell on the first peer connection's thread, inside a process's first join. The
// engine hands every DTLS transport its own certificate before the transport starts, and
// makes GStreamer's default early on a thread of its own.
#pragma once

#include <gst/gst.h>

#include <string>

namespace ploxa::webrtc::gst {

// The certificate and its private key in PEM, made on first use; empty when OpenSSL could not
// make them (GStreamer's own certificate stays then).
const std::string& dtls_certificate_pem();

// The description with the certificate's own fingerprint: webrtcbin announces a digest of the
// whole PEM a transport was given, private key included, which no peer could match.
std::string with_dtls_fingerprint(std::string sdp);

// Gives every DTLS transport webrtcbin adds from now on the process's certificate.
void use_dtls_certificate(GstElement* webrtcbin);

// Makes the certificate and GStreamer's default one, so no peer connection waits for them;
// for a thread that has nothing else to do.
void prepare_dtls();

}  // namespace ploxa::webrtc::gst
