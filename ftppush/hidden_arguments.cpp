// The host's command line carries the password, and /proc/<pid>/cmdline shows a process's
// arguments to every user. Before the start-up code of any shared library runs (Qt's among them),
// each argument moves to the heap, where main finds it as usual, and its bytes in the argument
// area are zeroed. What stays visible: the program's path and the arguments' total length. Before
// this runs, while the loader maps the libraries (0.1 to 0.3 s), the arguments are still readable.
//
// Linked into the program itself: only an executable's .preinit_array runs before the libraries'
// constructors.

#include <cstdlib>
#include <cstring>

namespace {

void HideArguments(int argc, char** argv, char** /*environment*/) {
  for (int i = 1; i < argc; ++i) {
    char* const shown = argv[i];
    const std::size_t size = std::strlen(shown);
    // Without memory for a copy the argument is lost: the job then does not run.
    if (char* const copy = static_cast<char*>(std::malloc(size + 1))) {
      std::memcpy(copy, shown, size + 1);
      argv[i] = copy;
    }
    std::memset(shown, 0, size);
  }
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const hideArguments)(int, char**, char**) =
    HideArguments;

}  // namespace
