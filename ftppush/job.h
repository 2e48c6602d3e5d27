#pragma once
// What one run of ftppush is asked to do, read from its command-line tokens. Reading touches no
// file: the file list and the translation file are read when the job runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ftppush/settings.h"

namespace ftppush {

enum class Mode {
  kUploadFtp = 0,
  kMail = 1,
  kUploadFtps = 2,
  kTestFtp = 3,
  kTestFtps = 4,
};

struct CJob {
  Mode mode = Mode::kUploadFtp;
  // Upload and test modes; `secure` is set from the mode. The file list is not read yet.
  CSettings settings;
  // Upload modes: the file-list file; empty skips reading a list.
  std::u16string fileListPath;
  // Test modes: the host window (X11 id) that owns the result message boxes.
  std::uint32_t ownerWindow = 0;
  // Mail mode: every decoded argument, in order.
  std::vector<std::u16string> mailArguments;
  std::filesystem::path translationFile;
};

// Reads the mode from the first token and the job from the rest. Nothing to do (no token, an unknown
// mode, fewer arguments than the mode needs, or a hex argument that is not hex): nullopt, and the
// program ends with exit code 0, showing nothing.
std::optional<CJob> ReadJob(const std::vector<std::u16string>& tokens,
                            const std::filesystem::path& defaultTranslationFile);

// "uploader.xml" next to the program, else in "lng" next to it, else in "res/lng" beside the
// program's directory (the installed layout); the first candidate when none exists.
std::filesystem::path DefaultTranslationFile(const std::filesystem::path& programDirectory);

// A decoded path as a file-system path (UTF-8 on this platform).
std::filesystem::path ToPath(std::u16string_view path);

}  // namespace ftppush
