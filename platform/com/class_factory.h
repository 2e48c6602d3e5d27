#pragma once
// IClassFactory and the standard factory for a C++ class. A factory keeps no state of its own;
// LockServer counts against the server process (CoAddRefServerProcess).

#include <exception>
#include <new>

#include "platform/com/object.h"

struct IClassFactory : IUnknown {
  static constexpr IID iid = platform::MakeGuid("00000001-0000-0000-C000-000000000046");
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

namespace platform::com {

// Logs an exception that a COM boundary turns into an HRESULT.
void LogSwallowedException(const char* label, std::exception_ptr error) noexcept;

enum class Aggregation { kAllowed, kRefused };

// Creates ComObject<T>, or AggregatedObject<T> inside an outer object when `aggregation` allows.
template <class T, Aggregation aggregation = Aggregation::kAllowed>
class ClassFactory : public IClassFactory {
 public:
  using Interfaces = Implements<IClassFactory>;

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An aggregate hands out its non-delegating IUnknown only.
    if (outer && (aggregation == Aggregation::kRefused || riid != IUnknown::iid))
      return CLASS_E_NOAGGREGATION;
    try {
      IUnknown* created = outer ? static_cast<IUnknown*>(new AggregatedObject<T>(outer))
                                : ComObject<T>::Interfaces::Identity(new ComObject<T>());
      created->AddRef();
      const HRESULT hr = created->QueryInterface(riid, object);
      created->Release();
      return hr;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      LogSwallowedException("ClassFactory::CreateInstance", std::current_exception());
      return E_FAIL;
    }
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) CoAddRefServerProcess();
    else CoReleaseServerProcess();
    return S_OK;
  }
};

}  // namespace platform::com
