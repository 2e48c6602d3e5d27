// The calling thread's COM error object and the standard error object behind CreateErrorInfo.

#include <new>
#include <string>
#include <utility>

#include "platform/com/object.h"

namespace {

// Free-threaded: its fields are set by the thread that made it, before it is handed on.
class ErrorInfo : public IErrorInfo, public ICreateErrorInfo {
 public:
  using Interfaces = platform::com::Implements<IErrorInfo, ICreateErrorInfo>;

  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_POINTER;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return Copy(source_, source); }
  HRESULT GetDescription(BSTR* description) override { return Copy(description_, description); }
  HRESULT GetHelpFile(BSTR* helpFile) override { return Copy(helpFile_, helpFile); }
  HRESULT GetHelpContext(DWORD* helpContext) override {
    if (!helpContext) return E_POINTER;
    *helpContext = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(const OLECHAR* source) override { return Assign(source, source_); }
  HRESULT SetDescription(const OLECHAR* description) override {
    return Assign(description, description_);
  }
  HRESULT SetHelpFile(const OLECHAR* helpFile) override { return Assign(helpFile, helpFile_); }
  HRESULT SetHelpContext(DWORD helpContext) override {
    helpContext_ = helpContext;
    return S_OK;
  }

 protected:
  ~ErrorInfo() = default;

 private:
  // Hands out a fresh BSTR that the caller must free. A null from MakeBstr is reported as
  // E_OUTOFMEMORY and left in *to.
  static HRESULT Copy(const std::u16string& from, BSTR* to) {
    if (!to) return E_POINTER;
    *to = platform::MakeBstr(from).release();
    return *to ? S_OK : E_OUTOFMEMORY;
  }
  // The function try block turns a failed allocation into a result code, and the field keeps its
  // earlier text. A null pointer is swapped for a literal because assigning null to a
  // std::u16string is undefined.
  static HRESULT Assign(const OLECHAR* from, std::u16string& to) noexcept try {
    to = from ? from : u"";
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }

  GUID guid_;
  std::u16string source_;
  std::u16string description_;
  std::u16string helpFile_;
  DWORD helpContext_ = 0;
};

// Holds one reference; the thread's exit releases it.
struct ThreadErrorInfo {
  IErrorInfo* info = nullptr;
  ~ThreadErrorInfo() {
    if (info) info->Release();
  }
};
thread_local ThreadErrorInfo t_errorInfo;

}  // namespace

// The new object is referenced before the old one is released, so setting the object already held
// can't destroy it: a count of 1 goes to 2 and back to 1. Null just clears the slot.
HRESULT SetErrorInfo(ULONG /*reserved*/, IErrorInfo* info) {
  if (info) info->AddRef();
  IErrorInfo* old = std::exchange(t_errorInfo.info, info);
  // Released only after the slot holds the new value, since a last Release may run code that uses
  // the slot again.
  if (old) old->Release();
  return S_OK;
}

// Moves the slot's reference to the caller, hence no AddRef. The slot is then empty, so a second
// call in a row gives null and S_FALSE.
HRESULT GetErrorInfo(ULONG /*reserved*/, IErrorInfo** info) {
  if (!info) return E_POINTER;
  *info = std::exchange(t_errorInfo.info, nullptr);
  return *info ? S_OK : S_FALSE;
}

// Detach passes the reference to the caller, who must query the object for IErrorInfo before
// giving it to SetErrorInfo.
HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  try {
    *info = platform::com::MakeComObject<ErrorInfo>().Detach();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
