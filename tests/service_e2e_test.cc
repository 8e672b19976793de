// End to end: the built wrenfold as a system installs and starts it. The
// listening socket systemd hands over, clients over IPv6 and IPv4 on one
// listener, the privileges it gives up once it listens, and the warning about an
// event log it cannot write. Each test runs in private namespaces of its own
// (e2e_support.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_support.h"
#include "net/socket.h"
#include "test_support.h"

namespace {

using e2e::ask;
using e2e::describe_wait_status;
using e2e::exited_with;
using e2e::ident_port;
using e2e::launch_options;
using e2e::server_process;
using test_support::client;
using test_support::log_texts;
using test_support::scratch_file;
using namespace std::chrono_literals;

// A TCP socket on 127.0.0.1 at a port the system picks, listening unless told not to.
net::socket_handle tcp_socket_on_loopback(bool listening = true) {
  net::socket_handle sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  if (listening) {
    EXPECT_EQ(listen(sock.get(), 20), 0) << std::strerror(errno);
  }
  return sock;
}

std::uint16_t port_of(const net::socket_handle& sock) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  EXPECT_EQ(getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  return ntohs(address.sin_port);
}

net::socket_handle udp_socket_on_loopback() {
  net::socket_handle sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  return sock;
}

net::socket_handle listening_unix_socket(const std::string& path) {
  net::socket_handle sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  EXPECT_EQ(listen(sock.get(), 20), 0) << std::strerror(errno);
  return sock;
}

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// ---- Socket activation -------------------------------------------------------------

// The handed-over socket is the listener, made non-blocking as our own is (the
// flag lives on the socket the test shares, so the test sees it), and 113 stays free.
TEST(E2eSocketActivation, ServesOnTheSocketSystemdHandedOver) {
  net::socket_handle listener = tcp_socket_on_loopback();
  const std::uint16_t port = port_of(listener);
  scratch_file log;
  server_process server(launch_options{.arguments = {"--userid", "alice", "--logfile", log.path(), "--noresolv"},
                                       .passed_sockets = std::vector<int>{listener.get()}});

  EXPECT_EQ(ask("555, 25\r\n", "127.0.0.1", port).reply, "555, 25 : USERID : UNIX : alice\r\n") << server.report();
  EXPECT_FALSE(client(ident_port).connected()) << "it listens on port 113 as well";
  EXPECT_NE(fcntl(listener.get(), F_GETFL) & O_NONBLOCK, 0) << "the handed-over listener was left blocking";
  std::vector<std::string> entries = log_texts(log.path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].starts_with("Plovik identd version 3.0 started on ")) << entries[0];
  EXPECT_EQ(entries[1], "GOOD: success for 127.0.0.1 on ports 555, 25\r\n");
  EXPECT_EQ(server.standard_error(), e2e::root_notice());
}

TEST(E2eSocketActivation, NoSocketsHandedOverIsTheNormalStart) {
  server_process server(launch_options{.arguments = {"--userid", "alice", "--noresolv"},
                                       .passed_sockets = std::vector<int>{}});
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  EXPECT_EQ(ask("555, 25\r\n").reply, "555, 25 : USERID : UNIX : alice\r\n");
}

// A unit that hands over the wrong thing is a mistake to show at once, not to
// work around by listening somewhere else.
TEST(E2eSocketActivation, SocketsThatAreNotOneListeningTcpSocketFailTheStart) {
  scratch_file unix_path("wrenfold.socket");
  struct handed_over {
    const char* what;
    std::function<std::vector<net::socket_handle>()> make;
  };
  const handed_over cases[] = {
      {"two listening TCP sockets",
       [] {
         std::vector<net::socket_handle> two;
         two.push_back(tcp_socket_on_loopback());
         two.push_back(tcp_socket_on_loopback());
         return two;
       }},
      {"a UDP socket",
       [] {
         std::vector<net::socket_handle> one;
         one.push_back(udp_socket_on_loopback());
         return one;
       }},
      {"a listening Unix socket",
       [&unix_path] {
         std::vector<net::socket_handle> one;
         one.push_back(listening_unix_socket(unix_path.path()));
         return one;
       }},
      {"a TCP socket that does not listen",
       [] {
         std::vector<net::socket_handle> one;
         one.push_back(tcp_socket_on_loopback(false));
         return one;
       }},
  };
  for (const handed_over& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<net::socket_handle> sockets = c.make();
    std::vector<int> numbers;
    for (const net::socket_handle& sock : sockets) numbers.push_back(sock.get());
    scratch_file log;
    server_process server(launch_options{.arguments = {"--logfile", log.path(), "--noresolv"},
                                         .passed_sockets = numbers});
    std::optional<int> status = server.wait_for_exit(10s);
    ASSERT_TRUE(status) << "it kept running";
    EXPECT_TRUE(exited_with(*status, 1)) << describe_wait_status(*status);
    EXPECT_EQ(log_texts(log.path()), std::vector<std::string>{"FAIL: Couldn't open listen socket\r\n"});
    const std::string error_output = server.standard_error();
    EXPECT_EQ(line_count(error_output), 1u) << error_output;
    EXPECT_TRUE(error_output.starts_with("wrenfold: ") && error_output.ends_with("\n")) << error_output;
    EXPECT_EQ(server.standard_output(), "");
  }
}

// ---- IPv6 ------------------------------------------------------------------------------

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
  const bool names_looked_up = GetParam().arguments.empty();
  scratch_file hosts("hosts");
  std::ofstream(hosts.path()) << "127.0.0.1 v4host\n::1 v6host\n";
  std::optional<e2e::bind_mount> hosts_mount;
  if (names_looked_up) {
    // A bind mount needs a file to cover; a minimal root file system may have none.
    if (access("/etc/hosts", F_OK) != 0) GTEST_SKIP() << "this machine has no /etc/hosts to mount a test's own over";
    hosts_mount.emplace(hosts.path(), "/etc/hosts");
    ASSERT_EQ(hosts_mount->failure(), "");
  }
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
    EXPECT_EQ(server.standard_error(), e2e::root_notice());
  }
}

// ---- Least privilege ---------------------------------------------------------------

struct privilege_case {
  const char* name;
  bool with_file_capability;  // a copy with cap_net_bind_service, run as nobody; else as the test's root
  const char* user_ids;       // the Uid line: the account is never changed
  bool bounding_set_empties;  // only with CAP_SETPCAP, which root has
};

void PrintTo(const privilege_case& c, std::ostream* out) {
  *out << c.name;
}

class E2ePrivileges : public testing::TestWithParam<privilege_case> {};

// Binding port 113 is the last thing that needs a privilege: once it listens,
// every capability is gone for good, and nothing it could run would get any back.
TEST_P(E2ePrivileges, EveryCapabilityIsGoneOnceItListens) {
  const privilege_case& c = GetParam();
  scratch_file copy("wrenfold");
  launch_options options{.arguments = {"--userid", "alice", "--noresolv"}};
  if (c.with_file_capability) {
    if (!e2e::running_as_real_root()) GTEST_SKIP() << "needs real root: to give a file a capability";
    ASSERT_EQ(e2e::copy_able_to_bind_low_ports(copy), "");
    options.binary = copy.path();
    options.run_as = e2e::nobody;
  }
  server_process server(options);
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  ASSERT_EQ(ask("555, 25\r\n").reply, "555, 25 : USERID : UNIX : alice\r\n");  // it is past start-up

  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
    EXPECT_EQ(server.status_field(set), "0000000000000000") << set;
  }
  if (c.bounding_set_empties) {
    EXPECT_EQ(server.status_field("CapBnd"), "0000000000000000");
  }
  EXPECT_EQ(server.status_field("NoNewPrivs"), "1");
  EXPECT_EQ(server.status_field("Uid"), c.user_ids);
  EXPECT_EQ(server.standard_error(), c.with_file_capability ? "" : e2e::root_notice());
}

INSTANTIATE_TEST_SUITE_P(
    Starts, E2ePrivileges,
    testing::Values(privilege_case{"AsRoot", false, "0\t0\t0\t0", true},
                    privilege_case{"WithAFileCapability", true, "65534\t65534\t65534\t65534", false}),
    [](const testing::TestParamInfo<privilege_case>& each) { return std::string(each.param.name); });

struct refused_capset_case {
  const char* what;
  bool needs_real_root;   // to run the server as another account
  bool file_capability;   // the copy that may bind low ports
  bool as_nobody;         // else as the test's root
  bool socket_handed_over;  // as systemd does for a server that holds nothing
  std::string expected_error_output;
};

// A sandbox that refuses capset(2), as the system unit's SystemCallFilter does,
// must not draw a warning from a server that holds nothing to give up; one that
// holds something and cannot give it up says so.
TEST(E2ePrivilegeWarnings, WarnsOnlyWhenSomethingHeldIsKept) {
  const std::string kept = "wrenfold: cannot give up its privileges: " + std::string(std::strerror(EPERM)) +
                           "; it runs on with them\n";
  scratch_file copy("wrenfold");
  const refused_capset_case cases[] = {
      {"nobody, holding nothing, on a socket handed over", true, false, true, true, ""},
      {"nobody with cap_net_bind_service from the file", true, true, true, false, kept},
      {"root, holding every capability", false, false, false, false, kept + e2e::root_notice()},
  };
  for (const refused_capset_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_real_root && !e2e::running_as_real_root()) continue;
    launch_options options{.arguments = {"--userid", "alice", "--noresolv"}, .refuse_capset = true};
    if (c.file_capability) {
      ASSERT_EQ(e2e::copy_able_to_bind_low_ports(copy), "");
      options.binary = copy.path();
    }
    if (c.as_nobody) options.run_as = e2e::nobody;
    std::optional<net::socket_handle> listener;
    std::uint16_t port = ident_port;
    if (c.socket_handed_over) {
      listener.emplace(tcp_socket_on_loopback());
      port = port_of(*listener);
      options.passed_sockets = std::vector<int>{listener->get()};
    }
    server_process server(options);
    if (!c.socket_handed_over) {
      ASSERT_TRUE(server.wait_until_listening()) << server.report();
    }
    EXPECT_EQ(ask("555, 25\r\n", "127.0.0.1", port).reply, "555, 25 : USERID : UNIX : alice\r\n") << server.report();
    EXPECT_EQ(server.standard_error(), c.expected_error_output);
    EXPECT_TRUE(server.running()) << server.report();
  }
}

// ---- Descriptor limits --------------------------------------------------------------

// Sends `total` queries in waves of clients that connect all at once, and counts
// the USERID replies.
std::size_t answered_in_waves(std::size_t total, std::size_t wave) {
  std::size_t answered = 0;
  for (std::size_t sent = 0; sent < total; sent += wave) {
    std::vector<std::unique_ptr<client>> clients;
    for (std::size_t i = 0; i < wave; ++i) clients.push_back(std::make_unique<client>(ident_port));
    for (const auto& each : clients) each->send("555, 25\r\n");
    for (const auto& each : clients) answered += each->receive_all(5000) == "555, 25 : USERID : UNIX : alice\r\n";
  }
  return answered;
}

std::size_t good_entries(const std::string& log_path) {
  const std::vector<std::string> entries = log_texts(log_path);
  return static_cast<std::size_t>(
      std::count(entries.begin(), entries.end(), "GOOD: success for 127.0.0.1 on ports 555, 25\r\n"));
}

// The soft limit on open files of a running process, from /proc/PID/limits.
unsigned long open_files_soft_limit(pid_t pid) {
  std::istringstream limits(test_support::read_file("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with("Max open files")) return std::stoul(line.substr(std::string_view("Max open files").size()));
  }
  return 0;
}

// Whether the text is the pattern with each '#' standing for a number of one or more digits.
bool matches_with_numbers(std::string_view text, std::string_view pattern) {
  while (!pattern.empty()) {
    if (pattern.front() == '#') {
      const std::size_t digits = text.find_first_not_of("0123456789");
      const std::size_t length = digits == std::string_view::npos ? text.size() : digits;
      if (length == 0) return false;
      text.remove_prefix(length);
    } else {
      if (text.empty() || text.front() != pattern.front()) return false;
      text.remove_prefix(1);
    }
    pattern.remove_prefix(1);
  }
  return text.empty();
}

struct open_files_case {
  const char* what;
  e2e::descriptor_limit limit;
  bool serves;
  std::string error_output_pattern;  // after the root notice; '#' for a number
};

// Each client holds a descriptor while it is served, and so does each entry
// while it is written: under a low limit the server holds fewer clients, so that every
// answer has its entry; with room for none it says so and ends, rather than
// listening to answer nobody. A soft limit below its needs it raises itself.
TEST(E2eDescriptorLimits, EveryAnsweredQueryHasItsEntryOrTheServiceSaysWhyItCannotServe) {
  const open_files_case cases[] = {
      {"ulimit -n 8", {8, 8}, true,
       "wrenfold: the limit of 8 open files leaves room for # of its 64 clients at a time; the others wait their "
       "turn. Raise it (ulimit -n) to # to serve them all at once\n"},
      {"ulimit -n 6", {6, 6}, false,
       "wrenfold: the limit of 6 open files leaves no room to serve a client; raise it (ulimit -n) to #\n"},
      {"ulimit -n 5", {5, 5}, false,
       "wrenfold: the limit of 5 open files leaves no room to serve a client; raise it (ulimit -n) to #\n"},
      {"a soft limit of 16 under a hard one of 4096", {16, 4096}, true, ""},
  };
  for (const open_files_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_file log;
    server_process server(launch_options{
        .arguments = {"--userid", "alice", "--logfile", log.path(), "--noresolv"},
        // No tray and no service manager to count descriptors for.
        .environment = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                        {"XDG_RUNTIME_DIR", std::nullopt},
                        {"NOTIFY_SOCKET", std::nullopt}},
        .open_files = c.limit});
    if (!c.serves) {
      std::optional<int> status = server.wait_for_exit(10s);
      ASSERT_TRUE(status) << "it kept running, unable to serve anyone";
      EXPECT_TRUE(exited_with(*status, 1)) << describe_wait_status(*status);
      EXPECT_EQ(good_entries(log.path()), 0u);
    } else {
      ASSERT_TRUE(server.wait_until_listening()) << server.report();
      const std::size_t answered = answered_in_waves(100, 10);
      EXPECT_EQ(answered, 100u);
      EXPECT_EQ(good_entries(log.path()), answered) << "answers without their entries";
    }
    const std::string error_output = server.standard_error();
    ASSERT_TRUE(error_output.starts_with(e2e::root_notice())) << error_output;
    EXPECT_TRUE(matches_with_numbers(error_output.substr(e2e::root_notice().size()), c.error_output_pattern))
        << error_output;
  }
}

// Raised only as far as 64 clients and the rest need, not to the hard limit.
TEST(E2eDescriptorLimits, ASoftLimitBelowWhatItNeedsIsRaised) {
  server_process server(launch_options{.arguments = {"--userid", "alice", "--noresolv"},
                                       .open_files = e2e::descriptor_limit{16, 4096}});
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  const unsigned long soft = open_files_soft_limit(server.pid());
  EXPECT_GT(soft, 64u + 3u);
  EXPECT_LT(soft, 4096u);
}

// ---- An event log it cannot write ----------------------------------------------------

struct log_case {
  const char* what;
  std::function<std::string(const scratch_file&)> make;  // makes the log's path in the scratch directory
  std::string problem;                                     // "" when the log can be written
  bool needs_real_root = false;
};

// A mistyped --logfile would otherwise lose every entry without a word. The
// check is the writer's own, made after the privileges are gone.
TEST(E2eLogWarning, ALogThatCannotBeWrittenIsReportedOnceAndTheServiceRuns) {
  const log_case cases[] = {
      {"a writable file", [](const scratch_file& dir) { return dir.path(); }, ""},
      {"a missing directory", [](const scratch_file& dir) { return dir.directory() + "/missing/wrenfold.log"; },
       std::strerror(ENOENT)},
      {"a directory",
       [](const scratch_file& dir) {
         mkdir(dir.path().c_str(), 0755);
         return dir.path();
       },
       std::strerror(EISDIR)},
      {"a symbolic link",
       [](const scratch_file& dir) {
         std::ofstream(dir.directory() + "/target") << "";
         symlink("target", dir.path().c_str());
         return dir.path();
       },
       "it is a symbolic link, which is never followed"},
      {"a FIFO",
       [](const scratch_file& dir) {
         mkfifo(dir.path().c_str(), 0666);
         return dir.path();
       },
       "it is not a regular file"},
      {"another account's file that anyone may write",
       [](const scratch_file& dir) {
         std::ofstream(dir.path()) << "";
         chmod(dir.path().c_str(), 0666);
         EXPECT_EQ(chown(dir.path().c_str(), e2e::nobody.user, e2e::nobody.group), 0) << std::strerror(errno);
         return dir.path();
       },
       "it belongs to another account", true},
  };
  for (const log_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_real_root && !e2e::running_as_real_root()) continue;  // chown to an account outside the namespace
    scratch_file dir;
    const std::string path = c.make(dir);
    server_process server({"--userid", "alice", "--logfile", path, "--noresolv"});
    ASSERT_TRUE(server.wait_until_listening()) << server.report();
    EXPECT_EQ(ask("555, 25\r\n").reply, "555, 25 : USERID : UNIX : alice\r\n");
    const std::string expected =
        e2e::root_notice() + (c.problem.empty() ? ""
                                                : "wrenfold: cannot write the event log " + path + ": " + c.problem +
                                                      "; its entries will be lost\n");
    EXPECT_EQ(server.standard_error(), expected);
    EXPECT_TRUE(server.running()) << server.report();
  }
}

// A path has room for 79 characters: a longer one is cut, and the entries go to a
// file the user did not name. Said once; a path that fits says nothing.
TEST(E2eLogWarning, ALogPathLongerThanItsRoomIsCutAndSaidOnce) {
  scratch_file dir;
  ASSERT_LT(dir.directory().size(), 70u) << "the scratch directory leaves no room for the test's names";
  const std::string fitting = dir.directory() + "/" + std::string(79 - dir.directory().size() - 1, 'f');
  const std::string too_long = dir.directory() + "/" + std::string(90 - dir.directory().size(), 'g');
  const std::string cut = too_long.substr(0, 79);
  struct cut_case {
    const std::string& given;
    std::string log;              // where the entries go
    std::string standard_error;
  };
  const cut_case cases[] = {
      {fitting, fitting, ""},
      {too_long, cut, "wrenfold: the event log path is longer than 79 characters; entries go to " + cut + "\n"},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.given);
    server_process server({"--userid", "alice", "--logfile", c.given, "--noresolv"});
    ASSERT_TRUE(server.wait_until_listening()) << server.report();
    EXPECT_EQ(ask("555, 25\r\n").reply, "555, 25 : USERID : UNIX : alice\r\n");
    EXPECT_EQ(server.standard_error(), e2e::root_notice() + c.standard_error);
    EXPECT_NE(test_support::read_file(c.log).find("Plovik identd version 3.0 started on"), std::string::npos) << c.log;
  }
}

}  // namespace
