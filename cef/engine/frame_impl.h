#pragma once
// A frame of a browser's page. The page's script reports each frame's document (page_bridge.h):
// the main frame lives as long as its browser; a sub-frame keeps its identifier while the top
// document lives, across its own navigations, and keeps its browser alive. A record made for a
// sub-frame navigation the engine does not attribute belongs to no frame of the page and takes no
// commands.
//
// Any thread: every method reads state fixed at construction or kept under the frame's lock or
// the browser's (URL, name, parent), or moves itself to TID_UI (LoadURL, ExecuteJavaScript,
// SendProcessMessage). The browser's destructor clears a main frame's link to it, so a caller on
// another thread holds the browser, not only the frame.

#include <mutex>

class QString;

#include "cef/engine/cef_browser.h"

namespace cefengine {

class BrowserImpl;

class FrameImpl final : public CefFrame {
 public:
  // The top document's number for the main frame, and for a frame it does not know.
  static constexpr int kMainRoute = 0;
  static constexpr int kNoRoute = -1;

  // route: the top document's number for the frame (kMainRoute for the main frame).
  FrameImpl(BrowserImpl* browser, int route);

  bool IsValid() override;
  bool IsMain() override { return route_ == kMainRoute; }
  bool IsFocused() override { return IsMain(); }
  CefString GetName() override;
  std::int64_t GetIdentifier() override { return id_; }
  CefString GetURL() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefFrame> GetParent() override;
  void LoadURL(const CefString& url) override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
  void SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

  int route() const { return route_; }
  // The frame's document as the page reported it; a sub-frame's record is also kept at a
  // navigation. TID_UI.
  void Attach(const CefString& name, const CefString& url, CefRefPtr<FrameImpl> parent);
  // The frame's document went away or its top document did. TID_UI.
  void Detach();
  bool attached() const;

 private:
  // Hands the command to the frame's page-side script. Any thread.
  void Command(const char* kind, const QString& value);

  BrowserImpl* browser_;  // null once the browser is gone; sub-frames also hold it below
  CefRefPtr<CefBrowser> keep_;
  const std::int64_t id_;
  const int route_;
  mutable std::mutex lock_;
  CefString name_;                 // guarded by lock_
  CefString url_;                  // guarded by lock_; the main frame's is the browser's
  CefRefPtr<FrameImpl> parent_;    // guarded by lock_
  bool attached_ = true;           // guarded by lock_
  friend class BrowserImpl;
  IMPLEMENT_REFCOUNTING(FrameImpl);
};

}  // namespace cefengine
