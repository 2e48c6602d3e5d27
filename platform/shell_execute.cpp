#include "platform/shell_execute.h"

#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>

#include "platform/program_launch.h"
#include "platform/text_conversion.h"

namespace {

// Long enough for xdg-open to find no handler or a missing file, short enough not to hold the
// caller while the opened program runs.
constexpr std::chrono::seconds kVerdictTime{5};

bool Empty(const char16_t* text) { return !text || !*text; }

// xdg-open's documented exit statuses.
std::intptr_t FromXdgOpenStatus(int status) {
  switch (status) {
    case 0:
      return 42;
    case 2:
      return SE_ERR_FNF;
    case 3:
      return SE_ERR_NOASSOC;
    default:
      return SE_ERR_ACCESSDENIED;
  }
}

}  // namespace

std::intptr_t ShellExecuteW(std::uintptr_t /*window*/, const char16_t* operation, const char16_t* file,
                            const char16_t* parameters, const char16_t* directory, int /*showCommand*/) {
  if (!Empty(operation) && std::u16string_view(operation) != u"open") return SE_ERR_NOASSOC;
  if (!Empty(parameters) || !Empty(directory)) return SE_ERR_NOASSOC;
  if (Empty(file)) return SE_ERR_FNF;
  try {
    const pid_t opener = platform::SpawnProgram({"xdg-open", platform::Utf16ToUtf8(file)});
    const auto status = platform::WaitForProgram(opener, kVerdictTime);
    if (!status) platform::ReapWhenDone(opener);
    return status ? FromXdgOpenStatus(*status) : 42;
  } catch (const std::system_error& e) {
    return e.code().value() == ENOMEM ? SE_ERR_OOM : SE_ERR_NOASSOC;
  }
}
