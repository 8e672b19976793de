/*
 * Keeps accepted clients as an owned singly linked list: records are appended at the tail,
 * unlinked by a walk from the head, and all freed with the table.
 */
#include "service/connection_table.h"

#include <new>

connection_table::~connection_table() {
  while (head_ != nullptr) {
    connection* next = head_->next;
    delete head_;
    head_ = next;
  }
  tail_ = nullptr;
}

connection* connection_add(connection_table& table) {
  auto* c = new (std::nothrow) connection{};
  if (c == nullptr) return nullptr;
  // An empty table has no tail, so the new record becomes the head too.
  if (table.tail_ == nullptr) {
    table.head_ = c;
  } else {
    table.tail_->next = c;
  }
  table.tail_ = c;
  return c;
}

bool connection_release(connection_table& table, connection* c) {
  if (c == nullptr) return true;
  connection* before = nullptr;
  connection* at = table.head_;
  while (at != nullptr && at != c) {
    before = at;
    at = at->next;
  }
  if (at == nullptr) return false;
  (before == nullptr ? table.head_ : before->next) = c->next;
  // Releasing the last record moves the tail back to its predecessor, or to nullptr when it was
  // alone.
  if (table.tail_ == c) table.tail_ = before;
  delete c;  // closes its socket
  return true;
}

std::size_t connection_count(const connection_table& table) {
  std::size_t count = 0;
  for (const connection* c = table.head(); c != nullptr; c = c->next) ++count;
  return count;
}
