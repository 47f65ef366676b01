/*
 * Checks URL parsing, the resolving of references against a base, and the percent-encoding of a
 * single path segment. Most cases are table rows that pair an input with the exact serialised
 * result, so they pin down normalisation as well as acceptance. Refusals are checked too, in
 * several places by error kind, because different stages of host handling report different kinds.
 */
#include "ploxa/common_utils/url/parse.h"

#include <gtest/gtest.h>

namespace ploxa::common_utils::url {
namespace {

TEST(ParseUrlTest, NormalisesLikeABrowser) {
  struct Row {
    const char* input;
    const char* expected;
  };
  // The default port 443 is dropped and 8443 is kept. In /a/./b/../c the single dot vanishes and
  // the double dot removes b, giving /a/c; %2e%2E counts as a double dot too. A lone % becomes
  // %25, yet the valid escape %41 is not decoded. In 0x7f.1 the first part is hexadecimal 127 and
  // the last part fills the remaining three bytes, giving 127.0.0.1.
  const Row rows[] = {
      {"https://Acme.Example", "https://acme.example/"},
      {"HTTPS://acme.example:443/a", "https://acme.example/a"},
      {"wss://acme.example:8443/a/./b/../c", "wss://acme.example:8443/a/c"},
      {"https://acme.example/a/%2e%2E/b", "https://acme.example/b"},
      {"https://acme.example/a b?q=x y#f g", "https://acme.example/a%20b?q=x%20y#f%20g"},
      {"https://acme.example/100%", "https://acme.example/100%25"},
      {"https://acme.example/%41", "https://acme.example/%41"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://[0:0::1]:9/", "https://[::1]:9/"},
      {"https:acme.example/x", "https://acme.example/x"},
      {" \thttps://acme.example/x\n ", "https://acme.example/x"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    auto parsed = parse_url(row.input);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(parsed) << url_error_kind_name(parsed.error());
    EXPECT_EQ(parsed->buffer(), row.expected);
  }
}

TEST(ParseUrlTest, InternationalHostNamesTakeTheirAsciiForm) {
  struct Row {
    const char* label;
    const char* input;
    const char* expected;  // null: refused as an invalid international domain name
  };
  // Some literals are split after a hex escape because such an escape takes in every hex digit
  // that follows: without the split, the c of "cher" would join the \xbc before it.
  const Row rows[] = {
      {"one label",
       "https://b\xc3\xbc"
       "cher.example/a",
       "https://xn--bcher-kva.example/a"},
      {"upper case is mapped",
       "wss://M\xc3\x9c"
       "NCHEN.de:8443",
       "wss://xn--mnchen-3ya.de:8443/"},
      {"sharp s kept (non-transitional)",
       "https://stra\xc3\x9f"
       "e.de",
       "https://xn--strae-oqa.de/"},
      {"Japanese", "https://\xe6\x97\xa5\xe6\x9c\xac\xe3\x80\x82jp", "https://xn--wgv71a.jp/"},
      {"full-width letters", "https://\xef\xbd\x85\xef\xbd\x98.com", "https://ex.com/"},
      {"full-width digits make an IPv4 address",
       "https://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1", "https://127.0.0.1/"},
      {"user and port kept", "https://u@\xc3\xbc.com:8443/x", "https://u@xn--tda.com:8443/x"},
      {"not UTF-8", "https://\xff.com/", nullptr},
      {"cut UTF-8", "https://\xc3.com/", nullptr},
      {"leading combining mark",
       "https://\xcc\x81"
       "abc.com/",
       nullptr},
      {"joiner out of context", "https://\xe2\x80\x8d.com/", nullptr},
      {"hyphens in places 3 and 4", "https://ab--\xc3\xbc.com/", "https://xn--ab---3ra.com/"},
      {"symbol", "https://\xe2\x98\x83.com/", "https://xn--n3h.com/"},
      {"emoji", "https://\xf0\x9f\x92\xa9.la/", "https://xn--ls8h.la/"},
      {"emoji's own A-label", "https://xn--ls8h.la/", "https://xn--ls8h.la/"},
      {"A-label in capitals", "https://XN--BCHER-KVA.example/", "https://xn--bcher-kva.example/"},
      {"A-label of sharp s", "https://xn--zca.example/", "https://xn--zca.example/"},
      {"plain ASCII is only lower-cased", "https://a--b.-x-.EXAMPLE/", "https://a--b.-x-.example/"},
      {"bad Punycode beside it", "https://\xc3\xbc.xn--a.com/", nullptr},
      {"bad Punycode alone", "https://xn--a.example/", nullptr},
      {"bad Punycode, mixed case prefix", "https://xN--a.com/", nullptr},
      {"empty A-label", "https://xn--.com/", nullptr},
      {"right-to-left label holding a left-to-right letter",
       "https://\xd7\x90"
       "a.com/",
       nullptr},
  };
  // A NUL would end the converter's input early and hide what follows it.
  const std::string with_nul = std::string("https://\xc3\xbc") + '\0' + "x.com/";
  // The zero byte is appended as a char to a std::string, since a C string literal converted on
  // its own would stop there.
  auto cut = parse_url(with_nul);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), UrlErrorKind::InvalidDomainCharacter);
  // The conversion leaves a space (as any ASCII character) in place: the host's own character
  // check refuses it.
  auto spaced = parse_url("https://\xc3\xbc \xc3\xbc.com/");
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error(), UrlErrorKind::InvalidDomainCharacter);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto parsed = parse_url(row.input);
    if (row.expected == nullptr) {
      ASSERT_FALSE(parsed);
      // These rows fail in the domain name conversion, unlike the NUL and the space above, which
      // are refused as invalid characters.
      EXPECT_EQ(parsed.error(), UrlErrorKind::IdnaError);
    } else {
      ASSERT_TRUE(parsed) << url_error_kind_name(parsed.error());
      EXPECT_EQ(parsed->buffer(), row.expected);
    }
  }
}

// Boost.URL's path code aborted a debug build on these instead of refusing them.
TEST(ParseUrlTest, EmptyOpaquePathWithQueryOrFragmentIsRefused) {
  // In each input nothing stands between the colon and the ? or #, so the path is empty. The last
  // one has spaces around it as well.
  for (const char* input : {"a:?", "l:#", "a:?x#y", " l:# "}) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(parse_url(input));
  }
  auto base = parse_url("https://acme.example/a");
  ASSERT_TRUE(base);
  // The reference has its own scheme, so the base adds nothing and the same refusal must apply on
  // the joining route.
  EXPECT_FALSE(join_url(*base, "a:?"));
  // One character of path is enough to make the query acceptable.
  EXPECT_TRUE(parse_url("a:b?c"));
}

TEST(JoinUrlTest, ResolvesRedirectLocations) {
  auto base = parse_url("https://acme.example/rooms/check/a/b?x=1");
  ASSERT_TRUE(base);
  struct Row {
    const char* location;
    const char* expected;
  };
  // A relative path starts from the base's directory, /rooms/check/a/. So "c" replaces b, and
  // "../../z" climbs two levels to /rooms/ and gives /rooms/z. A reference with only a query keeps
  // the path and replaces x=1, a leading // keeps only the scheme, and backslashes count as
  // slashes.
  const Row rows[] = {
      {"/other", "https://acme.example/other"},
      {"c", "https://acme.example/rooms/check/a/c"},
      {"../../z?y=2", "https://acme.example/rooms/z?y=2"},
      {"?y=2", "https://acme.example/rooms/check/a/b?y=2"},
      {"//other.example/p", "https://other.example/p"},
      {"https://other.example:8443", "https://other.example:8443/"},
      {"\\up\\here", "https://acme.example/up/here"},
      {"/a b", "https://acme.example/a%20b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.location);
    auto joined = join_url(*base, row.location);
    ASSERT_TRUE(joined) << url_error_kind_name(joined.error());
    EXPECT_EQ(joined->buffer(), row.expected);
  }
  auto opaque = parse_url("mailto:someone@example.com");
  ASSERT_TRUE(opaque);
  // A mailto address has no hierarchical path, so there is nothing to resolve "x" against.
  auto against_opaque = join_url(*opaque, "x");
  ASSERT_FALSE(against_opaque);
  EXPECT_EQ(against_opaque.error(), UrlErrorKind::RelativeUrlWithCannotBeABaseBase);
}

TEST(EncodeTest, PathSegmentsCannotEscapeTheirPlace) {
  struct Row {
    const char* input;
    const char* expected;
  };
  // Separators are encoded, so "a/b?c#d" stays a single segment. The percent sign is encoded too,
  // so "50%" cannot be taken for the start of an escape, and a character outside ASCII is encoded
  // byte by byte.
  const Row rows[] = {
      {"plain-Room_1.x~", "plain-Room_1.x~"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"50%", "50%25"},
      {"\r\n", "%0D%0A"},
      {"caf\xc3\xa9", "caf%C3%A9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(encode_path_segment(row.input), row.expected);
  }
}

}  // namespace
}  // namespace ploxa::common_utils::url
