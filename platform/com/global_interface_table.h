#pragma once
// The Global Interface Table: a process-wide table that lets one thread hand an interface pointer
// to another. GetInterfaceFromGlobal gives the registering thread the object itself; another
// thread gets the object itself when it may be called from anywhere (a proxy, or an object of a
// thread outside any apartment), else a proxy whose calls run in the object's apartment.
// Reached with CoCreateInstance(CLSID_StdGlobalInterfaceTable, ..., IID of the table); one
// instance per process, usable from any thread.

#include "platform/com/unknown.h"

struct IGlobalInterfaceTable : IUnknown {
  static constexpr IID iid = platform::MakeGuid("00000146-0000-0000-C000-000000000046");
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID riid, DWORD* cookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** object) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};

constexpr CLSID CLSID_StdGlobalInterfaceTable =
    platform::MakeGuid("00000323-0000-0000-C000-000000000046");
