#include "cef/devtools/request_interceptor.h"

#include <chrono>
#include <stdexcept>

#include <boost/log/trivial.hpp>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

namespace cef::devtools {
namespace {

using namespace std::chrono_literals;
using Json = RequestInterceptor::Json;

std::string WithoutFragment(const std::string& url) {
  return url.substr(0, url.find('#'));
}

// The body's bytes from its base64 pieces.
std::string PostData(const Json& request) {
  std::string bytes;
  for (const Json& entry : request.value("postDataEntries", Json::array())) {
    const std::string piece = entry.value("bytes", "");
    CryptoPP::StringSource(piece, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(bytes)));
  }
  return bytes;
}

// Host and port of an origin as Chromium writes a challenger's: scheme://host[:port], the host of
// an IPv6 address in brackets.
void ParseOrigin(const std::string& origin, RequestInterceptor::AuthChallenge& challenge) {
  const std::size_t schemeEnd = origin.find("://");
  const std::string scheme = schemeEnd == std::string::npos ? "" : origin.substr(0, schemeEnd);
  const std::string rest = schemeEnd == std::string::npos ? origin : origin.substr(schemeEnd + 3);
  const std::size_t colon = rest.rfind(':');
  if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
    challenge.host = rest.substr(0, colon);
    challenge.port = std::stoi(rest.substr(colon + 1));
  } else {
    challenge.host = rest;
    challenge.port = scheme == "https" ? 443 : 80;
  }
  if (challenge.host.size() > 1 && challenge.host.front() == '[') {
    challenge.host = challenge.host.substr(1, challenge.host.size() - 2);
  }
}

}  // namespace

RequestInterceptor::RequestInterceptor(DevToolsConnection& connection, std::string sessionId, Decider decider,
                                       ChallengeHandler challengeHandler)
    : connection_(connection),
      sessionId_(std::move(sessionId)),
      decider_(std::move(decider)),
      challengeHandler_(std::move(challengeHandler)) {
  readerThread_.DetachFromThread();
  // Page events carry the reasons. The main frame keeps its id across navigations; the root of an
  // out-of-process frame's session has a parent.
  connection_.Call("Page.enable", Json::object(), sessionId_);
  const Json root = connection_.Call("Page.getFrameTree", Json::object(), sessionId_).at("frameTree").at("frame");
  if (!root.contains("parentId")) mainFrameId_ = root.at("id");
  // Network events alone tell whether a user's gesture started a navigation.
  connection_.Call("Network.enable", Json::object(), sessionId_);
  connection_.Call("Fetch.enable",
       {{"patterns", Json::array({{{"resourceType", "Document"}, {"requestStage", "Request"}}})},
        {"handleAuthRequests", true}},
       sessionId_);
}

RequestInterceptor::~RequestInterceptor() {
  DCHECK_CALLED_ON_VALID_THREAD(ownerThread_);
  try {
    connection_.Call("Fetch.disable", Json::object(), sessionId_);
  } catch (const std::exception& e) {
    // The page or the browser is gone, and its requests with it.
    BOOST_LOG_TRIVIAL(info) << "Requests: the page's requests were not let go: " << e.what();
  }
  Reap(true);
}

void RequestInterceptor::HandleEvent(const std::string& method, const Json& params, const std::string& sessionId) {
  DCHECK_CALLED_ON_VALID_THREAD(readerThread_);
  if (sessionId != sessionId_) return;
  if (method == "Fetch.requestPaused") {
    OnRequestPaused(params);
  } else if (method == "Fetch.authRequired") {
    OnAuthRequired(params);
  } else if (method == "Network.requestWillBeSent") {
    // It comes before the request is paused, which takes it.
    if (params.value("type", "") != "Document") return;
    std::lock_guard guard(mutex_);
    userGestures_[params.at("requestId")] = params.value("hasUserGesture", false);
  } else if (method == "Network.loadingFailed") {
    // Refused before it was paused (blocked, say): no pause will take it.
    std::lock_guard guard(mutex_);
    userGestures_.erase(params.at("requestId").get<std::string>());
  } else if (method == "Page.frameRequestedNavigation") {
    // Other dispositions open another page, whose requests are not this one's.
    if (params.value("disposition", "") != "currentTab") return;
    std::lock_guard guard(mutex_);
    frames_[params.at("frameId")] = {WithoutFragment(params.at("url")), params.at("reason"), {}};
  } else if (method == "Page.frameDetached") {
    // A swap moves the frame to another process; it stays the same frame.
    if (params.value("reason", "") == "swap") return;
    std::lock_guard guard(mutex_);
    frames_.erase(params.at("frameId").get<std::string>());
  }
}

void RequestInterceptor::OnRequestPaused(const Json& params) {
  const Json& request = params.at("request");
  Navigation navigation{
      .requestId = params.at("requestId"),
      .url = request.at("url"),
      .method = request.at("method"),
      .hasPostData = request.value("hasPostData", false),
      .postData = PostData(request),
      .frameId = params.at("frameId"),
      .isMainFrame = false,
      .isRedirect = params.contains("redirectedRequestId"),
      .userGesture = false,
      .reason = {},
  };
  navigation.isMainFrame = navigation.frameId == mainFrameId_;
  {
    std::lock_guard guard(mutex_);
    FrameNavigation& frame = frames_[navigation.frameId];
    const bool asked = navigation.isRedirect ? frame.requestId == params.at("redirectedRequestId")
                                             : frame.requestId.empty() && frame.url == navigation.url;
    if (asked) {
      navigation.reason = frame.reason;
    } else {
      frame = {navigation.url, {}, {}};
    }
    frame.requestId = navigation.requestId;
    if (const auto gesture = userGestures_.find(params.value("networkId", "")); gesture != userGestures_.end()) {
      navigation.userGesture = gesture->second;
      userGestures_.erase(gesture);
    }
    heldRequests_.insert(navigation.requestId);
  }
  decider_(navigation);
}

void RequestInterceptor::OnAuthRequired(const Json& params) {
  const Json& challengeParams = params.at("authChallenge");
  AuthChallenge challenge{
      .requestId = params.at("requestId"),
      .url = params.at("request").at("url"),
      .isProxy = challengeParams.value("source", "") == "Proxy",
      .host = {},
      .port = 0,
      .scheme = challengeParams.value("scheme", ""),
      .realm = challengeParams.value("realm", ""),
  };
  ParseOrigin(challengeParams.at("origin"), challenge);
  {
    std::lock_guard guard(mutex_);
    heldChallenges_.insert(challenge.requestId);
  }
  challengeHandler_(challenge);
}

bool RequestInterceptor::Allow(const std::string& requestId) {
  return Answer(heldRequests_, requestId, "Fetch.continueRequest", {{"requestId", requestId}});
}

bool RequestInterceptor::Cancel(const std::string& requestId) {
  // Aborted rather than another error: Chromium then shows no error page, the old page stays.
  return Answer(heldRequests_, requestId, "Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}});
}

bool RequestInterceptor::ProvideCredentials(const std::string& requestId, const std::string& username,
                                            const std::string& password) {
  return Answer(heldChallenges_, requestId, "Fetch.continueWithAuth",
                {{"requestId", requestId},
                 {"authChallengeResponse",
                  {{"response", "ProvideCredentials"}, {"username", username}, {"password", password}}}});
}

bool RequestInterceptor::CancelAuth(const std::string& requestId) {
  return Answer(heldChallenges_, requestId, "Fetch.continueWithAuth",
                {{"requestId", requestId}, {"authChallengeResponse", {{"response", "CancelAuth"}}}});
}

bool RequestInterceptor::Answer(std::set<std::string>& held, const std::string& requestId, const std::string& method,
                                Json params) {
  {
    std::lock_guard guard(mutex_);
    if (held.erase(requestId) == 0) return false;
    // Not waited for: the caller may be the reader thread, which delivers the answer.
    answers_.emplace_back(method, connection_.Send(method, params, sessionId_));
  }
  Reap(false);
  return true;
}

void RequestInterceptor::Reap(bool all) {
  std::vector<std::pair<std::string, std::future<Json>>> done;
  {
    std::lock_guard guard(mutex_);
    for (auto it = answers_.begin(); it != answers_.end();) {
      if (all || it->second.wait_for(0s) == std::future_status::ready) {
        done.push_back(std::move(*it));
        it = answers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [method, answer] : done) {
    try {
      AwaitAnswer(answer, method);
    } catch (const DevToolsError& e) {
      // The request ended meanwhile (its page closed, say): nothing is left to answer.
      BOOST_LOG_TRIVIAL(warning) << "Requests: Chromium refused " << method << ": " << e.what();
    } catch (const std::runtime_error& e) {
      BOOST_LOG_TRIVIAL(warning) << "Requests: " << e.what();
    }
  }
}

}  // namespace cef::devtools
