/*
 * Runs small throwing bodies through GuardedCall and checks both halves of what a COM caller sees:
 * the HRESULT returned and the error object left on the thread.
 */
#include "panehost/api/error_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/bstr.h"
#include "platform/com/atl_exception.h"
#include "platform/com/com_error.h"
#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"

namespace {

constexpr IID kInterface = platform::MakeGuid("5A0C1E2B-7D34-4F61-9B8A-0C1D2E3F4A5B");

// Each exception a method body lets escape becomes its row's HRESULT and error information.
TEST(ErrorGuardTest, EscapingExceptionsBecomeTheirRows) {
  const struct {
    const char* name;
    HRESULT (*body)();
    // A thrown S_OK is expected back as DISP_E_EXCEPTION, so a body that threw cannot look like a
    // success.
    HRESULT hr;
    std::u16string description;
  } cases[] = {
      {"_com_error", []() -> HRESULT { throw _com_error(E_ACCESSDENIED); }, E_ACCESSDENIED,
       _com_error(E_ACCESSDENIED).ErrorMessage()},
      {"_com_error of S_OK", []() -> HRESULT { throw _com_error(S_OK); },
       DISP_E_EXCEPTION, _com_error(S_OK).ErrorMessage()},
      {"invalid_argument", []() -> HRESULT { throw std::invalid_argument("bad \xE9"); },
       E_INVALIDARG, u"bad \u00e9"},
      {"out_of_range", []() -> HRESULT { throw std::out_of_range("far"); }, E_BOUNDS,
       u"far"},
      {"bad_alloc", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY,
       u"std::bad_alloc"},
      {"runtime_error", []() -> HRESULT { throw std::runtime_error("boom"); }, E_FAIL,
       u"boom"},
      {"CAtlException: the catch-all row, on purpose",
       []() -> HRESULT { throw ATL::CAtlException(E_INVALIDARG); }, E_FAIL, u"Unknown error"},
      {"int", []() -> HRESULT { throw 7; }, E_FAIL, u"Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.hr, panehost::GuardedCall(kInterface, c.body));
    platform::com::ComPtr<IErrorInfo> info;
    // GetErrorInfo takes the object off the thread. No row can therefore pass on the error of the
    // row before it, and the check after the loop starts with none.
    ASSERT_EQ(S_OK, GetErrorInfo(0, info.Put()));
    BSTR text = nullptr;
    ASSERT_EQ(S_OK, info->GetDescription(&text));
    // The string belongs to the caller of GetDescription; the owner frees it at the end of the
    // row, also when a later ASSERT returns early.
    const platform::UniqueBstr owner(text);
    EXPECT_EQ(c.description, std::u16string(platform::BstrView(text)));
    GUID guid{};
    ASSERT_EQ(S_OK, info->GetGUID(&guid));
    EXPECT_EQ(kInterface, guid);
  }

  // A body that returns leaves no error information.
  EXPECT_EQ(S_FALSE, panehost::GuardedCall(kInterface, [] { return S_FALSE; }));
  // S_FALSE from GetErrorInfo means that the thread has no error object.
  platform::com::ComPtr<IErrorInfo> none;
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, none.Put()));
}

}  // namespace
