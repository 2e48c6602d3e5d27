// panehost: the local server that shows web pages in the host's windows.

#include <string>
#include <vector>

#include "panehost/module/pane_host_module.h"
#include "platform/text_conversion.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(platform::Utf8ToUtf16(argv[i]));
  panehost::PaneHostModule module;
  return module.Run(arguments);
}
