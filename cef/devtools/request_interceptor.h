#pragma once
// The navigation requests and authentication challenges of one page, held over Chromium's Fetch
// domain until the owner answers them.
//
// - Each document request (main frame or sub-frame, each hop of a server redirect) is paused and
//   told to the decider, which answers later with Allow or Cancel. A cancelled navigation leaves
//   the page as it was. The reason the page gave (Page.frameRequestedNavigation: anchorClick,
//   formSubmissionPost, ...) is tied to the request of that frame and URL, and kept along its
//   redirects; a navigation the page did not ask for (Page.navigate, say) has none.
// - A challenge (401 from the server, 407 from a proxy) is told to the challenge handler, which
//   answers later with credentials or a cancel; a cancel shows the refusal's own page.
// - Chromium does not answer Page.navigate before the decider's answer, so whoever navigates must
//   not wait for that answer on a thread the answer has to come from.
// - A sub-frame in a process of its own (a cross-site frame) is held through a session attached to
//   its target, with an interceptor of its own, from its first navigation after the one that made
//   it. The page's interceptor never sees those; when the page's script navigates such a frame, the
//   reason comes in the page's session and that frame's request has none.
// - At destruction the page's requests still held go on (Fetch.disable).
//
// Threads: made and destroyed on one thread (checked), which waits there for Chromium's answers
// and so must not be the connection's reader thread. The owner's listener passes the connection's
// events to HandleEvent, always from the reader thread (checked), and stops before destroying it;
// the decider and the challenge handler are called there and must not wait there. Answers may come
// from any thread.

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cef/devtools/devtools_connection.h"
#include "platform/thread_checker.h"

namespace cef::devtools {

class RequestInterceptor {
 public:
  using Json = DevToolsConnection::Json;

  struct Navigation {
    std::string requestId;  // to answer with
    std::string url;
    std::string method;
    bool hasPostData = false;
    std::string postData;  // its bytes as Chromium sent them along (a 3 MB form's whole)
    std::string frameId;
    bool isMainFrame = false;
    bool isRedirect = false;  // a hop of a server redirect, not the first request
    bool userGesture = false;  // started by the user's click or key, not by script alone
    std::string reason;       // as Page.frameRequestedNavigation gives it; empty when unknown
  };

  struct AuthChallenge {
    std::string requestId;  // to answer with
    std::string url;        // of the request challenged
    bool isProxy = false;
    std::string host;  // the server's, or the proxy's
    int port = 0;
    std::string scheme;  // of the authentication: basic, digest, ...
    std::string realm;
  };

  using Decider = std::function<void(const Navigation&)>;
  using ChallengeHandler = std::function<void(const AuthChallenge&)>;

  // Starts holding the requests of the page, or out-of-process frame, that `sessionId` is attached
  // to. Throws DevToolsError when Chromium refuses, std::runtime_error when it does not answer in time.
  RequestInterceptor(DevToolsConnection& connection, std::string sessionId, Decider decider,
                     ChallengeHandler challengeHandler);
  ~RequestInterceptor();
  RequestInterceptor(const RequestInterceptor&) = delete;
  RequestInterceptor& operator=(const RequestInterceptor&) = delete;

  // An event of the connection; those of other sessions are left alone.
  void HandleEvent(const std::string& method, const Json& params, const std::string& sessionId);

  // Each answers a request once: false when it is not held (answered already, or unknown).
  bool Allow(const std::string& requestId);
  bool Cancel(const std::string& requestId);
  bool ProvideCredentials(const std::string& requestId, const std::string& username, const std::string& password);
  bool CancelAuth(const std::string& requestId);

  // Empty for the session of an out-of-process frame, which holds no main frame.
  const std::string& mainFrameId() const { return mainFrameId_; }

 private:
  // The navigation a frame asked for last, and the request it became.
  struct FrameNavigation {
    std::string url;
    std::string reason;
    std::string requestId;
  };

  void OnRequestPaused(const Json& params);
  void OnAuthRequired(const Json& params);
  bool Answer(std::set<std::string>& held, const std::string& requestId, const std::string& method, Json params);
  // Logs the refusals among the answers Chromium has given; waits for all of them when `all`.
  void Reap(bool all);

  DevToolsConnection& connection_;
  const std::string sessionId_;
  const Decider decider_;
  const ChallengeHandler challengeHandler_;
  std::string mainFrameId_;

  std::mutex mutex_;
  std::map<std::string, FrameNavigation> frames_;  // by frame id; guarded by mutex_
  std::map<std::string, bool> userGestures_;        // of documents not yet paused, by network id; guarded by mutex_
  std::set<std::string> heldRequests_;              // guarded by mutex_
  std::set<std::string> heldChallenges_;            // guarded by mutex_
  std::vector<std::pair<std::string, std::future<Json>>> answers_;  // sent, by method; guarded by mutex_

  platform::ThreadChecker ownerThread_;
  platform::ThreadChecker readerThread_;
};

}  // namespace cef::devtools
