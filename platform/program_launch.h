#pragma once
// Starting other programs the way the shell's launch calls do on Windows: the program gets its
// arguments as a list (no shell ever parses them) and runs on its own. The caller may wait a while
// for its exit status; a program still running then has taken over (a mail client showing its
// window, say) and is left to run.
// Safe from any thread.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The program of that name in a folder PATH lists, or empty when none is there.
std::filesystem::path FindInPath(const std::string& name);

// Starts `arguments[0]`, looked up in PATH when it holds no '/', with the environment of this
// process. Throws std::system_error when it cannot be started (the program is missing, say).
pid_t SpawnProgram(const std::vector<std::string>& arguments);

// The program's exit status, 128 + the signal number when a signal ended it, or nullopt when it is
// still running after `timeout`.
std::optional<int> WaitForProgram(pid_t program, std::chrono::milliseconds timeout);

// A program left to run is reaped when it ends, by a thread of its own, so it leaves no zombie.
void ReapWhenDone(pid_t program);

}  // namespace platform
