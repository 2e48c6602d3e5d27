#pragma once
// A loop that runs on one thread until asked to stop.

namespace brimlowutils::concurrency {

class IEventLoop {
 public:
  virtual ~IEventLoop() = default;
  // Runs until Quit; returns the exit code. On the loop's thread.
  virtual int Run() = 0;
  // Ends Run, or makes a later Run return at once. Any thread.
  virtual void Quit() = 0;
};

}  // namespace brimlowutils::concurrency
