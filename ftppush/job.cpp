/*
 * Turns the split command line into one job: the first token picks the mode, and the mode decides
 * how many arguments are required and what each position means. The tokens after it are decoded
 * from hex, except the window handle of the test modes, and copied into the job's fields. Trailing
 * arguments may be missing and then get an empty value or a fallback. A refusal at any step yields
 * nullopt, so no half-filled job reaches the caller.
 */
#include "ftppush/job.h"

#include <system_error>

#include "ftppush/command_line.h"
#include "platform/integer_parsing.h"
#include "platform/text_conversion.h"

namespace ftppush {
namespace {

// Decodes tokens[first...]; nullopt when one is not hex.
std::optional<std::vector<std::u16string>> DecodeArguments(const std::vector<std::u16string>& tokens,
                                                           std::size_t first) {
  std::vector<std::u16string> decoded;
  for (std::size_t i = first; i < tokens.size(); ++i) {
    auto value = DecodeHexArgument(tokens[i]);
    if (!value) return std::nullopt;
    decoded.push_back(std::move(*value));
  }
  return decoded;
}

// Argument `index`, or an empty value when the command line is shorter.
std::u16string Optional(const std::vector<std::u16string>& arguments, std::size_t index) {
  return index < arguments.size() ? arguments[index] : std::u16string();
}

// The default stands in only for an absent argument; one that is present but decodes to empty text
// gives an empty path.
std::filesystem::path TranslationFile(const std::vector<std::u16string>& arguments, std::size_t index,
                                      const std::filesystem::path& defaultFile) {
  return index < arguments.size() ? ToPath(arguments[index]) : defaultFile;
}

// The cast keeps the low 16 bits, so a parsed 65557 becomes port 21.
std::uint16_t Port(std::u16string_view text) {
  return static_cast<std::uint16_t>(platform::ParseInteger(text));
}

}  // namespace

std::optional<CJob> ReadJob(const std::vector<std::u16string>& tokens,
                            const std::filesystem::path& defaultTranslationFile) {
  // Must come before the subtraction below, which would wrap around for an empty list.
  if (tokens.empty()) return std::nullopt;
  const std::size_t arguments = tokens.size() - 1;
  const int mode = platform::ParseInteger(tokens[0]);
  CJob job;
  job.mode = static_cast<Mode>(mode);
  // Switches on the plain number, so a value outside Mode ends in the default branch and the job
  // is dropped.
  switch (mode) {
    case static_cast<int>(Mode::kUploadFtp):
    case static_cast<int>(Mode::kUploadFtps): {
      if (arguments < 4) return std::nullopt;
      const auto args = DecodeArguments(tokens, 1);
      if (!args) return std::nullopt;
      job.fileListPath = (*args)[0];
      job.settings.host = (*args)[1];
      job.settings.remoteDirectory = (*args)[2];
      job.settings.port = Port((*args)[3]);
      job.settings.user = Optional(*args, 4);
      job.settings.password = Optional(*args, 5);
      // Not read through Optional because the fallback is the folder of the file list, not an
      // empty text.
      job.settings.localBaseDirectory = args->size() > 6 ? (*args)[6] : DirectoryPart((*args)[0]);
      job.settings.secure = job.mode == Mode::kUploadFtps;
      job.translationFile = TranslationFile(*args, 7, defaultTranslationFile);
      return job;
    }
    case static_cast<int>(Mode::kTestFtp):
    case static_cast<int>(Mode::kTestFtps): {
      if (arguments < 4) return std::nullopt;
      // The window handle is decimal; the arguments after it are hex. Indexes below count from it.
      auto args = DecodeArguments(tokens, 2);
      if (!args) return std::nullopt;
      // The filler takes the window handle's place, so (*args)[i] is tokens[i + 1] here as in the
      // other modes: the host at index 1 comes from tokens[2].
      args->insert(args->begin(), std::u16string());
      job.ownerWindow = static_cast<std::uint32_t>(platform::ParseInteger(tokens[1]));
      job.settings.host = (*args)[1];
      job.settings.port = Port((*args)[2]);
      job.settings.user = Optional(*args, 3);
      job.settings.password = Optional(*args, 4);
      job.settings.secure = job.mode == Mode::kTestFtps;
      job.translationFile = TranslationFile(*args, 5, defaultTranslationFile);
      return job;
    }
    case static_cast<int>(Mode::kMail): {
      if (arguments < 5) return std::nullopt;
      auto args = DecodeArguments(tokens, 1);
      if (!args) return std::nullopt;
      // Read before the move below empties args. A translation file given at index 6 also stays in
      // mailArguments.
      job.translationFile = TranslationFile(*args, 6, defaultTranslationFile);
      job.mailArguments = std::move(*args);
      return job;
    }
    default:
      return std::nullopt;
  }
}

// For /opt/app/bin the last candidate is /opt/app/res/lng/uploader.xml. The directory must come
// without a trailing slash, since parent_path would then strip only the slash.
std::filesystem::path DefaultTranslationFile(const std::filesystem::path& programDirectory) {
  const std::filesystem::path candidates[] = {
      programDirectory / "uploader.xml",
      programDirectory / "lng" / "uploader.xml",
      programDirectory.parent_path() / "res" / "lng" / "uploader.xml",
  };
  for (const auto& candidate : candidates) {
    // With an error code, a candidate that cannot be examined counts as absent instead of
    // throwing.
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  return candidates[0];
}

std::filesystem::path ToPath(std::u16string_view path) {
  return std::filesystem::path(platform::Utf16ToUtf8(path));
}

}  // namespace ftppush
