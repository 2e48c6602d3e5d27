// The smallest host: starts a panehost server, makes a browser context in it and reports the
// server's process. Build it against the installed SDK:
//   c++ example_host.cpp $(pkg-config --cflags --libs panehost) -o example_host
#include <cstdio>

#include "PaneHost.h"
#include "platform/com/com_ptr.h"

int main() {
  if (FAILED(CoInitialize(nullptr))) return 1;
  HRESULT hr;
  {
    platform::com::ComPtr<ICefContextFactory> factory;
    platform::com::ComPtr<ICefContext> context;
    hr = CoCreateInstance(CLSID_CefContextFactory, nullptr, CLSCTX_LOCAL_SERVER, ICefContextFactory::iid,
                          factory.PutVoid());
    if (SUCCEEDED(hr)) hr = factory->CreateContext(nullptr, context.Put());  // null options: in-memory cache
    if (SUCCEEDED(hr)) std::printf("server %d\n", static_cast<int>(platform::com::GetServerProcessId(context.Get())));
  }
  CoUninitialize();
  if (FAILED(hr)) std::fprintf(stderr, "panehost failed: 0x%08X\n", static_cast<unsigned>(hr));
  return FAILED(hr) ? 1 : 0;
}
