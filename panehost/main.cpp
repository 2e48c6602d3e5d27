// panehost: the local server that shows web pages in the host's windows.

#include <malloc.h>

#include <string>
#include <vector>

#include "panehost/module/pane_host_module.h"
#include "platform/text_conversion.h"

int main(int argc, char** argv) {
  // Page and host messages run to megabytes, copied several times on their way: buffers from 1 MB up
  // are mapped for themselves and go back to the system when freed. (Left to itself, glibc raises
  // that bound to the largest buffer freed so far, and later ones stay in the heap once freed.)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(platform::Utf8ToUtf16(argv[i]));
  panehost::PaneHostModule module;
  return module.Run(arguments);
}
