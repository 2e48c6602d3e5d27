/*
 * Runs regtool on the process's arguments and standard streams, returning its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/regtool/regtool.h"

int main(int argc, char** argv) {
  return regtool::Run(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr);
}
