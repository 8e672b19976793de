/*
 * Finds the account that listens on a TCP port by reading tables laid out as /proc/net/tcp6 and
 * /proc/net/tcp. listening_account splits each row with field and reads its port with
 * local_port_of. listening_account_in_file feeds it a whole file. system_socket_holds_port asks
 * the IPv6 table first and adds the check for the enabled unit's link.
 */
#include "net/port_owner_linux.h"

#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace net {

namespace {

// A row's fields: "sl local_address rem_address st ... uid ...", where
// local_address is the address in hex, a colon and the port in hex, and st 0A
// means listening.
constexpr std::size_t local_address_field = 1;
constexpr std::size_t state_field = 3;
constexpr std::size_t uid_field = 7;
constexpr std::string_view listening_state = "0A";

std::optional<unsigned long> parse_number(std::string_view text, int base) {
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Empty text and trailing characters give nothing, so "7z" or "" never pass as a partial number.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The whitespace-separated field at `index` of a line, or "" past the last.
std::string_view field(std::string_view line, std::size_t index) {
  std::size_t position = 0;
  for (std::size_t current = 0;; ++current) {
    // Runs of spaces and tabs count as one separator, and leading blanks are skipped, so padded
    // rows still put sl at index 0.
    position = line.find_first_not_of(" \t", position);
    if (position == std::string_view::npos) return {};
    std::size_t end = line.find_first_of(" \t", position);
    if (end == std::string_view::npos) end = line.size();
    if (current == index) return line.substr(position, end - position);
    position = end;
  }
}

std::optional<std::uint16_t> local_port_of(std::string_view local_address) {
  std::size_t colon = local_address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // The port is the hex after the last colon: "00000000:0071" gives 0x71, which is 113.
  std::optional<unsigned long> port = parse_number(local_address.substr(colon + 1), 16);
  if (!port || *port > 0xffff) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

std::optional<unsigned long> listening_account_in_file(const std::string& path, std::uint16_t port) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return listening_account(text.str(), port);
}

}  // namespace

std::optional<unsigned long> listening_account(std::string_view table, std::uint16_t port) {
  while (!table.empty()) {
    std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    // A last line with no newline is taken whole, and the table then ends empty.
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);

    // The header row has "st" in this field, not "0A", so it is passed over.
    if (field(line, state_field) != listening_state) continue;
    if (local_port_of(field(line, local_address_field)) != port) continue;
    // A matching row whose uid does not parse is skipped, and the scan goes on to later rows.
    if (std::optional<unsigned long> account = parse_number(field(line, uid_field), 10)) return account;
  }
  return std::nullopt;
}

bool system_socket_holds_port(std::uint16_t port, const port_owner_sources& sources) {
  std::optional<unsigned long> account = listening_account_in_file(sources.ipv6_table, port);
  if (!account) account = listening_account_in_file(sources.ipv4_table, port);
  struct stat link_status;
  // An empty optional never equals 0. lstat asks only that the link itself exists, even when its
  // target is missing.
  return account == 0UL && lstat(sources.system_socket_enabled.c_str(), &link_status) == 0;
}

}  // namespace net
