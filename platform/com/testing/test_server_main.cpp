// A local server of the test service: serves single-use class objects from its main thread's
// apartment until the last service object goes.

#include "platform/com/testing/test_service.h"
#include "platform/message_loop.h"

namespace {
DWORD mainThread = 0;
}

void OnLastTestServiceReleased() { PostThreadMessageW(mainThread, WM_QUIT, 0, 0); }

int main() {
  mainThread = GetCurrentThreadId();
  if (FAILED(CoInitialize(nullptr))) return 1;
  auto factory = platform::com::MakeComObject<platform::com::ClassFactory<TestService>>();
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(kTestServiceClsid, factory.Get(), CLSCTX_LOCAL_SERVER,
                                   REGCLS_SINGLEUSE, &cookie)))
    return 2;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  CoRevokeClassObject(cookie);
  factory.Reset();
  CoUninitialize();
  return 0;
}
