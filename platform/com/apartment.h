#pragma once
// The single-threaded apartment of a thread that called CoInitialize (runtime internal).
// Calls into its objects are posted to its message loop; a thread waiting for a reply of its own
// keeps dispatching that loop. Post and Wake may be called from any thread; WaitPumping and Serve
// only on the apartment's own thread.

#include <functional>
#include <memory>

namespace platform::com {

class Channel;

class Apartment {
 public:
  virtual ~Apartment() = default;

  // This thread's apartment, or null outside one.
  static std::shared_ptr<Apartment> Current();

  // Runs `task` on the apartment's thread from its message loop. False once the apartment ended;
  // the task is then destroyed unrun.
  virtual bool Post(std::function<void()> task) = 0;
  // Ends a WaitPumping on the apartment's thread early so it checks its condition again.
  virtual void Wake() = 0;
  // Dispatches the thread's messages until `done` is true; a WM_QUIT seen meanwhile is posted
  // again afterwards.
  virtual void WaitPumping(const std::function<bool()>& done) = 0;
  // From now on, while the thread waits for messages it also reads `channel`'s socket itself, so
  // calls and replies for it need no hand-off from the channel's reader thread. Kept until the
  // connection breaks or the apartment ends.
  virtual void Serve(const std::shared_ptr<Channel>& channel) = 0;
};

}  // namespace platform::com
