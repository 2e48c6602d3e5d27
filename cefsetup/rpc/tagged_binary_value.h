#pragma once
// The two script types that CEF values lack, carried as 40-byte binary values:
//
//   offset 0   int32  kind: 1 unsigned integer, 2 date
//   offset 4   int32  payload size: 4 for kind 1, 32 for kind 2
//   offset 8   32 bytes of payload: the uint32 in the first 4 bytes, or the eight int32 fields of
//              a cef_time_t (year, month, day of week, day of month, hour, minute, second,
//              millisecond), in UTC
//
// Integers are little-endian: the page script reads and writes the same bytes. A binary value of
// 40 bytes or more whose header is (1, 4) or (2, 32) is tagged; any other is plain data. Readers
// ignore payload bytes beyond the payload size. Pure functions, callable from any thread.

#include <cstdint>
#include <optional>

#include "cef/engine/cef_values.h"

namespace cefsetup::rpc {

CefRefPtr<CefBinaryValue> MakeUIntBinaryValue(std::uint32_t value);
CefRefPtr<CefBinaryValue> MakeDateBinaryValue(const CefTime& time);

bool IsTaggedBinaryValue(const CefRefPtr<CefBinaryValue>& binary);
// Nothing when the value is not tagged with that kind.
std::optional<std::uint32_t> GetUIntFromBinaryValue(const CefRefPtr<CefBinaryValue>& binary);
std::optional<CefTime> GetDateFromBinaryValue(const CefRefPtr<CefBinaryValue>& binary);

}  // namespace cefsetup::rpc
