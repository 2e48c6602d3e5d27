// A browser's frame tree as the page-side script reports it, and the routing of messages and
// commands to and from each frame.
#include "cef/engine/browser_impl.h"

#include <boost/log/trivial.hpp>

#include "cef/engine/cef_helpers.h"
#include "cef/engine/page_bridge.h"
#include "cef/engine/process_message_json.h"

namespace cefengine {

void BrowserImpl::FrameAttached(int route, int parentRoute, const QString& name, const QString& url) {
  CEF_REQUIRE_UI_THREAD();
  // The main frame object is kept for the new document. The sub-frames are detached before the map
  // lets them go, because a client may still hold references to them.
  if (route == FrameImpl::kMainRoute) {  // a new top document: the old one's frames are gone
    std::lock_guard guard(framesLock_);
    for (const auto& [r, frame] : subFrames_) frame->Detach();
    subFrames_.clear();
    main_->Attach(name.toStdU16String(), {}, nullptr);
    return;
  }
  if (route < 0) return;
  // FrameOf locks framesLock_ itself and std::mutex is not recursive, so the parent has to be
  // looked up before the guard is taken.
  CefRefPtr<FrameImpl> parent = FrameOf(parentRoute);
  std::lock_guard guard(framesLock_);
  // The limit concerns new routes only: with 1000 entries a known route can still attach again,
  // while a new one is refused only if the sweep of detached frames frees no place.
  if (!subFrames_.contains(route) && subFrames_.size() >= kMaxSubFrames) {
    // A page that makes and drops frames without end: the gone ones are forgotten first.
    std::erase_if(subFrames_, [](const auto& entry) { return !entry.second->attached(); });
    if (subFrames_.size() >= kMaxSubFrames) {
      BOOST_LOG_TRIVIAL(warning) << "engine: a page has " << subFrames_.size() << " frames; a new one is not tracked";
      return;
    }
  }
  CefRefPtr<FrameImpl>& frame = subFrames_[route];
  if (!frame) frame = new FrameImpl(this, route);  // a frame keeps its id across its own navigations
  frame->Attach(name.toStdU16String(), url.toStdU16String(), parent ? parent : main_);
}

// The entry stays in subFrames_, so the same route attached again gets the same object back;
// Frames() leaves it out while it is detached.
void BrowserImpl::FrameDetached(int route) {
  CEF_REQUIRE_UI_THREAD();
  if (route == FrameImpl::kMainRoute) return;
  if (CefRefPtr<FrameImpl> frame = FrameOf(route)) frame->Detach();
}

void BrowserImpl::ReceiveFromPage(int route, const QString& json) {
  CEF_REQUIRE_UI_THREAD();
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  CefRefPtr<FrameImpl> frame = FrameOf(route);
  // FrameOf also finds detached frames, so a message that arrives after its frame went is still
  // delivered. An unknown route, a missing client or JSON that gives no message drops it silently.
  if (!frame || !client_) return;
  CefRefPtr<CefProcessMessage> message = ProcessMessageFromJson(json.toStdU16String());
  if (!message) return;
  client_->OnProcessMessageReceived(this, frame, PID_RENDERER, message);
}

void BrowserImpl::SendToFrame(int route, const QString& command) {
  CEF_REQUIRE_UI_THREAD();
  if (bridge_) emit bridge_->toFrame(route, command);
}

CefRefPtr<FrameImpl> BrowserImpl::FrameOf(int route) const {
  if (route == FrameImpl::kMainRoute) return main_;
  std::lock_guard guard(framesLock_);
  const auto it = subFrames_.find(route);
  return it == subFrames_.end() ? nullptr : it->second;
}

// The result is a copy, so callers walk it without holding framesLock_. The main frame comes
// first, attached or not, then the sub-frames by ascending route.
std::vector<CefRefPtr<FrameImpl>> BrowserImpl::Frames() const {
  std::vector<CefRefPtr<FrameImpl>> frames{main_};
  std::lock_guard guard(framesLock_);
  for (const auto& [route, frame] : subFrames_) {
    if (frame->attached()) frames.push_back(frame);
  }
  return frames;
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(std::int64_t identifier) {
  for (const auto& frame : Frames()) {
    if (frame->GetIdentifier() == identifier) return frame;
  }
  return nullptr;
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(const CefString& name) {
  if (name.empty()) return main_;
  // Names may repeat: the main frame wins, then the sub-frame with the lowest route.
  for (const auto& frame : Frames()) {
    if (frame->GetName() == name) return frame;
  }
  return nullptr;
}

std::size_t BrowserImpl::GetFrameCount() { return Frames().size(); }

void BrowserImpl::GetFrameIdentifiers(std::vector<std::int64_t>& identifiers) {
  identifiers.clear();
  for (const auto& frame : Frames()) identifiers.push_back(frame->GetIdentifier());
}

void BrowserImpl::GetFrameNames(std::vector<CefString>& names) {
  names.clear();
  for (const auto& frame : Frames()) names.push_back(frame->GetName());
}

}  // namespace cefengine
