/*
 * Implements the test service whose instances keep their server process alive: each one counts
 * itself in for its lifetime, and the last to go calls OnLastTestServiceReleased. The echo methods
 * refuse a null output and otherwise hand the input back, with strings copied and objects given a
 * new reference, so the caller owns what it receives.
 */
#include "platform/com/testing/test_service.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/text_conversion.h"

TestService::TestService() { CoAddRefServerProcess(); }
TestService::~TestService() {
  // Zero means no server reference is left in the process, from this or another instance.
  if (CoReleaseServerProcess() == 0) OnLastTestServiceReleased();
}

HRESULT TestService::EchoInt(int in, int* out) {
  if (!out) return E_POINTER;
  *out = in;
  return S_OK;
}

HRESULT TestService::EchoHandle(OLE_HANDLE in, OLE_HANDLE* out) {
  if (!out) return E_POINTER;
  *out = in;
  return S_OK;
}

HRESULT TestService::EchoBool(VARIANT_BOOL in, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = in;
  return S_OK;
}

HRESULT TestService::EchoBstr(BSTR in, BSTR* out) {
  // Copies by stored length, so embedded null characters survive. A null input gives a null output
  // and S_OK.
  if (!out) return E_POINTER;
  *out = in ? SysAllocStringLen(in, SysStringLen(in)) : nullptr;
  return in && !*out ? E_OUTOFMEMORY : S_OK;
}

HRESULT TestService::EchoRecord(TestRecord in, TestRecord* out) {
  if (!out) return E_POINTER;
  *out = in;
  return S_OK;
}

HRESULT TestService::EchoObject(ITestCallback* in, ITestCallback** out) {
  if (!out) return E_POINTER;
  *out = in;
  if (in) in->AddRef();
  return S_OK;
}

HRESULT TestService::CallBack(ITestCallback* callback, int depth) {
  if (!callback) return E_POINTER;
  return callback->Notify(depth - 1, this);
}

HRESULT TestService::Fail(HRESULT hr, BSTR description) {
  platform::com::ComPtr<ICreateErrorInfo> create;
  CreateErrorInfo(create.Put());
  create->SetGUID(ITestService::iid);
  create->SetDescription(description);
  platform::com::ComPtr<IErrorInfo> info;
  create.As(&info);
  // Error info belongs to the calling thread, so it is set on the thread that returns hr.
  SetErrorInfo(0, info.Get());
  return hr;
}

HRESULT TestService::Sleep(int milliseconds) {
  // Blocks the thread that serves the call for the whole time.
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return S_OK;
}

HRESULT TestService::ProcessId(int* pid) {
  if (!pid) return E_POINTER;
  *pid = static_cast<int>(::getpid());
  return S_OK;
}

HRESULT TestService::Empty() { return S_OK; }

HRESULT TestService::Throw() { throw std::runtime_error("the test service throws"); }

void RegisterTestServer(platform::testing::TempRegistry& registry, const std::string& program) {
  const std::u16string key = u"Software\\Classes\\CLSID\\" +
                             platform::GuidToRegistryString(kTestServiceClsid) + u"\\LocalServer32";
  // The quotes around the program keep a path with blanks in one piece.
  registry.Set(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ,
               platform::testing::Text(u"\"" + platform::Utf8ToUtf16(program) + u"\""));
}
