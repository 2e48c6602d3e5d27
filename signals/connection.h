#pragma once
// Handles to a connected slot. A handle holds the signal's slot table weakly plus the slot's id, so it
// stays valid on any thread and after the signal is gone (disconnecting then does nothing). One handle
// object is not itself safe to use from two threads at once.

#include <cstdint>
#include <memory>

namespace signals {
namespace detail {

// What a handle needs of a slot table, whatever the signal's signature.
class signal_impl_base {
 public:
  virtual ~signal_impl_base() = default;
  // Removes the slot with `id`; an unknown id is ignored.
  virtual void Disconnect(uint64_t id) noexcept = 0;
};

}  // namespace detail

// Copying or dropping a connection leaves the slot connected.
class connection {
 public:
  connection() = default;
  connection(std::weak_ptr<detail::signal_impl_base> table, uint64_t id);

  // Removes the slot if the signal still exists; the connection becomes empty either way.
  void Disconnect();
  // The slot's id: ids start at 1 and only grow; 0 for an empty connection.
  uint64_t id() const { return id_; }

 private:
  friend class scoped_connection;

  std::weak_ptr<detail::signal_impl_base> table_;
  uint64_t id_ = 0;
};

// Owns a connection: destroying it, or assigning another to it, disconnects the slot it held.
class scoped_connection {
 public:
  scoped_connection() = default;
  scoped_connection(connection&& c) noexcept;  // NOLINT: implicit, so `scoped = signal.Connect(f)` reads well
  scoped_connection(scoped_connection&& other) noexcept;
  scoped_connection& operator=(scoped_connection&& other) noexcept;
  ~scoped_connection();

  scoped_connection(const scoped_connection&) = delete;
  scoped_connection& operator=(const scoped_connection&) = delete;

  void Disconnect();
  uint64_t id() const { return id_; }

 private:
  std::weak_ptr<detail::signal_impl_base> table_;
  uint64_t id_ = 0;
};

}  // namespace signals
