#pragma once
// ShellExecuteW with the "open" verb: the file goes to `xdg-open` as one argument, never through a
// shell. Like the Windows call it does not wait for the program that opens the file: it waits at
// most a few seconds for xdg-open's verdict, and a program still running then counts as started.
// Safe from any thread.

#include <cstdint>

// Results above 32 mean success, as on Windows.
constexpr std::intptr_t SE_ERR_FNF = 2;
constexpr std::intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr std::intptr_t SE_ERR_OOM = 8;
constexpr std::intptr_t SE_ERR_NOASSOC = 31;
constexpr int SW_SHOWNORMAL = 1;

// `operation` null or u"open"; any other verb, and any parameters or directory, are not supported
// (SE_ERR_NOASSOC). `window` and `showCommand` are accepted for the call's shape.
std::intptr_t ShellExecuteW(std::uintptr_t window, const char16_t* operation, const char16_t* file,
                            const char16_t* parameters, const char16_t* directory, int showCommand);
