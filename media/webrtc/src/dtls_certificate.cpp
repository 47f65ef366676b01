#include "dtls_certificate.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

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

// RSA_METHOD is deprecated, and is the one way into the key generation GStreamer calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// GStreamer's default key is one prime search of 90 to 270 ms of a core here, and a loaded
// machine stretched it to most of a second while the first join waited for it. Two searches run
// at once, each OpenSSL's own generation of a whole key; the first key found is taken and the
// other stops. The key stays RSA 2048, made as OpenSSL makes it.
constexpr int kKeySearches = 2;

int stop_once_found(int /*stage*/, int /*step*/, BN_GENCB* callback) {
  return static_cast<std::atomic<bool>*>(BN_GENCB_get_arg(callback))->load() ? 0 : 1;
}

// Copies `from`'s key into `to`, the private parts marked for constant-time use as OpenSSL
// marks its own.
bool take_key(RSA* to, const RSA* from) {
  const BIGNUM *n = nullptr, *e = nullptr, *d = nullptr, *p = nullptr, *q = nullptr;
  const BIGNUM *dmp1 = nullptr, *dmq1 = nullptr, *iqmp = nullptr;
  RSA_get0_key(from, &n, &e, &d);
  RSA_get0_factors(from, &p, &q);
  RSA_get0_crt_params(from, &dmp1, &dmq1, &iqmp);
  auto secret = [](const BIGNUM* value) {
    BIGNUM* copy = BN_dup(value);
    if (copy != nullptr) BN_set_flags(copy, BN_FLG_CONSTTIME);
    return copy;
  };
  BIGNUM* parts[] = {BN_dup(n), BN_dup(e),    secret(d),    secret(p),
                     secret(q), secret(dmp1), secret(dmq1), secret(iqmp)};
  for (BIGNUM* part : parts) {
    if (part == nullptr) {
      for (BIGNUM* made : parts) BN_clear_free(made);
      return false;
    }
  }
  return RSA_set0_key(to, parts[0], parts[1], parts[2]) == 1 &&
         RSA_set0_factors(to, parts[3], parts[4]) == 1 &&
         RSA_set0_crt_params(to, parts[5], parts[6], parts[7]) == 1;
}

int search_key_at_once(RSA* rsa, int bits, BIGNUM* exponent, BN_GENCB* /*callback*/) {
  std::atomic<bool> found{false};
  std::vector<RSA*> keys(kKeySearches, nullptr);
  std::vector<std::thread> searches;
  for (int i = 0; i < kKeySearches; ++i) {
    searches.emplace_back([&, i] {
      RSA* key = RSA_new();
      BIGNUM* e = BN_dup(exponent);
      BN_GENCB* stop = BN_GENCB_new();
      // OpenSSL's own generation: this method is the default while the search runs.
      if (key != nullptr && e != nullptr && stop != nullptr &&
          RSA_set_method(key, RSA_PKCS1_OpenSSL()) == 1) {
        BN_GENCB_set(stop, &stop_once_found, &found);
        if (RSA_generate_key_ex(key, bits, e, stop) == 1 && !found.exchange(true)) {
          keys[static_cast<std::size_t>(i)] = key;
          key = nullptr;
        }
      }
      BN_GENCB_free(stop);
      BN_free(e);
      RSA_free(key);
    });
  }
  for (auto& search : searches) search.join();
  int made = 0;
  for (RSA* key : keys) {
    if (key != nullptr && made == 0) made = take_key(rsa, key) ? 1 : 0;
    RSA_free(key);
  }
  return made;
}

// Never destroyed: a key made while this was the default keeps pointing at it.
const RSA_METHOD* key_search_at_once() {
  static const RSA_METHOD* method = [] {
    RSA_METHOD* made = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    if (made != nullptr) RSA_meth_set_keygen(made, &search_key_at_once);
    return made;
  }();
  return method;
}

#pragma GCC diagnostic pop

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
  dtls_certificate_pem();
  // The first DTLS decoder of the process makes GStreamer's default certificate, given one or
  // not: made here, it is ready before a peer connection needs a decoder.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const RSA_METHOD* before = RSA_get_default_method();
  const RSA_METHOD* at_once = key_search_at_once();
  if (at_once != nullptr) RSA_set_default_method(at_once);
  if (GstElement* decoder = gst_element_factory_make("dtlsdec", nullptr)) {
    gst_object_unref(gst_object_ref_sink(decoder));
  }
  RSA_set_default_method(before);
#pragma GCC diagnostic pop
}

}  // namespace ploxa::webrtc::gst
