#pragma once
// regtool: reads and writes the registry store from the shell, with the arguments of Windows'
// `reg` tool.
//
//   regtool query  KEY [/v NAME | /ve] [/s]
//   regtool add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   regtool delete KEY [/v NAME | /ve | /va] [/f]
//   regtool export KEY FILE [/y]
//   regtool import FILE
//
// KEY starts with HKCU, HKLM, HKCR or their full names. Without /f (or /y) a change that would
// overwrite or delete something asks on `in` first. Exit status: 0 done, 1 failed or declined.

#include <iosfwd>
#include <string>
#include <vector>

namespace regtool {

// `args` are the arguments after the program name, in UTF-8.
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace regtool
