/*
 * Checks the error object and the per-thread slot that carries it from a failing callee to its
 * caller. An object is filled through ICreateErrorInfo and read through IErrorInfo, two interfaces
 * with one reference count. SetErrorInfo adds a reference for the slot, and GetErrorInfo empties
 * the slot and passes that reference on. The tests follow these counts, so a leaked or doubly
 * released reference shows as a wrong number.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/unknown.h"

namespace {

// A new error object with `description`, as the IErrorInfo reference its creator holds.
IErrorInfo* MakeErrorInfo(const char16_t* description) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(S_OK, CreateErrorInfo(&create));
  EXPECT_EQ(S_OK, create->SetDescription(description));
  IErrorInfo* info = nullptr;
  EXPECT_EQ(S_OK, create->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(&info)));
  create->Release();
  return info;
}

// The reference count of `object`, left as it was.
ULONG References(IUnknown* object) {
  // Release returns the count after its decrement, which is the count from before the AddRef.
  object->AddRef();
  return object->Release();
}

std::u16string Description(IErrorInfo* info) {
  BSTR text = nullptr;
  EXPECT_EQ(S_OK, info->GetDescription(&text));
  // Frees the string on return, after its text has been copied into the result.
  const platform::UniqueBstr owner(text);
  return std::u16string(platform::BstrView(text));
}

TEST(ErrorInfoTest, KeepsWhatWasSetAndCountsReferences) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(S_OK, CreateErrorInfo(&create));
  constexpr GUID kGuid = platform::MakeGuid("01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(S_OK, create->SetGUID(kGuid));
  EXPECT_EQ(S_OK, create->SetSource(u"Source"));
  EXPECT_EQ(S_OK, create->SetDescription(u"Description"));
  EXPECT_EQ(S_OK, create->SetHelpFile(nullptr));
  EXPECT_EQ(S_OK, create->SetHelpContext(42));

  IErrorInfo* info = nullptr;
  ASSERT_EQ(S_OK, create->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(&info)));
  // Starts as non-null so that the check below proves the failed query cleared it.
  void* other = &info;
  EXPECT_EQ(E_NOINTERFACE, create->QueryInterface(GUID_NULL, &other));
  EXPECT_EQ(nullptr, other);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(S_OK, info->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&unknown)));
  // `create`, `info` and `unknown` hold three references to the same object, so one more makes
  // four.
  EXPECT_EQ(4u, unknown->AddRef());
  EXPECT_EQ(3u, unknown->Release());
  EXPECT_EQ(2u, unknown->Release());

  GUID guid;
  EXPECT_EQ(S_OK, info->GetGUID(&guid));
  EXPECT_EQ(kGuid, guid);
  BSTR text = nullptr;
  EXPECT_EQ(S_OK, info->GetSource(&text));
  EXPECT_EQ(u"Source", platform::BstrView(text));
  SysFreeString(text);
  EXPECT_EQ(u"Description", Description(info));
  EXPECT_EQ(S_OK, info->GetHelpFile(&text));
  // A help file set as null comes back as an empty string, not as a null BSTR.
  EXPECT_NE(nullptr, text);
  EXPECT_EQ(0u, SysStringLen(text));
  SysFreeString(text);
  DWORD helpContext = 0;
  EXPECT_EQ(S_OK, info->GetHelpContext(&helpContext));
  EXPECT_EQ(42u, helpContext);
  EXPECT_EQ(E_POINTER, info->GetDescription(nullptr));

  create->Release();
  EXPECT_EQ(0u, info->Release());
}

TEST(ErrorInfoTest, EachThreadHasItsOwnSlotAndGetTakesIt) {
  IErrorInfo* mine = MakeErrorInfo(u"main thread");
  EXPECT_EQ(S_OK, SetErrorInfo(0, mine));

  std::thread([] {
    IErrorInfo* got = nullptr;
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, &got));
    EXPECT_EQ(nullptr, got);
    IErrorInfo* theirs = MakeErrorInfo(u"other thread");
    SetErrorInfo(0, theirs);
    theirs->Release();
  }).join();

  IErrorInfo* got = nullptr;
  ASSERT_EQ(S_OK, GetErrorInfo(0, &got));
  EXPECT_EQ(mine, got);
  EXPECT_EQ(u"main thread", Description(got));
  got->Release();
  // The first GetErrorInfo emptied the slot, so nothing is left to take.
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &got));
  EXPECT_EQ(0u, mine->Release());
}

TEST(ErrorInfoTest, SettingReplacesOrClearsAndThreadExitReleases) {
  IErrorInfo* first = MakeErrorInfo(u"first");
  IErrorInfo* second = MakeErrorInfo(u"second");
  std::thread([&] {
    SetErrorInfo(0, first);
    EXPECT_EQ(2u, References(first));
    SetErrorInfo(0, second);
    EXPECT_EQ(1u, References(first));
    EXPECT_EQ(2u, References(second));
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(1u, References(second));
    // Left in the slot on purpose, so that the thread's exit has a reference to release.
    SetErrorInfo(0, second);
  }).join();
  EXPECT_EQ(1u, References(second)) << "the thread's exit released its error object";
  EXPECT_EQ(0u, first->Release());
  EXPECT_EQ(0u, second->Release());
}

}  // namespace
