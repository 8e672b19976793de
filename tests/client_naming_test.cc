// What a client's resolved name must be before it names the client in the log.
#include "service/client_naming.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One case: the name a lookup produced, and the exact text the buffer must hold after
// set_peer_name.
struct peer_name_case {
  const char* resolved;
  const char* expected;
};

class PeerNameTest : public testing::TestWithParam<peer_name_case> {};

TEST_P(PeerNameTest, NamesTheClientSafely) {
  // Value-initialised, so the buffer starts zero-filled.
  peer_name_text peer_name{};
  // The address is what the expected text falls back to whenever the resolved name is refused, as
  // in the empty, line-breaking, blank and non-ASCII cases below.
  set_peer_name(peer_name, "192.0.2.7", GetParam().resolved);
  EXPECT_STREQ(peer_name.data(), GetParam().expected);
}

// Long enough that the kept name is cut short, so only lowercased a's survive.
const std::string long_name = std::string(90, 'A') + ".Example.ORG";  // 102 characters

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerNameTest,
    testing::Values(peer_name_case{"", "192.0.2.7"},
                    peer_name_case{"Mail.Example.ORG", "mail.example.org"},
                    peer_name_case{"host_1-a.example", "host_1-a.example"},
                    peer_name_case{long_name.c_str(), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
                    peer_name_case{"evil.example\r\nGOOD: success", "192.0.2.7"},
                    peer_name_case{"two words", "192.0.2.7"},
                    peer_name_case{"caf\xc3\xa9.example", "192.0.2.7"}));

}  // namespace
