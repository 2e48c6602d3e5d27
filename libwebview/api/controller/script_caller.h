#pragma once
// Which frame's script called a native operation: a page's frames may be of other origins, and
// an operation may want to answer its own page only.

#include <string>

namespace libwebview::api::controller {

struct ScriptCaller {
  bool mainFrame = true;
  // The calling document's origin: "scheme://host" with ":port" when it is not the scheme's
  // default, "file://" for files, "null" for the documents that have none (data: URLs, about:).
  std::string origin;
};

}  // namespace libwebview::api::controller
