#pragma once
// Our script in every frame of a page, in an isolated world of its own: it runs in each new
// document before the page's first script, and calls reach us through a binding that exists in
// that world only. The page's own script sees neither the binding nor the world's globals.
//
// - Frames of the page's process take the world from the page's session. Frames of another site
//   are targets of their own: auto-attached to flat sessions held before their first document,
//   given the world and binding there, then let go. Nested ones alike.
// - A binding call is tied to the frame that made it by its execution context: the world's
//   contexts are tracked per session with the frames they belong to.
// - Script runs in the world of a given frame through the same tracked contexts.
//
// Threads: made, installed, used and destroyed on one owner thread (checked), which waits there
// for answers and so must not be the connection's reader thread. The owner passes the
// connection's events to OnEvent, on the reader thread, from construction until destruction
// begins (it stops first); calls go to the listener there, which must not wait for an answer. A
// setup thread of its own prepares the sessions of new frames.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "cef/devtools/devtools_connection.h"
#include "platform/thread_checker.h"

namespace cef::devtools {

class PageScriptWorld {
 public:
  using Json = DevToolsConnection::Json;
  // A call of the binding: the frame whose world made it and the string it passed.
  using CallListener = std::function<void(const std::string& frameId, const std::string& payload)>;

  static constexpr char kWorldName[] = "brimlow";
  // The binding's name in the world.
  static constexpr char kBindingName[] = "brimlowPost";

  // `pageSession` is a flat session attached to the page. Nothing is sent before Install, so the
  // owner can pass events on first; documents there at Install run the script at once (after
  // their own), new ones before theirs.
  PageScriptWorld(DevToolsConnection& connection, std::string pageSession, std::string script, CallListener onCall);
  ~PageScriptWorld();
  PageScriptWorld(const PageScriptWorld&) = delete;
  PageScriptWorld& operator=(const PageScriptWorld&) = delete;

  // Owner thread.

  // Sets the world up in the page's session, running the script at once in the documents there
  // are. Throws DevToolsError when Chromium refuses, std::runtime_error when it does not answer.
  void Install();

  // Runs `expression` in the world of frame `frameId` and gives its value (a promise's once
  // settled). Throws std::runtime_error when the frame has no world or the script threw.
  Json Evaluate(const std::string& frameId, const std::string& expression);

  // Reader thread: every event of the connection.
  void OnEvent(const std::string& method, const Json& params, const std::string& sessionId);

 private:
  // An execution context of the world: its session and id there.
  using Context = std::pair<std::string, int>;
  struct Frame {
    std::string frameId;
    std::uint64_t order;  // the latest of a frame's contexts is its current document's
  };

  // Sends the setup to a session and waits for all of it; throws its first refusal.
  void Prepare(const std::string& session);
  void SetUpFrames();
  void Forget(const std::string& session);  // its contexts; mutex_ held

  DevToolsConnection& connection_;
  const std::string pageSession_;
  const std::string script_;
  const CallListener onCall_;
  platform::ThreadChecker threadChecker_;

  std::mutex mutex_;
  std::condition_variable queued_;
  std::set<std::string> sessions_;           // the page's and its frames' sessions; guarded by mutex_
  std::map<Context, Frame> contexts_;        // guarded by mutex_
  std::uint64_t nextOrder_ = 0;              // guarded by mutex_
  std::deque<std::string> waitingSessions_;  // held frames to set up; guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_

  std::thread setup_;
};

}  // namespace cef::devtools
