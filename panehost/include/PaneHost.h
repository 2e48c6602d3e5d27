#pragma once
// The PaneHost type library (version 1.0): the interfaces, records, constants and class ids a
// host uses to drive panehost, and their method tables for the COM runtime's marshaller.
// Include this header and link the runtime (pkg-config: panehost).

#include <tuple>

#include "platform/com/com.h"
#include "platform/com/marshal.h"
#include "platform/com/type_library.h"

constexpr GUID LIBID_PaneHost = platform::MakeGuid("42CD640D-CA50-44C6-9BEB-BEFB4DBB7B49");

struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct CefViewOptions {
  int capabilities;
};

enum {
  CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER = 1,
  CEF_VIEW_CAPABILITY_SHOW_CONTEXT_MENUS = 2,
  CEF_VIEW_CAPABILITY_SHOW_WEB_SPECIFIC_CONTEXT_MENUS = 4,
  CEF_VIEW_CAPABILITY_APP_NAVIGATION_MODE = 8,
};

struct ICefView;
struct ICefViewNativeOperationCompletedHandler;

#define PANEHOST_INTERFACE(Name, Iid) \
  struct Name : IUnknown {            \
    static constexpr IID iid = platform::MakeGuid(Iid);

#define PANEHOST_END_INTERFACE(Name) \
 protected:                          \
  ~Name() = default;                 \
  }

PANEHOST_INTERFACE(ICefViewBrowserDestroyedEventHandler, "85DAA7F6-F8A8-447E-817A-C4F694209076")
  virtual HRESULT Invoke() = 0;
PANEHOST_END_INTERFACE(ICefViewBrowserDestroyedEventHandler);

PANEHOST_INTERFACE(ICefViewNavigateCompletedHandler, "A09E0D98-2565-432B-A0A2-0AB207D28B3D")
  virtual HRESULT Invoke(HRESULT errorCode) = 0;
PANEHOST_END_INTERFACE(ICefViewNavigateCompletedHandler);

PANEHOST_INTERFACE(ICefViewCallJavascriptCompletedHandler, "BBA6D992-698D-4B67-A2EC-EC6038E62BA6")
  virtual HRESULT Invoke(HRESULT errorCode, BSTR result) = 0;
PANEHOST_END_INTERFACE(ICefViewCallJavascriptCompletedHandler);

PANEHOST_INTERFACE(ICefViewNativeOperationCompletedHandler, "FB6F141D-E71E-4C8F-9508-4808D64504FA")
  virtual HRESULT Invoke(HRESULT errorCode, BSTR result) = 0;
PANEHOST_END_INTERFACE(ICefViewNativeOperationCompletedHandler);

PANEHOST_INTERFACE(ICefViewNativeOperation, "6ED26585-10EC-43BF-81E2-272C1437A184")
  virtual HRESULT Invoke(BSTR args, ICefViewNativeOperationCompletedHandler* handler) = 0;
PANEHOST_END_INTERFACE(ICefViewNativeOperation);

// A native operation told which frame of the page calls it: any frame can call any bound operation,
// frames of other origins included. A host's operation object may implement this beside
// ICefViewNativeOperation; the server then calls InvokeFromFrame instead of Invoke. frameOrigin is
// "scheme://host" (with ":port" when not the scheme's default), "file://", or "null" for documents
// without an origin (data: URLs, about:blank).
PANEHOST_INTERFACE(ICefViewNativeOperationFromFrame, "EC56A89B-CE0D-4B78-8482-47089D41A51B")
  virtual HRESULT InvokeFromFrame(BSTR args, BSTR frameOrigin, VARIANT_BOOL isMainFrame,
                                  ICefViewNativeOperationCompletedHandler* handler) = 0;
PANEHOST_END_INTERFACE(ICefViewNativeOperationFromFrame);

PANEHOST_INTERFACE(ICefViewNavigationStartingEventHandler, "1F9B3A68-7A3D-49D4-ACE8-35CDCB2D198C")
  virtual HRESULT Invoke(BSTR url) = 0;
PANEHOST_END_INTERFACE(ICefViewNavigationStartingEventHandler);

PANEHOST_INTERFACE(ICefViewNavigationCompletedEventHandler, "F8CCEB2A-AFA5-4A87-BC64-B869C345CA16")
  virtual HRESULT Invoke(VARIANT_BOOL isSuccess) = 0;
PANEHOST_END_INTERFACE(ICefViewNavigationCompletedEventHandler);

PANEHOST_INTERFACE(ICefView, "1C847ABA-5F58-4BC5-B84A-EB2822927A84")
  virtual HRESULT SetBounds(tagRECT bounds) = 0;
  virtual HRESULT add_BrowserDestroyed(ICefViewBrowserDestroyedEventHandler* handler) = 0;
  virtual HRESULT Navigate(BSTR url, ICefViewNavigateCompletedHandler* handler) = 0;
  virtual HRESULT ResizeToFitParent() = 0;
  virtual HRESULT CallJavascript(BSTR functionName, BSTR args,
                                 ICefViewCallJavascriptCompletedHandler* handler) = 0;
  virtual HRESULT BindNativeOperation(BSTR functionName, ICefViewNativeOperation* operation) = 0;
  virtual HRESULT SetVisible(VARIANT_BOOL isVisible) = 0;
  virtual HRESULT add_NavigationStarting(ICefViewNavigationStartingEventHandler* handler) = 0;
  virtual HRESULT add_NavigationCompleted(ICefViewNavigationCompletedEventHandler* handler) = 0;
  virtual HRESULT UpdateDpi() = 0;
PANEHOST_END_INTERFACE(ICefView);

PANEHOST_INTERFACE(ICefContextCreateViewCompletedHandler, "3410ADEE-5914-485C-B744-9E71F4BBD1AE")
  virtual HRESULT Invoke(HRESULT errorCode, ICefView* pView) = 0;
PANEHOST_END_INTERFACE(ICefContextCreateViewCompletedHandler);

PANEHOST_INTERFACE(ICefContext, "C7F03D75-C3F4-4328-9667-6621F10CE31E")
  virtual HRESULT CreateView(OLE_HANDLE hWndParent, CefViewOptions viewOpts,
                             VARIANT_BOOL foregroundMode,
                             ICefContextCreateViewCompletedHandler* handler) = 0;
PANEHOST_END_INTERFACE(ICefContext);

PANEHOST_INTERFACE(ICefEnvironmentOptions, "996D66CE-7462-4DC0-B946-3B5E26E66A1F")
  virtual HRESULT get_InMemoryCache(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_InMemoryCache(VARIANT_BOOL value) = 0;
  virtual HRESULT get_CacheSubdirName(BSTR* value) = 0;
  virtual HRESULT put_CacheSubdirName(BSTR value) = 0;
PANEHOST_END_INTERFACE(ICefEnvironmentOptions);

PANEHOST_INTERFACE(ICefContextFactory, "C1BD39BF-F2CB-49AC-ABF7-DA357756EC68")
  virtual HRESULT CreateContext(ICefEnvironmentOptions* pOptions, ICefContext** pCtx) = 0;
  virtual HRESULT SetProcessDpiAwareness(int dpiAwareness) = 0;
PANEHOST_END_INTERFACE(ICefContextFactory);

#undef PANEHOST_INTERFACE
#undef PANEHOST_END_INTERFACE

// Coclasses. Clients create the first two; the server makes the others.
constexpr CLSID CLSID_CefContextFactory = platform::MakeGuid("281BD75F-FD5A-44B8-B008-9CB335A28E23");
constexpr CLSID CLSID_CefEnvironmentOptions =
    platform::MakeGuid("946332D5-6AA0-476A-A0E1-4A6815AB1E84");
constexpr CLSID CLSID_CefContext = platform::MakeGuid("0AA4CF36-10CC-46C2-B8ED-CDE35FFA70A7");
constexpr CLSID CLSID_CefView = platform::MakeGuid("D8106956-6016-4CB0-B82C-392C5A83D615");
constexpr CLSID CLSID_CefViewNativeOperationCompletedHandler =
    platform::MakeGuid("93DD1CFD-0D79-48E9-9433-BCA80BBEE696");

// ---- Method tables, in declaration order: a method's place is its number on the wire.

#define PANEHOST_METHODS(I, ...)                                                  \
  template <>                                                                     \
  struct platform::com::InterfaceInfo<I> {                                        \
    static constexpr const char* name = #I;                                       \
    static constexpr auto methods = std::tuple{__VA_ARGS__};                      \
  };

PANEHOST_METHODS(ICefViewBrowserDestroyedEventHandler, &ICefViewBrowserDestroyedEventHandler::Invoke)
PANEHOST_METHODS(ICefViewNavigateCompletedHandler, &ICefViewNavigateCompletedHandler::Invoke)
PANEHOST_METHODS(ICefViewCallJavascriptCompletedHandler,
                 &ICefViewCallJavascriptCompletedHandler::Invoke)
PANEHOST_METHODS(ICefViewNativeOperationCompletedHandler,
                 &ICefViewNativeOperationCompletedHandler::Invoke)
PANEHOST_METHODS(ICefViewNativeOperation, &ICefViewNativeOperation::Invoke)
PANEHOST_METHODS(ICefViewNativeOperationFromFrame, &ICefViewNativeOperationFromFrame::InvokeFromFrame)
PANEHOST_METHODS(ICefViewNavigationStartingEventHandler,
                 &ICefViewNavigationStartingEventHandler::Invoke)
PANEHOST_METHODS(ICefViewNavigationCompletedEventHandler,
                 &ICefViewNavigationCompletedEventHandler::Invoke)
PANEHOST_METHODS(ICefView, &ICefView::SetBounds, &ICefView::add_BrowserDestroyed,
                 &ICefView::Navigate, &ICefView::ResizeToFitParent, &ICefView::CallJavascript,
                 &ICefView::BindNativeOperation, &ICefView::SetVisible,
                 &ICefView::add_NavigationStarting, &ICefView::add_NavigationCompleted,
                 &ICefView::UpdateDpi)
PANEHOST_METHODS(ICefContextCreateViewCompletedHandler,
                 &ICefContextCreateViewCompletedHandler::Invoke)
PANEHOST_METHODS(ICefContext, &ICefContext::CreateView)
PANEHOST_METHODS(ICefEnvironmentOptions, &ICefEnvironmentOptions::get_InMemoryCache,
                 &ICefEnvironmentOptions::put_InMemoryCache,
                 &ICefEnvironmentOptions::get_CacheSubdirName,
                 &ICefEnvironmentOptions::put_CacheSubdirName)
PANEHOST_METHODS(ICefContextFactory, &ICefContextFactory::CreateContext,
                 &ICefContextFactory::SetProcessDpiAwareness)

#undef PANEHOST_METHODS

// ---- Proxies: each method hands its arguments to the marshaller.

namespace panehost::typelib {

using platform::com::InterfaceInfo;
using platform::com::Proxy;

#define PANEHOST_PROXY(I) \
  class I##Proxy final : public Proxy<I> { \
   public:                                 \
    using Proxy::Proxy;
#define PANEHOST_CALL(I, Method, Signature, ...) \
  HRESULT Method Signature override { return Call<&I::Method>(__VA_ARGS__); }

PANEHOST_PROXY(ICefViewBrowserDestroyedEventHandler)
  HRESULT Invoke() override { return Call<&ICefViewBrowserDestroyedEventHandler::Invoke>(); }
};
PANEHOST_PROXY(ICefViewNavigateCompletedHandler)
  PANEHOST_CALL(ICefViewNavigateCompletedHandler, Invoke, (HRESULT e), e)
};
PANEHOST_PROXY(ICefViewCallJavascriptCompletedHandler)
  PANEHOST_CALL(ICefViewCallJavascriptCompletedHandler, Invoke, (HRESULT e, BSTR r), e, r)
};
PANEHOST_PROXY(ICefViewNativeOperationCompletedHandler)
  PANEHOST_CALL(ICefViewNativeOperationCompletedHandler, Invoke, (HRESULT e, BSTR r), e, r)
};
PANEHOST_PROXY(ICefViewNativeOperation)
  PANEHOST_CALL(ICefViewNativeOperation, Invoke,
                (BSTR a, ICefViewNativeOperationCompletedHandler* h), a, h)
};
PANEHOST_PROXY(ICefViewNativeOperationFromFrame)
  PANEHOST_CALL(ICefViewNativeOperationFromFrame, InvokeFromFrame,
                (BSTR a, BSTR o, VARIANT_BOOL m, ICefViewNativeOperationCompletedHandler* h), a, o, m, h)
};
PANEHOST_PROXY(ICefViewNavigationStartingEventHandler)
  PANEHOST_CALL(ICefViewNavigationStartingEventHandler, Invoke, (BSTR url), url)
};
PANEHOST_PROXY(ICefViewNavigationCompletedEventHandler)
  PANEHOST_CALL(ICefViewNavigationCompletedEventHandler, Invoke, (VARIANT_BOOL s), s)
};
PANEHOST_PROXY(ICefView)
  PANEHOST_CALL(ICefView, SetBounds, (tagRECT b), b)
  PANEHOST_CALL(ICefView, add_BrowserDestroyed, (ICefViewBrowserDestroyedEventHandler* h), h)
  PANEHOST_CALL(ICefView, Navigate, (BSTR url, ICefViewNavigateCompletedHandler* h), url, h)
  HRESULT ResizeToFitParent() override { return Call<&ICefView::ResizeToFitParent>(); }
  PANEHOST_CALL(ICefView, CallJavascript,
                (BSTR f, BSTR a, ICefViewCallJavascriptCompletedHandler* h), f, a, h)
  PANEHOST_CALL(ICefView, BindNativeOperation, (BSTR f, ICefViewNativeOperation* o), f, o)
  PANEHOST_CALL(ICefView, SetVisible, (VARIANT_BOOL v), v)
  PANEHOST_CALL(ICefView, add_NavigationStarting, (ICefViewNavigationStartingEventHandler* h), h)
  PANEHOST_CALL(ICefView, add_NavigationCompleted, (ICefViewNavigationCompletedEventHandler* h),
                h)
  HRESULT UpdateDpi() override { return Call<&ICefView::UpdateDpi>(); }
};
PANEHOST_PROXY(ICefContextCreateViewCompletedHandler)
  PANEHOST_CALL(ICefContextCreateViewCompletedHandler, Invoke, (HRESULT e, ICefView* v), e, v)
};
PANEHOST_PROXY(ICefContext)
  PANEHOST_CALL(ICefContext, CreateView,
                (OLE_HANDLE p, CefViewOptions o, VARIANT_BOOL f,
                 ICefContextCreateViewCompletedHandler* h),
                p, o, f, h)
};
PANEHOST_PROXY(ICefEnvironmentOptions)
  PANEHOST_CALL(ICefEnvironmentOptions, get_InMemoryCache, (VARIANT_BOOL* v), v)
  PANEHOST_CALL(ICefEnvironmentOptions, put_InMemoryCache, (VARIANT_BOOL v), v)
  PANEHOST_CALL(ICefEnvironmentOptions, get_CacheSubdirName, (BSTR* v), v)
  PANEHOST_CALL(ICefEnvironmentOptions, put_CacheSubdirName, (BSTR v), v)
};
PANEHOST_PROXY(ICefContextFactory)
  PANEHOST_CALL(ICefContextFactory, CreateContext, (ICefEnvironmentOptions* o, ICefContext** c),
                o, c)
  PANEHOST_CALL(ICefContextFactory, SetProcessDpiAwareness, (int d), d)
};

#undef PANEHOST_PROXY
#undef PANEHOST_CALL

// The library as type library registration writes it.
inline constexpr platform::com::TypeLibraryInterface kInterfaces[] = {
    {u"ICefContextFactory", ICefContextFactory::iid},
    {u"ICefEnvironmentOptions", ICefEnvironmentOptions::iid},
    {u"ICefContext", ICefContext::iid},
    {u"ICefContextCreateViewCompletedHandler", ICefContextCreateViewCompletedHandler::iid},
    {u"ICefView", ICefView::iid},
    {u"ICefViewBrowserDestroyedEventHandler", ICefViewBrowserDestroyedEventHandler::iid},
    {u"ICefViewNavigateCompletedHandler", ICefViewNavigateCompletedHandler::iid},
    {u"ICefViewCallJavascriptCompletedHandler", ICefViewCallJavascriptCompletedHandler::iid},
    {u"ICefViewNativeOperation", ICefViewNativeOperation::iid},
    {u"ICefViewNativeOperationCompletedHandler", ICefViewNativeOperationCompletedHandler::iid},
    {u"ICefViewNativeOperationFromFrame", ICefViewNativeOperationFromFrame::iid},
    {u"ICefViewNavigationStartingEventHandler", ICefViewNavigationStartingEventHandler::iid},
    {u"ICefViewNavigationCompletedEventHandler", ICefViewNavigationCompletedEventHandler::iid},
};
inline constexpr platform::com::TypeLibrary kTypeLibrary{u"PaneHost", LIBID_PaneHost, 1, 0,
                                                         kInterfaces};

}  // namespace panehost::typelib

// Registers every interface with the marshaller when a program including this header starts.
inline const bool kPaneHostInterfacesMarshalled =
    platform::com::RegisterInterface<ICefViewBrowserDestroyedEventHandler, panehost::typelib::ICefViewBrowserDestroyedEventHandlerProxy>() &&
    platform::com::RegisterInterface<ICefViewNavigateCompletedHandler, panehost::typelib::ICefViewNavigateCompletedHandlerProxy>() &&
    platform::com::RegisterInterface<ICefViewCallJavascriptCompletedHandler, panehost::typelib::ICefViewCallJavascriptCompletedHandlerProxy>() &&
    platform::com::RegisterInterface<ICefViewNativeOperationCompletedHandler, panehost::typelib::ICefViewNativeOperationCompletedHandlerProxy>() &&
    platform::com::RegisterInterface<ICefViewNativeOperation, panehost::typelib::ICefViewNativeOperationProxy>() &&
    platform::com::RegisterInterface<ICefViewNativeOperationFromFrame, panehost::typelib::ICefViewNativeOperationFromFrameProxy>() &&
    platform::com::RegisterInterface<ICefViewNavigationStartingEventHandler, panehost::typelib::ICefViewNavigationStartingEventHandlerProxy>() &&
    platform::com::RegisterInterface<ICefViewNavigationCompletedEventHandler, panehost::typelib::ICefViewNavigationCompletedEventHandlerProxy>() &&
    platform::com::RegisterInterface<ICefView, panehost::typelib::ICefViewProxy>() &&
    platform::com::RegisterInterface<ICefContextCreateViewCompletedHandler, panehost::typelib::ICefContextCreateViewCompletedHandlerProxy>() &&
    platform::com::RegisterInterface<ICefContext, panehost::typelib::ICefContextProxy>() &&
    platform::com::RegisterInterface<ICefEnvironmentOptions, panehost::typelib::ICefEnvironmentOptionsProxy>() &&
    platform::com::RegisterInterface<ICefContextFactory, panehost::typelib::ICefContextFactoryProxy>();
