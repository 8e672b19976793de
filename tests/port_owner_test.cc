// Telling that the system service's socket holds port 113 from what any account
// may read: the kernel's TCP tables and the unit's "enabled" link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "net/port_owner_linux.h"
#include "test_support.h"

namespace {

using test_support::scratch_file;

// Each table starts with a header line that listening_account has to skip. The IPv4 and IPv6
// headers differ in width because their address columns do.
constexpr const char* ipv4_header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr const char* ipv6_header =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// Rows as the kernel writes them; 0071 is port 113, 0A listening, 01 established.
constexpr const char* root_listens_on_113_ipv4 =
    "   0: 00000000:0071 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4711 1 "
    "0000000000000000 100 0 0 10 0\n";
// The same kind of listening row, in the IPv6 table's wider layout, with 1000 in the uid column.
constexpr const char* alice_listens_on_113_ipv6 =
    "   0: 00000000000000000000000000000000:0071 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 4712 1 0000000000000000 100 0 0 10 0\n";
constexpr const char* root_listens_on_113_ipv6 =
    "   0: 00000000000000000000000000000000:0071 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 4713 1 0000000000000000 100 0 0 10 0\n";
// State 01 with local port 113: a connection from the port, which must not count as a listener.
constexpr const char* root_connected_from_113 =
    "   1: 0100007F:0071 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 4714 1 "
    "0000000000000000 20 4 30 10 -1\n";
// A listener of uid 1001 on port 1113, so only an exact match on the port counts.
constexpr const char* bob_listens_on_1113 =
    "   2: 00000000:0459 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 4715 1 "
    "0000000000000000 100 0 0 10 0\n";

struct table_case {
  const char* name;
  std::string table;
  // The uid listening_account should return, or nullopt when no row listens on the port.
  std::optional<unsigned long> account;
};

TEST(ListeningAccount, FindsTheAccountOfTheListenerOnThePort) {
  // The torn row stops before the uid column and gives nothing. The row with no final newline ends
  // right after its uid of 0 and still counts. A table with no header line, whose row has a port
  // that is not hex, gives nothing.
  const table_case cases[] = {
      {"root on IPv4", std::string(ipv4_header) + root_listens_on_113_ipv4, 0},
      {"alice on IPv6", std::string(ipv6_header) + alice_listens_on_113_ipv6, 1000},
      {"past other rows", std::string(ipv4_header) + bob_listens_on_1113 + root_connected_from_113 +
                              root_listens_on_113_ipv4, 0},
      {"a connection from the port is no listener", std::string(ipv4_header) + root_connected_from_113,
       std::nullopt},
      {"a listener on another port", std::string(ipv4_header) + bob_listens_on_1113, std::nullopt},
      {"the header alone", ipv4_header, std::nullopt},
      {"nothing", "", std::nullopt},
      {"a torn last row", std::string(ipv4_header) + "   0: 00000000:0071 00000000:0000 0A 0000", std::nullopt},
      {"a port that is not hex", "   0: 00000000:00x1 00000000:0000 0A 0 0 0 0 0\n", std::nullopt},
      {"no line end after the last row",
       std::string(ipv4_header) + "   0: 00000000:0071 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0", 0},
  };
  for (const table_case& c : cases) {
    // listening_account takes the whole table text and the port number. It returns the uid of a
    // row that both listens and has that local port.
    EXPECT_EQ(net::listening_account(c.table, 113), c.account) << c.name;
  }
}

// Fixture files standing in for /proc/net/tcp, tcp6 and the unit's link.
class system_socket_evidence {
 public:
  // Writes each table as its header followed by the given rows, so cases pass rows alone. All
  // three paths lie in the one scratch directory.
  system_socket_evidence(const std::string& ipv6_rows, const std::string& ipv4_rows, bool enabled) {
    sources_.ipv6_table = directory_.directory() + "/tcp6";
    sources_.ipv4_table = directory_.directory() + "/tcp";
    sources_.system_socket_enabled = directory_.directory() + "/wrenfold.socket";
    std::ofstream(sources_.ipv6_table) << ipv6_header << ipv6_rows;
    std::ofstream(sources_.ipv4_table) << ipv4_header << ipv4_rows;
    // systemctl enable makes a symlink to the unit; a dangling one counts the same.
    if (enabled) {
      // symlink returns 0 on success. A failure here would make an enabled case look disabled.
      EXPECT_EQ(symlink("/lib/systemd/system/wrenfold.socket", sources_.system_socket_enabled.c_str()), 0);
    }
  }
  const net::port_owner_sources& sources() const { return sources_; }

 private:
  // Only this scratch file's directory is used, as the home of the three fixture paths.
  scratch_file directory_{"unused"};
  net::port_owner_sources sources_;
};

struct holder_case {
  const char* name;
  std::string ipv6_rows;
  std::string ipv4_rows;
  bool enabled;
  bool held_by_system_socket;
};

// Held only when a uid 0 row listens on the port in either table and the enabled link exists.
// Another account's listener, a root listener with no link, no listener at all, or only a
// connection from the port each give false.
TEST(SystemSocketHoldsPort, OnlyARootListenerWithTheSocketTurnedOn) {
  const holder_case cases[] = {
      {"systemd's dual-stack socket", root_listens_on_113_ipv6, "", true, true},
      {"systemd's socket on IPv4 alone", "", root_listens_on_113_ipv4, true, true},
      {"another user's desktop copy", alice_listens_on_113_ipv6, "", true, false},
      {"a root listener with the socket off", root_listens_on_113_ipv6, "", false, false},
      {"nobody listens", "", "", true, false},
      {"only a connection from the port", "", root_connected_from_113, true, false},
  };
  for (const holder_case& c : cases) {
    // Built inside the loop, so each case writes its own tables and link before asking.
    system_socket_evidence evidence(c.ipv6_rows, c.ipv4_rows, c.enabled);
    EXPECT_EQ(net::system_socket_holds_port(113, evidence.sources()), c.held_by_system_socket) << c.name;
  }
}

TEST(SystemSocketHoldsPort, MissingTablesMeanNotHeld) {
  // The last path, "/", always exists, so the false answer rests on the two tables that cannot be
  // read.
  net::port_owner_sources nowhere{"/nonexistent/tcp6", "/nonexistent/tcp", "/"};
  EXPECT_FALSE(net::system_socket_holds_port(113, nowhere));
}

}  // namespace
