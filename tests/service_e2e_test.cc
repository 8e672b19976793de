// End to end: the built wrenfold as a system installs and starts it: clients
// over IPv6 and IPv4 on one listener, and IPv4 alone where the system has no
// IPv6. Each test runs in private namespaces of its own (e2e_support.h).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "test_support.h"

namespace {

using e2e::ask;
using e2e::ident_port;
using e2e::launch_options;
using e2e::server_process;
using test_support::client;
using test_support::log_texts;
using test_support::scratch_file;
using namespace std::chrono_literals;

// ---- IPv6 ------------------------------------------------------------------------------

// Mounts a file over another for as long as it lives.
class bind_mount {
 public:
  bind_mount(const std::string& source, std::string target) : target_(std::move(target)) {
    if (mount(source.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) != 0) error_ = errno;
  }
  bind_mount(const bind_mount&) = delete;
  bind_mount& operator=(const bind_mount&) = delete;
  ~bind_mount() {
    if (error_ == 0) umount(target_.c_str());
  }
  std::string failure() const { return error_ == 0 ? "" : std::strerror(error_); }

 private:
  std::string target_;
  int error_ = 0;
};

struct family_case {
  const char* name;
  std::vector<std::string> arguments;  // besides --logfile
  std::string ipv4_peer;
  std::string ipv6_peer;
  bool ipv6_only_by_default = false;  // net.ipv6.bindv6only=1, as some administrators set it
};

void PrintTo(const family_case& c, std::ostream* out) {
  *out << c.name;
}

class E2eIpv6 : public testing::TestWithParam<family_case> {};

// One listener hears both families. IPv4 clients keep the dotted address they
// always had (never ::ffff:127.0.0.1); lookups name clients of either family, here
// from a hosts file of the test's own, which c-ares reads before asking DNS.
TEST_P(E2eIpv6, AnswersOverBothFamiliesNamingEachClient) {
  scratch_file hosts("hosts");
  std::ofstream(hosts.path()) << "127.0.0.1 v4host\n::1 v6host\n";
  bind_mount hosts_mount(hosts.path(), "/etc/hosts");
  ASSERT_EQ(hosts_mount.failure(), "");
  if (GetParam().ipv6_only_by_default) {
    std::ofstream("/proc/sys/net/ipv6/bindv6only") << "1\n";  // this network namespace's own setting
    ASSERT_EQ(test_support::read_file("/proc/sys/net/ipv6/bindv6only"), "1\n");
  }

  scratch_file log;
  // The later of --logfile and --noresolv decides whether names are looked up.
  std::vector<std::string> arguments{"--userid", "alice", "--logfile", log.path()};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  server_process server(arguments);
  ASSERT_TRUE(server.wait_until_listening()) << server.report();

  EXPECT_EQ(ask("555, 25\r\n", "127.0.0.1").reply, "555, 25 : USERID : UNIX : alice\r\n");
  EXPECT_EQ(ask("556, 25\r\n", "::1").reply, "556, 25 : USERID : UNIX : alice\r\n");
  std::vector<std::string> entries = log_texts(log.path());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1], "GOOD: success for " + GetParam().ipv4_peer + " on ports 555, 25\r\n");
  EXPECT_EQ(entries[2], "GOOD: success for " + GetParam().ipv6_peer + " on ports 556, 25\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Naming, E2eIpv6,
    testing::Values(family_case{"ByAddress", {"--noresolv"}, "127.0.0.1", "::1"},
                    family_case{"ByName", {}, "v4host", "v6host"},
                    family_case{"WhereIpv6OnlyIsTheDefault", {"--noresolv"}, "127.0.0.1", "::1", true}),
    [](const testing::TestParamInfo<family_case>& each) { return std::string(each.param.name); });

// Without IPv6 it serves IPv4 as before. A kernel without IPv6 refuses the
// socket (played here by a seccomp filter); disable_ipv6 leaves [::] bindable,
// and the dual-stack listener then hears IPv4 alone. Disabling stays for the
// rest of the test, so it comes last.
TEST(E2eNoIpv6, ServesIpv4WhenTheSystemHasNoIpv6) {
  struct setup {
    const char* what;
    bool disable_ipv6;
    bool refuse_ipv6_sockets;
  };
  const setup setups[] = {
      {"no IPv6 sockets, as on a kernel without IPv6", false, true},
      {"IPv6 disabled in the network namespace", true, false},
  };
  for (const setup& s : setups) {
    SCOPED_TRACE(s.what);
    if (s.disable_ipv6) {
      for (const char* path : {"/proc/sys/net/ipv6/conf/all/disable_ipv6", "/proc/sys/net/ipv6/conf/lo/disable_ipv6"}) {
        std::ofstream(path) << "1\n";
        ASSERT_EQ(test_support::read_file(path), "1\n") << path;
      }
    }
    scratch_file log;
    server_process server(launch_options{.arguments = {"--userid", "alice", "--logfile", log.path(), "--noresolv"},
                                         .refuse_ipv6_sockets = s.refuse_ipv6_sockets});
    ASSERT_TRUE(server.wait_until_listening()) << server.report();
    EXPECT_EQ(ask("555, 25\r\n").reply, "555, 25 : USERID : UNIX : alice\r\n");
    EXPECT_FALSE(client(ident_port, "::1").connected()) << "answered over IPv6";
    EXPECT_EQ(log_texts(log.path()).back(), "GOOD: success for 127.0.0.1 on ports 555, 25\r\n");
    EXPECT_EQ(server.standard_error(), "");
  }
}

}  // namespace
