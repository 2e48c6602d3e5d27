/*
 * Exercises the COM object helpers end to end: a small class with two interfaces is built
 * directly, through a class factory, inside an outer object, through a registered class object,
 * and passed through the global interface table. Counter objects raise the shared liveCounters
 * when built and lower it when destroyed, so a test can tell when the last reference has gone. The
 * exact counts hold only if no counter from an earlier test is still alive.
 */
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/global_interface_table.h"

namespace {

using platform::com::ComPtr;

struct ICounter : IUnknown {
  static constexpr IID iid = platform::MakeGuid("6F1D8E57-3B0A-4C55-9D0E-2B6A1C7E9F01");
  virtual HRESULT Next(int* value) = 0;

 protected:
  // Protected and non-virtual, so nobody can delete through an interface pointer; a holder lets go
  // with Release.
  ~ICounter() = default;
};

struct IName : IUnknown {
  static constexpr IID iid = platform::MakeGuid("6F1D8E57-3B0A-4C55-9D0E-2B6A1C7E9F02");
  virtual HRESULT Name(BSTR* name) = 0;

 protected:
  ~IName() = default;
};

int liveCounters = 0;

// Both bases derive from IUnknown separately, so one Counter contains two IUnknown subobjects at
// different addresses. QueryInterface, AddRef and Release are not implemented here, which leaves
// the class abstract: it has to be built through a wrapper such as MakeComObject.
class Counter : public ICounter, public IName {
 public:
  using Interfaces = platform::com::Implements<ICounter, IName>;
  Counter() { ++liveCounters; }
  ~Counter() { --liveCounters; }
  // The count is raised before it is stored, so the first call on a new object yields 1 and the
  // second 2; a null pointer fails before the count moves.
  HRESULT Next(int* value) override {
    if (!value) return E_POINTER;
    *value = ++n_;
    return S_OK;
  }
  // Allocates a new string on each call, which the caller has to free with SysFreeString.
  HRESULT Name(BSTR* name) override {
    *name = SysAllocString(u"counter");
    return S_OK;
  }

 private:
  int n_ = 0;
};

constexpr CLSID kCounterClsid = platform::MakeGuid("6F1D8E57-3B0A-4C55-9D0E-2B6A1C7E9FC0");
constexpr IID kUnrelated = platform::MakeGuid("6F1D8E57-3B0A-4C55-9D0E-2B6A1C7E9FFF");

TEST(ComObjectTest, QueryInterfaceKeepsOneIdentityAndRefusesTheRest) {
  ComPtr<ICounter> counter = platform::com::MakeComObject<Counter>();
  ComPtr<IName> name;
  ASSERT_EQ(S_OK, counter.As(&name));
  ComPtr<IUnknown> a, b;
  // Asking for IUnknown must give the same pointer whichever interface is asked, because COM
  // clients compare these pointers to tell whether two interfaces belong to one object.
  ASSERT_EQ(S_OK, counter.As(&a));
  ASSERT_EQ(S_OK, name.As(&b));
  EXPECT_EQ(a.Get(), b.Get());

  // Starts non-null so that the check below proves a failed query overwrites it with null.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, counter->QueryInterface(kUnrelated, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(E_POINTER, counter->QueryInterface(ICounter::iid, nullptr));
}

TEST(ComObjectTest, LastReleaseDestroys) {
  {
    ComPtr<ICounter> counter = platform::com::MakeComObject<Counter>();
    // Takes a second reference to the same object, so the count stays at 1.
    ComPtr<ICounter> copy = counter;
    EXPECT_EQ(1, liveCounters);
  }
  EXPECT_EQ(0, liveCounters);
}

// An outer object that aggregates a Counter and exposes its interfaces as its own.
class Outer final : public IUnknown {
 public:
  // Passing this as the outer object makes the Counter's interfaces forward their queries and
  // reference counts here. Creation has to ask for IUnknown, since that pointer is the inner
  // object's own, non-forwarding one, and inner_ needs it to control the inner lifetime.
  Outer() {
    auto factory = platform::com::MakeComObject<platform::com::ClassFactory<Counter>>();
    EXPECT_EQ(S_OK, factory->CreateInstance(this, IUnknown::iid, inner_.PutVoid()));
  }
  // IUnknown is answered here so that the pair shows one identity; other IIDs go to the inner
  // object. The interface it hands out counts its reference on refs_, not on the inner object.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IUnknown::iid) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return inner_->QueryInterface(riid, object);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // Kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~Outer() = default;
  // The code that calls new owns this first reference and owes one Release.
  ULONG refs_ = 1;
  ComPtr<IUnknown> inner_;
};

TEST(ClassFactoryTest, AggregatedObjectDelegatesToItsOuterObject) {
  auto* outer = new Outer;
  ComPtr<ICounter> counter;
  ASSERT_EQ(S_OK, outer->QueryInterface(ICounter::iid, counter.PutVoid()));
  ComPtr<IUnknown> identity;
  ASSERT_EQ(S_OK, counter.As(&identity));
  EXPECT_EQ(static_cast<IUnknown*>(outer), identity.Get());
  // refs_ went from 1 to 2 with counter and to 3 with identity; after both resets it is 1 again,
  // so the inner Counter lives until the Release below.
  identity.Reset();
  counter.Reset();
  EXPECT_EQ(1, liveCounters);
  outer->Release();
  EXPECT_EQ(0, liveCounters);
}

TEST(ClassFactoryTest, AggregationNeedsIUnknown) {
  auto factory = platform::com::MakeComObject<platform::com::ClassFactory<Counter>>();
  auto refusing = platform::com::MakeComObject<
      platform::com::ClassFactory<Counter, platform::com::Aggregation::kRefused>>();
  auto* outer = new Outer;
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, ICounter::iid, &out));
  EXPECT_EQ(nullptr, out);
  // This factory refuses any outer object, even with the IUnknown request that aggregation calls
  // for.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, refusing->CreateInstance(outer, IUnknown::iid, &out));
  EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, ICounter::iid, nullptr));
  outer->Release();
}

TEST(ClassObjectTest, RegisteredClassIsCreatedInProcessUntilRevoked) {
  auto factory = platform::com::MakeComObject<platform::com::ClassFactory<Counter>>();
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, CoRegisterClassObject(kCounterClsid, factory.Get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie));
  ComPtr<ICounter> counter;
  ASSERT_EQ(S_OK, CoCreateInstance(kCounterClsid, nullptr, CLSCTX_INPROC_SERVER, ICounter::iid,
                                   counter.PutVoid()));
  int value = 0;
  EXPECT_EQ(S_OK, counter->Next(&value));
  EXPECT_EQ(1, value);
  EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
  // The first revoke used the cookie up, so it no longer names a registration.
  EXPECT_EQ(E_INVALIDARG, CoRevokeClassObject(cookie));
  ComPtr<ICounter> none;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(kCounterClsid, nullptr, CLSCTX_INPROC_SERVER,
                                                  ICounter::iid, none.PutVoid()));
}

TEST(ClassObjectTest, ServerProcessCountCountsBothWays) {
  // The count belongs to the process and may already be above zero, so the checks are relative: if
  // base is 1, the four calls return 1, 2, 1 and 0.
  const ULONG base = CoAddRefServerProcess();
  EXPECT_EQ(base + 1, CoAddRefServerProcess());
  EXPECT_EQ(base, CoReleaseServerProcess());
  EXPECT_EQ(base - 1, CoReleaseServerProcess());
}

TEST(GlobalInterfaceTableTest, SameThreadGetsTheObjectBackUntilRevoked) {
  ComPtr<IGlobalInterfaceTable> table;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IGlobalInterfaceTable::iid, table.PutVoid()));
  ComPtr<ICounter> counter = platform::com::MakeComObject<Counter>();
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, table->RegisterInterfaceInGlobal(counter.Get(), ICounter::iid, &cookie));
  ComPtr<ICounter> back;
  ASSERT_EQ(S_OK, table->GetInterfaceFromGlobal(cookie, ICounter::iid, back.PutVoid()));
  EXPECT_EQ(counter.Get(), back.Get());
  EXPECT_EQ(S_OK, table->RevokeInterfaceFromGlobal(cookie));
  EXPECT_EQ(E_INVALIDARG, table->GetInterfaceFromGlobal(cookie, ICounter::iid, back.PutVoid()));
}

}  // namespace
