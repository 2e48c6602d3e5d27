/*
 * Checks the text that _com_error gives for an HRESULT, and that its copies share one IErrorInfo
 * by counting references.
 */
#include "platform/com/com_error.h"

#include <gtest/gtest.h>

namespace {

TEST(ComErrorTest, MessageFallsBackForCodesWithoutSystemText) {
  struct Case {
    HRESULT hr;
    std::u16string message;
  };
  // The IDispatch number is the distance from 0x80040200: 0x8004FFFF gives 0xFDFF, which is 65023.
  // The base itself and 0x80050000, just past that range, get the unknown text.
  const Case cases[] = {
      {E_FAIL, u"Failure not specified"},
      {E_INVALIDARG, u"A parameter is wrong."},  // only the line end goes
      {MakeHResult(0x80040200), u"Unknown error 0x80040200"},
      {MakeHResult(0x80040201), u"IDispatch error #1"},
      {MakeHResult(0x8004FFFF), u"IDispatch error #65023"},
      {MakeHResult(0x80050000), u"Unknown error 0x80050000"},
      {MakeHResult(0x8000ABCD), u"Unknown error 0x8000ABCD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hr);
    EXPECT_EQ(c.message, _com_error(c.hr).ErrorMessage());
  }
}

TEST(ComErrorTest, CopiesShareTheErrorObject) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(S_OK, CreateErrorInfo(&create));
  create->SetDescription(u"described");
  IErrorInfo* info = nullptr;
  ASSERT_EQ(S_OK, create->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(&info)));
  create->Release();

  // The test keeps its own reference besides the one it gives away, so the final Release can
  // report the count.
  info->AddRef();
  std::optional<_com_error> error(std::in_place, E_FAIL, info);  // takes the added reference
  {
    _com_error copy = *error;
    _com_error assigned(E_ABORT);
    assigned = copy;
    EXPECT_EQ(E_FAIL, assigned.Error());
    EXPECT_EQ(u"described", assigned.Description());
    // ErrorInfo() hands out a reference of its own, which the caller must release.
    IErrorInfo* got = copy.ErrorInfo();
    EXPECT_EQ(info, got);
    got->Release();
  }
  EXPECT_EQ(u"", _com_error(E_FAIL).Description());
  EXPECT_EQ(nullptr, _com_error(E_FAIL).ErrorInfo());
  error.reset();
  EXPECT_EQ(0u, info->Release()) << "every copy released its reference";
}

}  // namespace
