#pragma once
// Key events of a shell's browser, offered to the web view before the page sees them.

#include "platform/message_loop.h"

namespace cefsetup::shell {

class IKeyboardEventsHandler {
 public:
  virtual ~IKeyboardEventsHandler() = default;
  // True consumes the key.
  virtual bool OnPreKeyEvent(const MSG* osEvent) = 0;
  virtual bool OnKeyEvent(const MSG* osEvent) = 0;
};

}  // namespace cefsetup::shell
