#pragma once
// A small interface pair of the runtime's own tests: one echo method per wire type, a callback
// into the caller, error info, a slow call, an empty call and a call that throws; and the local
// server that serves it.

#include <string>
#include <tuple>

#include "platform/com/com.h"
#include "platform/com/marshal.h"
#include "platform/testing/temp_registry.h"

struct TestRecord {
  LONG left;
  LONG top;
  std::int16_t flags;
  double scale;
};

struct ITestService;

struct ITestCallback : IUnknown {
  static constexpr IID iid = platform::MakeGuid("0E7C3B1A-55D2-4F0B-8A51-6C3D2E1F0A01");
  // Called by the service; `depth` > 0 asks the callback to call the service back in turn.
  virtual HRESULT Notify(int depth, ITestService* service) = 0;

 protected:
  ~ITestCallback() = default;
};

struct ITestService : IUnknown {
  static constexpr IID iid = platform::MakeGuid("0E7C3B1A-55D2-4F0B-8A51-6C3D2E1F0A02");
  virtual HRESULT EchoInt(int in, int* out) = 0;
  virtual HRESULT EchoHandle(OLE_HANDLE in, OLE_HANDLE* out) = 0;
  virtual HRESULT EchoBool(VARIANT_BOOL in, VARIANT_BOOL* out) = 0;
  virtual HRESULT EchoBstr(BSTR in, BSTR* out) = 0;
  virtual HRESULT EchoRecord(TestRecord in, TestRecord* out) = 0;
  virtual HRESULT EchoObject(ITestCallback* in, ITestCallback** out) = 0;
  // Calls callback->Notify(depth - 1, this) when depth > 0; E_POINTER for a null callback.
  virtual HRESULT CallBack(ITestCallback* callback, int depth) = 0;
  // Leaves error info with `description` and returns `hr`.
  virtual HRESULT Fail(HRESULT hr, BSTR description) = 0;
  virtual HRESULT Sleep(int milliseconds) = 0;
  // The number of this process, so a test can kill it.
  virtual HRESULT ProcessId(int* pid) = 0;
  virtual HRESULT Empty() = 0;
  // Lets a C++ exception escape, as a faulty object would.
  virtual HRESULT Throw() = 0;

 protected:
  ~ITestService() = default;
};

template <>
struct platform::com::InterfaceInfo<ITestCallback> {
  static constexpr const char* name = "ITestCallback";
  static constexpr auto methods = std::tuple{&ITestCallback::Notify};
};

template <>
struct platform::com::InterfaceInfo<ITestService> {
  static constexpr const char* name = "ITestService";
  static constexpr auto methods =
      std::tuple{&ITestService::EchoInt,    &ITestService::EchoHandle, &ITestService::EchoBool,
                 &ITestService::EchoBstr,   &ITestService::EchoRecord, &ITestService::EchoObject,
                 &ITestService::CallBack,   &ITestService::Fail,       &ITestService::Sleep,
                 &ITestService::ProcessId,  &ITestService::Empty,      &ITestService::Throw};
};

class TestCallbackProxy final : public platform::com::Proxy<ITestCallback> {
 public:
  using Proxy::Proxy;
  HRESULT Notify(int d, ITestService* s) override { return Call<&ITestCallback::Notify>(d, s); }
};

class TestServiceProxy final : public platform::com::Proxy<ITestService> {
 public:
  using Proxy::Proxy;
  HRESULT EchoInt(int i, int* o) override { return Call<&ITestService::EchoInt>(i, o); }
  HRESULT EchoHandle(OLE_HANDLE i, OLE_HANDLE* o) override {
    return Call<&ITestService::EchoHandle>(i, o);
  }
  HRESULT EchoBool(VARIANT_BOOL i, VARIANT_BOOL* o) override {
    return Call<&ITestService::EchoBool>(i, o);
  }
  HRESULT EchoBstr(BSTR i, BSTR* o) override { return Call<&ITestService::EchoBstr>(i, o); }
  HRESULT EchoRecord(TestRecord i, TestRecord* o) override {
    return Call<&ITestService::EchoRecord>(i, o);
  }
  HRESULT EchoObject(ITestCallback* i, ITestCallback** o) override {
    return Call<&ITestService::EchoObject>(i, o);
  }
  HRESULT CallBack(ITestCallback* c, int d) override { return Call<&ITestService::CallBack>(c, d); }
  HRESULT Fail(HRESULT hr, BSTR d) override { return Call<&ITestService::Fail>(hr, d); }
  HRESULT Sleep(int ms) override { return Call<&ITestService::Sleep>(ms); }
  HRESULT ProcessId(int* pid) override { return Call<&ITestService::ProcessId>(pid); }
  HRESULT Empty() override { return Call<&ITestService::Empty>(); }
  HRESULT Throw() override { return Call<&ITestService::Throw>(); }
};

inline const bool kTestInterfacesMarshalled =
    platform::com::RegisterInterface<ITestCallback, TestCallbackProxy>() &&
    platform::com::RegisterInterface<ITestService, TestServiceProxy>();

constexpr CLSID kTestServiceClsid = platform::MakeGuid("0E7C3B1A-55D2-4F0B-8A51-6C3D2E1F0AC0");

// The service itself; every instance counts against the server process while it lives.
class TestService : public ITestService {
 public:
  using Interfaces = platform::com::Implements<ITestService>;
  TestService();
  ~TestService();

  HRESULT EchoInt(int in, int* out) override;
  HRESULT EchoHandle(OLE_HANDLE in, OLE_HANDLE* out) override;
  HRESULT EchoBool(VARIANT_BOOL in, VARIANT_BOOL* out) override;
  HRESULT EchoBstr(BSTR in, BSTR* out) override;
  HRESULT EchoRecord(TestRecord in, TestRecord* out) override;
  HRESULT EchoObject(ITestCallback* in, ITestCallback** out) override;
  HRESULT CallBack(ITestCallback* callback, int depth) override;
  HRESULT Fail(HRESULT hr, BSTR description) override;
  HRESULT Sleep(int milliseconds) override;
  HRESULT ProcessId(int* pid) override;
  HRESULT Empty() override;
  HRESULT Throw() override;
};

// Called when the last TestService of the process went (the server quits its loop then).
void OnLastTestServiceReleased();

// Registers `program` (the com_test_server program) in `registry` as the user's local server of
// kTestServiceClsid. Throws std::runtime_error on failure.
void RegisterTestServer(platform::testing::TempRegistry& registry, const std::string& program);
