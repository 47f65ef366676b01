// GStreamer's default DTLS certificate, which the engine's start-up work makes with its RSA key
// searched on several threads at once: the key taken from the first search to finish is an RSA
// 2048 key whose private half signed the certificate, and OpenSSL's own generation is the
// default again afterwards.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "dtls_certificate.h"
#include "gst_util.h"

namespace ploxa::webrtc::gst {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// What a DTLS decoder made after the start-up work holds: GStreamer's default certificate.
std::string default_certificate_pem() {
  GstElement* decoder = gst_element_factory_make("dtlsdec", nullptr);
  if (decoder == nullptr) return {};
  gst_object_ref_sink(decoder);
  gchar* pem = nullptr;
  g_object_get(decoder, "pem", &pem, nullptr);
  std::string out = pem != nullptr ? pem : "";
  g_free(pem);
  gst_object_unref(decoder);
  return out;
}

TEST(DtlsDefaultKeyTest, TheKeySearchedAtOnceIsAnRsa2048KeyThatSignedItsCertificate) {
  ensure_initialized();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const RSA_METHOD* before = RSA_get_default_method();
  prepare_dtls();
  EXPECT_EQ(RSA_get_default_method(), before);
#pragma GCC diagnostic pop

  const std::string pem = default_certificate_pem();
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(certificate) << pem;
  EVP_PKEY* key = X509_get0_pubkey(certificate.get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  // Self-signed with the key taken from the search: its private half matches the public one.
  EXPECT_EQ(X509_verify(certificate.get(), key), 1);
}

}  // namespace
}  // namespace ploxa::webrtc::gst
