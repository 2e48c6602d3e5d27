/*
 * Both handle types disconnect through one helper, which removes the slot and then empties the
 * handle, so a repeated call does nothing.
 */
#include "signals/connection.h"

#include <utility>

namespace signals {
namespace {

void DisconnectFrom(std::weak_ptr<detail::signal_impl_base>& table, uint64_t& id) {
  // The locked pointer keeps the table alive for the duration of the call.
  if (auto strong = table.lock()) strong->Disconnect(id);
  table.reset();
  id = 0;
}

}  // namespace

connection::connection(std::weak_ptr<detail::signal_impl_base> table, uint64_t id)
    : table_(std::move(table)), id_(id) {}

void connection::Disconnect() { DisconnectFrom(table_, id_); }

// Moving empties the source's pointer and id, so only the new owner disconnects the slot.
scoped_connection::scoped_connection(connection&& c) noexcept
    : table_(std::move(c.table_)), id_(std::exchange(c.id_, 0)) {}

scoped_connection::scoped_connection(scoped_connection&& other) noexcept
    : table_(std::move(other.table_)), id_(std::exchange(other.id_, 0)) {}

scoped_connection& scoped_connection::operator=(scoped_connection&& other) noexcept {
  // Without this check, self-assignment would disconnect the handle's own slot.
  if (this != &other) {
    Disconnect();
    table_ = std::move(other.table_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

scoped_connection::~scoped_connection() { Disconnect(); }

void scoped_connection::Disconnect() { DisconnectFrom(table_, id_); }

}  // namespace signals
