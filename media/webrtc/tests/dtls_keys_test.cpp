// GStreamer's default DTLS key, which no transport uses, is made short; other RSA keys of the
// process keep the size they ask for.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "dtls_certificate.h"
#include "gst_util.h"

namespace ploxa::webrtc::gst {
namespace {

// The size of an RSA key made through the legacy call GStreamer's DTLS elements use.
int legacy_rsa_bits(int asked) {
  std::unique_ptr<RSA, decltype(&RSA_free)> rsa(RSA_new(), &RSA_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> e(BN_new(), &BN_free);
  if (!rsa || !e || BN_set_word(e.get(), RSA_F4) != 1 ||
      RSA_generate_key_ex(rsa.get(), asked, e.get(), nullptr) != 1)
    return 0;
  return RSA_bits(rsa.get());
}

int on_another_thread(int asked) {
  return std::async(std::launch::async, [asked] { return legacy_rsa_bits(asked); }).get();
}

TEST(ThrowawayRsaKeysTest, OnlyTheScopesThreadsGetShortKeysAndTheMethodComesBack) {
  const RSA_METHOD* original = RSA_get_default_method();
  {
    ThrowawayRsaKeys scope;
    EXPECT_NE(RSA_get_default_method(), original);
    EXPECT_EQ(legacy_rsa_bits(2048), 1024);
    EXPECT_EQ(on_another_thread(768), 768) << "a thread outside any scope";
    // A second thread opens its own scope and ends it while the first one still lives.
    std::promise<void> opened, go_on;
    auto second = std::async(std::launch::async, [&] {
      int bits = 0;
      {
        ThrowawayRsaKeys own;
        opened.set_value();
        go_on.get_future().wait();
        bits = legacy_rsa_bits(1536);
      }
      return bits;
    });
    opened.get_future().wait();
    go_on.set_value();
    EXPECT_EQ(second.get(), 1024);
    EXPECT_EQ(legacy_rsa_bits(1536), 1024) << "the first scope still lives";
  }
  EXPECT_EQ(RSA_get_default_method(), original);
  EXPECT_EQ(legacy_rsa_bits(768), 768);
  EXPECT_EQ(on_another_thread(768), 768);
}

// The bits of the key in the certificate a fresh DTLS decoder carries by default.
int default_certificate_bits() {
  GstElement* decoder = gst_element_factory_make("dtlsdec", nullptr);
  if (decoder == nullptr) return -1;
  gst_object_ref_sink(decoder);
  gchar* pem = nullptr;
  g_object_get(decoder, "pem", &pem, nullptr);
  gst_object_unref(decoder);
  if (pem == nullptr) return -2;
  BIO* bio = BIO_new_mem_buf(pem, -1);
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  const int bits = cert != nullptr ? EVP_PKEY_get_bits(X509_get0_pubkey(cert)) : -3;
  X509_free(cert);
  BIO_free(bio);
  g_free(pem);
  return bits;
}

// The first join of a process waited for a 2048-bit prime search for a key no transport uses.
TEST(ThrowawayRsaKeysTest, PreparingDtlsMakesGStreamersDefaultKeyShortInAFreshProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own: the default is made once per process, by the first decoder.
  EXPECT_EXIT(
      {
        ensure_initialized();
        const RSA_METHOD* original = RSA_get_default_method();
        prepare_dtls();
        const bool restored = RSA_get_default_method() == original;
        std::exit(restored && default_certificate_bits() == 1024 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ploxa::webrtc::gst
