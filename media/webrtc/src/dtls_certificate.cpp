#include "dtls_certificate.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "gst_util.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::webrtc::gst {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// A self-signed certificate over a new P-256 key, valid from a day back (clocks differ) for a
// year; peers check its fingerprint, not its chain.
std::string make_pem() {
  KeyPtr key(EVP_EC_gen("P-256"));
  CertPtr cert(X509_new());
  if (!key || !cert) return {};
  std::array<unsigned char, 8> serial{};
  std::array<unsigned char, 8> name{};
  if (RAND_bytes(serial.data(), serial.size()) != 1 || RAND_bytes(name.data(), name.size()) != 1)
    return {};
  serial[0] &= 0x7f;  // a positive serial number
  std::string common_name;
  for (const unsigned char byte : name) common_name += fmt::format("{:02x}", byte);
  BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  const bool made =
      number != nullptr && X509_set_version(cert.get(), 2) == 1 &&
      BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600) != nullptr &&
      X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                 -1, 0) == 1 &&
      X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) == 1 &&
      X509_set_pubkey(cert.get(), key.get()) == 1 &&
      X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  BN_free(number);
  if (!made) return {};
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// "AB:CD:...", the SHA-256 of the certificate's DER form.
std::string fingerprint_of(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!cert || X509_digest(cert.get(), EVP_sha256(), digest, &size) != 1) return {};
  std::string out;
  for (unsigned int i = 0; i < size; ++i)
    out += fmt::format("{}{:02X}", i == 0 ? "" : ":", digest[i]);
  return out;
}

bool is_dtls_decoder(GstElement* element) {
  return made_by(element, "dtlssrtpdec");
}

// webrtcbin adds a transport's send and receive bins before it starts them: the receive bin's
// DTLS decoder takes the certificate while its connection is not yet shared with the encoder.
void on_element_added(GstBin* /*webrtcbin*/, GstElement* element, gpointer /*data*/) {
  if (!GST_IS_BIN(element)) return;
  const std::string& pem = dtls_certificate_pem();
  if (pem.empty()) return;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(element));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* child = GST_ELEMENT(g_value_get_object(&item));
    if (is_dtls_decoder(child)) g_object_set(child, "pem", pem.c_str(), nullptr);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

}  // namespace

// Never destroyed: a DTLS element that a streaming thread builds while the process ends (a
// join still in flight at exit) reads it after static destructors have run.
const std::string& dtls_certificate_pem() {
  static const std::string& pem = *new std::string([] {
    auto made = make_pem();
    if (made.empty()) {
      PLOXA_WARN(kLogTarget, "no ECDSA DTLS certificate could be made; GStreamer makes its own");
    }
    ERR_clear_error();
    return made;
  }());
  return pem;
}

std::string with_dtls_fingerprint(std::string sdp) {
  static const std::string& fingerprint =
      *new std::string(fingerprint_of(dtls_certificate_pem()));
  if (fingerprint.empty()) return sdp;
  static constexpr std::string_view kLine = "a=fingerprint:";
  for (auto at = sdp.find(kLine); at != std::string::npos; at = sdp.find(kLine, at + 1)) {
    if (at != 0 && sdp[at - 1] != '\n') continue;
    const auto start = at + kLine.size();
    const auto end = sdp.find_first_of("\r\n", start);
    sdp.replace(start, (end == std::string::npos ? sdp.size() : end) - start,
                "sha-256 " + fingerprint);
  }
  return sdp;
}

void use_dtls_certificate(GstElement* webrtcbin) {
  g_signal_connect(webrtcbin, "element-added", G_CALLBACK(&on_element_added), nullptr);
}

void prepare_dtls() {
  // The plugin first: its load may wait for GStreamer's plugin lock, which the process's end
  // cannot wait for without a bound.
  GstElementFactory* factory = nullptr;
  {
    const ExitHold loading;
    if (!loading) return;
    factory = load_factory("dtlsdec");
  }
  // The keys are computation alone: a process that ends meanwhile, its engine left running,
  // waits for them rather than have OpenSSL's clean-up free the locks their prime search
  // takes.
  const ExitHold hold(ExitHold::Wait::kToItsEnd);
  if (hold) {
    dtls_certificate_pem();
    // The first DTLS decoder of the process makes GStreamer's default certificate, given one
    // or not: made here, it is ready before a peer connection needs a decoder.
    if (factory != nullptr) {
      if (GstElement* decoder = gst_element_factory_create(factory, nullptr)) {
        gst_object_unref(gst_object_ref_sink(decoder));
      }
    }
  }
  if (factory != nullptr) gst_object_unref(factory);
}

}  // namespace ploxa::webrtc::gst
