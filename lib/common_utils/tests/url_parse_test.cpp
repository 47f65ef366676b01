#include "ploxa/common_utils/url/parse.h"

#include <gtest/gtest.h>

namespace ploxa::common_utils::url {
namespace {

TEST(ParseUrlTest, NormalisesLikeABrowser) {
  struct Row {
    const char* input;
    const char* expected;
  };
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
    ASSERT_TRUE(parsed) << url_error_kind_name(parsed.error());
    EXPECT_EQ(parsed->buffer(), row.expected);
  }
}

// Boost.URL's path code aborted a debug build on these instead of refusing them.
TEST(ParseUrlTest, EmptyOpaquePathWithQueryOrFragmentIsRefused) {
  for (const char* input : {"a:?", "l:#", "a:?x#y", " l:# "}) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(parse_url(input));
  }
  auto base = parse_url("https://acme.example/a");
  ASSERT_TRUE(base);
  EXPECT_FALSE(join_url(*base, "a:?"));
  EXPECT_TRUE(parse_url("a:b?c"));
}

TEST(JoinUrlTest, ResolvesRedirectLocations) {
  auto base = parse_url("https://acme.example/rooms/check/a/b?x=1");
  ASSERT_TRUE(base);
  struct Row {
    const char* location;
    const char* expected;
  };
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
  auto against_opaque = join_url(*opaque, "x");
  ASSERT_FALSE(against_opaque);
  EXPECT_EQ(against_opaque.error(), UrlErrorKind::RelativeUrlWithCannotBeABaseBase);
}

TEST(EncodeTest, PathSegmentsCannotEscapeTheirPlace) {
  struct Row {
    const char* input;
    const char* expected;
  };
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
