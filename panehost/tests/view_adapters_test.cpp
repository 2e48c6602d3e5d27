// The adapters between the web view and the host's handlers, without an engine: the options a
// view's capabilities ask for, the codes handlers receive for errors, and the completion object of
// a native operation.

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <new>
#include <optional>
#include <stdexcept>

#include "brimlowutils/concurrency/dispatcher.h"
#include "panehost/api/cef_context.h"
#include "panehost/api/exception_callback.h"
#include "panehost/api/native_operation_completed_handler.h"
#include "platform/com/atl_exception.h"
#include "platform/com/com_error.h"

namespace {

using libwebview::api::view::ContextMenuMode;

// Web-specific menus count only on top of CEF_VIEW_CAPABILITY_SHOW_CONTEXT_MENUS: that flag alone
// gives EditMenusOnly, both give AllMenus, the web-specific one alone still gives NoMenus. The
// case -1 has every bit set, so bits without a named flag are covered too.
TEST(ViewAdaptersTest, CapabilitiesGiveWebViewOptions) {
  const struct {
    int capabilities;
    ContextMenuMode menus;
    // The inverse of the app navigation flag: true for 0, false once
    // CEF_VIEW_CAPABILITY_APP_NAVIGATION_MODE is set.
    bool plainNavigation;
    bool binder;
  } cases[] = {
      {0, ContextMenuMode::NoMenus, true, false},
      {CEF_VIEW_CAPABILITY_SHOW_CONTEXT_MENUS, ContextMenuMode::EditMenusOnly, true, false},
      {CEF_VIEW_CAPABILITY_SHOW_CONTEXT_MENUS | CEF_VIEW_CAPABILITY_SHOW_WEB_SPECIFIC_CONTEXT_MENUS,
       ContextMenuMode::AllMenus, true, false},
      {CEF_VIEW_CAPABILITY_SHOW_WEB_SPECIFIC_CONTEXT_MENUS, ContextMenuMode::NoMenus, true, false},
      {CEF_VIEW_CAPABILITY_APP_NAVIGATION_MODE | CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER, ContextMenuMode::NoMenus, false,
       true},
      {-1, ContextMenuMode::AllMenus, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities);
    const auto options = panehost::WebViewOptionsFromCapabilities(c.capabilities);
    EXPECT_EQ(c.menus, options.contextMenuMode);
    EXPECT_EQ(c.plainNavigation, options.plainNavigation);
    EXPECT_EQ(c.binder, options.enableJsBinder);
  }
}

// An error must never reach a handler as success, so a _com_error holding S_OK becomes
// DISP_E_EXCEPTION and an empty pointer E_UNEXPECTED. A failure code inside a _com_error passes
// through; the same E_ACCESSDENIED inside a CAtlException is lost and becomes E_FAIL.
TEST(ViewAdaptersTest, ErrorsBecomeTheCodesHandlersReceive) {
  const struct {
    const char* name;
    std::exception_ptr error;
    HRESULT code;
  } cases[] = {
      {"nothing stored", nullptr, E_UNEXPECTED},
      {"_com_error", std::make_exception_ptr(_com_error(E_ACCESSDENIED)), E_ACCESSDENIED},
      {"_com_error of S_OK is no success", std::make_exception_ptr(_com_error(S_OK)), DISP_E_EXCEPTION},
      {"invalid_argument", std::make_exception_ptr(std::invalid_argument("x")), E_INVALIDARG},
      {"out_of_range", std::make_exception_ptr(std::out_of_range("x")), E_BOUNDS},
      {"bad_alloc", std::make_exception_ptr(std::bad_alloc()), E_OUTOFMEMORY},
      {"runtime_error", std::make_exception_ptr(std::runtime_error("x")), E_FAIL},
      {"ATL exception keeps no code", std::make_exception_ptr(ATL::CAtlException(E_ACCESSDENIED)), E_FAIL},
      {"not an exception class", std::make_exception_ptr(42), E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, panehost::ErrorCodeOf(c.error));
  }
}

// The promise a completion object settles, watched on a dispatcher that runs at once.
struct Settled {
  // Unset means not fulfilled, which differs from the empty string that a success with a null
  // result gives.
  std::optional<std::u16string> value;
  std::exception_ptr error;
};

std::pair<platform::com::ComPtr<panehost::CefViewNativeOperationCompletedHandler>, std::shared_ptr<Settled>>
MakeCompletion() {
  // With the immediate dispatcher the callbacks run before Invoke returns, so the tests can check
  // right after it without pumping messages.
  auto promise = std::make_shared<panehost::CefViewNativeOperationCompletedHandler::ResultPromise>(
      brimlowutils::concurrency::GetImmediateDispatcher());
  auto settled = std::make_shared<Settled>();
  // Both callbacks share ownership of the record, not of the promise, so it outlives this function
  // and makes no reference cycle.
  promise->Then([settled](std::u16string value) { settled->value = std::move(value); });
  promise->Catch([settled](const std::exception_ptr& error) { settled->error = error; });
  return {platform::com::MakeComObject<panehost::CefViewNativeOperationCompletedHandler>(promise), settled};
}

TEST(ViewAdaptersTest, NativeOperationCompletionSettlesItsPromise) {
  // Owns the text for the whole test; the table below holds only raw pointers into it.
  const auto text = platform::MakeBstr(u"[1,\"two\"]");
  const struct {
    const char* name;
    // Success goes by the sign, not by equality with S_OK: S_FALSE is 1 and fulfils the promise,
    // while E_ACCESSDENIED is negative and rejects it, its text ignored.
    HRESULT code;
    BSTR result;
    std::optional<std::u16string> value;
  } cases[] = {
      {"success with text", S_OK, text.get(), u"[1,\"two\"]"},
      {"success with null", S_OK, nullptr, u""},
      {"other success code", S_FALSE, text.get(), u"[1,\"two\"]"},
      {"failure", E_ACCESSDENIED, text.get(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [completion, settled] = MakeCompletion();
    // S_OK here says that the report was taken, even when the reported code is a failure.
    EXPECT_EQ(S_OK, completion->Invoke(c.code, c.result));
    EXPECT_EQ(c.value, settled->value);
    if (c.value) continue;
    // Stops the test on a null pointer, since rethrowing one is undefined behaviour.
    ASSERT_TRUE(settled->error);
    try {
      std::rethrow_exception(settled->error);
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(c.code, static_cast<HRESULT>(e.code().value()));
      EXPECT_NE(std::string(e.what()).find("CefView: native call failed"), std::string::npos) << e.what();
    }
  }
  // Released uncalled: the promise stays pending.
  auto [completion, settled] = MakeCompletion();
  // Gives up the completion without an Invoke; a rejection made on release would already show in
  // the next check.
  completion.Reset();
  EXPECT_FALSE(settled->value || settled->error);
}

}  // namespace
