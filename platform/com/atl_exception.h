#pragma once
// ATL's exception: a failed HRESULT and nothing else.

#include "platform/types.h"

namespace ATL {

class CAtlException {
 public:
  explicit CAtlException(HRESULT hr = E_FAIL) noexcept : m_hr(hr) {}
  operator HRESULT() const noexcept { return m_hr; }

  HRESULT m_hr;
};

}  // namespace ATL
