#pragma once
// Where views get the engine's main context from.

#include "cef/libcef_client/browser/main_context.h"

namespace cefsetup::bootstrap {

class ICefContextSource {
 public:
  virtual ~ICefContextSource() = default;
  // In the browser process never null; failures throw.
  virtual cefclient::browser::IMainContext* GetMainContext() = 0;
};

}  // namespace cefsetup::bootstrap
