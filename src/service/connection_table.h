// The table of accepted clients: a singly linked list in the order of accept,
// new records appended at the tail. The table owns its records, and each record
// owns its socket, so releasing a record closes its socket and nothing leaks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/resolver.h"
#include "net/socket.h"
#include "service/exchange.h"

inline constexpr std::size_t peer_name_capacity = 80;  // 79 characters and the terminator
using peer_name_text = std::array<char, peer_name_capacity>;

// One accepted client. Its request and request_len are what the exchange reads and
// writes between reads (request_buffer); the rest is the loop's.
struct connection : request_buffer {
  connection* next = nullptr;
  peer_name_text peer_name{};  // the address as text or the host name, lower-cased; set only when a log is kept
  net::socket_handle sock;     // none: never read, written or closed
  std::int64_t last_activity = 0;  // seconds: the accept, or the last read that returned data
  // The lookup that will settle peer_name, while it runs; until then peer_name
  // holds the address.
  std::optional<net::lookup_id> naming_lookup;
};

class connection_table;

// Appends a zero-filled record; nullptr, and the table unchanged, when memory is exhausted.
connection* connection_add(connection_table& table);

// Closes the record's socket, unlinks it and frees it; nothing for nullptr. False
// when the record is not in the table: the table is corrupted and nothing was done.
bool connection_release(connection_table& table, connection* c);

class connection_table {
 public:
  connection_table() = default;
  connection_table(const connection_table&) = delete;
  connection_table& operator=(const connection_table&) = delete;
  ~connection_table();

  // The first and the last record; nullptr for both when the table is empty. The
  // links are changed only by connection_add and connection_release.
  connection* head() const { return head_; }
  connection* tail() const { return tail_; }

 private:
  friend connection* connection_add(connection_table& table);
  friend bool connection_release(connection_table& table, connection* c);
  connection* head_ = nullptr;
  connection* tail_ = nullptr;
};

// How many records the table holds. O(n), for tests and checks.
std::size_t connection_count(const connection_table& table);
