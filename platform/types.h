/*
 * Supplies Windows scalar types, status codes and result helpers to code built without the Windows
 * headers. HRESULT is signed and marks failure with its top bit, which SUCCEEDED, FAILED and
 * HRESULT_FROM_WIN32 rest on; Win32 error codes are unsigned, with zero as success. Fixed-width
 * types keep LONG and DWORD at 32 bits where the platform's long has 64.
 */
#pragma once
// The Windows scalar types and status codes the system's code is written against.

#include <cstdint>

using HRESULT = std::int32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using VARIANT_BOOL = std::int16_t;
using OLE_HANDLE = std::uint32_t;

// GLib and curses define these as macros with the same values; theirs then serve.
#ifndef TRUE
constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
constexpr BOOL FALSE = 0;
#endif
// True is -1 here, all bits set, so it does not compare equal to TRUE.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// A rectangle in pixels; right and bottom lie just outside it.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;

  friend bool operator==(const RECT&, const RECT&) = default;
};

// The failure codes exceed INT32_MAX as literals; the cast keeps their bits and makes them
// negative.
constexpr HRESULT MakeHResult(std::uint32_t value) { return static_cast<HRESULT>(value); }

constexpr HRESULT S_OK = 0;
// Also a success code: SUCCEEDED(S_FALSE) holds, so callers that need the difference must compare
// with S_OK.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
constexpr HRESULT E_HANDLE = MakeHResult(0x80070006);
// Wraps ERROR_OUTOFMEMORY (14); ERROR_NOT_ENOUGH_MEMORY (8) converts to 0x80070008, a different
// code.
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
constexpr HRESULT E_BOUNDS = MakeHResult(0x8000000B);
constexpr HRESULT E_PENDING = MakeHResult(0x8000000A);
constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHResult(0x80080005);
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106);
constexpr HRESULT RPC_E_DISCONNECTED = MakeHResult(0x80010108);
constexpr HRESULT RPC_E_SERVERFAULT = MakeHResult(0x80010105);
constexpr HRESULT RPC_E_WRONG_THREAD = MakeHResult(0x8001010E);

// Win32 error codes.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_CHILD_MUST_BE_VOLATILE = 1021;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Zero stays S_OK, and a value with the top bit set passes through as an HRESULT already, so
// converting twice changes nothing. Otherwise the low 16 bits go under 0x8007: 2 becomes
// 0x80070002.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return error == 0 || static_cast<HRESULT>(error) <= 0
             ? static_cast<HRESULT>(error)
             : MakeHResult((error & 0x0000FFFFu) | 0x80070000u);
}

// Undoes HRESULT_FROM_WIN32 for codes up to 0xFFFF, but ignores the facility: E_FAIL gives 0x4005
// though it wraps no Win32 error.
constexpr DWORD HRESULT_CODE(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFFu; }
