#pragma once
// Pieces of exception text shared by the description and the first-chance trace.

#include <string>
#include <typeinfo>

class _com_error;

namespace brimlowutils::detail {

// The demangled name of `type`, or its raw name when demangling fails.
std::string ReadableTypeName(const std::type_info& type);

// [description ", "] "HRESULT=0x<lower-case hex> (<message>)"
std::string ComErrorText(const _com_error& error);

}  // namespace brimlowutils::detail
