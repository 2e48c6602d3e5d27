#pragma once
// A browser's frame: the main frame lives as long as its browser; a sub-frame record is made for a
// navigation and keeps its browser alive. Any thread: every method reads state fixed at
// construction or kept thread-safe by the browser (validity, URL), or moves itself to TID_UI
// (LoadURL, ExecuteJavaScript, SendProcessMessage). The browser's destructor clears a main
// frame's link to it, so a caller on another thread holds the browser, not only the frame.

#include "cef/engine/cef_browser.h"

namespace cefengine {

class BrowserImpl;

class FrameImpl final : public CefFrame {
 public:
  FrameImpl(BrowserImpl* browser, bool main, CefString url) : browser_(browser), main_(main), url_(std::move(url)) {}
  bool IsValid() override;
  bool IsMain() override { return main_; }
  bool IsFocused() override { return main_; }
  CefString GetName() override { return {}; }
  std::int64_t GetIdentifier() override { return main_ ? 1 : 0; }
  CefString GetURL() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefFrame> GetParent() override;
  void LoadURL(const CefString& url) override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
  void SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

 private:
  BrowserImpl* browser_;  // null once the browser is gone; sub-frame records also hold it below
  CefRefPtr<CefBrowser> keep_;
  bool main_;
  CefString url_;
  friend class BrowserImpl;
  IMPLEMENT_REFCOUNTING(FrameImpl);
};

}  // namespace cefengine
