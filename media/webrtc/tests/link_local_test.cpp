// Which local addresses count as link-local for `disable_link_local_networks`.
#include <gtest/gtest.h>

#include "sdp_edit.h"

namespace ploxa::webrtc {
namespace {

TEST(LinkLocalAddressTest, Ipv4AutoconfigurationAndIpv6LinkLocalOnly) {
  struct Row {
    const char* address;
    bool link_local;
  };
  const Row rows[] = {
      {"169.254.10.1", true}, {"169.25.1.1", false},  {"10.0.0.1", false},    {"127.0.0.1", false},
      {"fe80::1", true},      {"FE80::1%eth0", true}, {"febf::1", true},      {"fec0::1", false},
      {"fe8::1", false},      {"::1", false},         {"2001:db8::1", false}, {"fe80", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(sdp_edit::is_link_local_address(row.address), row.link_local);
  }
}

}  // namespace
}  // namespace ploxa::webrtc
