#include "ftppush/mail/eml_file_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <chrono>
#include <filesystem>

#include <QByteArray>
#include <QMimeDatabase>
#include <QString>
#include <boost/log/trivial.hpp>

#include "libi18nlite/placeholder.h"
#include "platform/shell_execute.h"
#include "platform/temp_path.h"
#include "platform/text_conversion.h"

namespace corvane_commons {
namespace {

constexpr std::string_view kBoundary = "----BOUNDARY_FDC24.11";

constexpr std::string_view kMessageTemplate =
    "To: \"{RECIPIENT_NAME}\" <{RECIPIENT_EMAIL}>\r\n"
    "Subject: {SUBJECT}\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;\r\n"
    "\tboundary=\"{BOUNDARY}\"\r\n"
    "X-Unsent: 1\r\n"
    "\r\n"
    "--{BOUNDARY}\r\n"
    "Content-Type: text/plain;\r\n"
    "\tcharset=\"utf-8\";\r\n"
    "\treply-type=original\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "{MESSAGE_TEXT}\r\n"
    "\r\n"
    "{FILE_ATTACHMENTS}--{BOUNDARY}--\r\n";

constexpr std::string_view kAttachmentTemplate =
    "--{BOUNDARY}\r\n"
    "Content-Type: {CONTENT_TYPE};\r\n"
    "\tname=\"{FILENAME}\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment;\r\n"
    "\tfilename=\"{FILENAME}\"\r\n"
    "\r\n"
    "{FILECONTENT}\r\n"
    "\r\n";

// An encoded word holds at most 75 characters: "=?utf-8?B?" and "?=" leave 63 for Base64, which
// carry 45 bytes.
constexpr std::size_t kEncodedWordBytes = 45;

// Placeholder by placeholder in the given (ascending) order; inserted text is not scanned again.
std::string Substitute(std::string_view text,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string result(text);
  for (const auto& [placeholder, value] : values) result = libi18nlite::ReplacePlaceholder(result, placeholder, value);
  return result;
}

std::string EncodedWord(std::string_view utf8) { return "=?utf-8?B?" + Base64Lines(utf8) + "?="; }

// The extension's registered type, "application/octet-stream" when it has none.
std::string ContentType(const std::u16string& path) {
  const QMimeType type =
      QMimeDatabase().mimeTypeForFile(QString::fromStdU16String(path), QMimeDatabase::MatchExtension);
  return type.isValid() && !type.isDefault() ? type.name().toStdString() : "application/octet-stream";
}

// A path that cannot be converted (a lone surrogate) names nothing that exists.
std::filesystem::path FilePath(const std::u16string& path) { return platform::Utf16ToUtf8(path); }

// An attachment's file open for reading, when it is a regular file with content; else -1.
int OpenAttachment(const std::u16string& path) {
  const int file = open(FilePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return -1;
  struct stat status {};
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) {
    close(file);
    return -1;
  }
  return file;
}

// The file's bytes as Base64 lines, encoded slice by slice.
bool WriteBase64(int file, const std::function<bool(std::string_view)>& write) {
  constexpr std::size_t kSlice = 57 * 1024;  // whole lines of 76 characters
  std::string buffer(kSlice, '\0');
  for (bool first = true;; first = false) {
    std::size_t filled = 0;
    while (filled < kSlice) {
      const ssize_t got = read(file, buffer.data() + filled, kSlice - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    if (filled == 0) return true;
    if (!first && !write("\r\n")) return false;
    if (!write(Base64Lines(std::string_view(buffer.data(), filled)))) return false;
    if (filled < kSlice) return true;
  }
}

// The fixed boundary, or a variant of it that the message text, as it ends up in the message, does
// not hold: text that held it could end the text part early and forge parts of its own.
std::string Boundary(std::string_view text) {
  std::string boundary(kBoundary);
  for (int n = 1; text.find(boundary) != std::string_view::npos; ++n)
    boundary = std::string(kBoundary) + "." + std::to_string(n);
  return boundary;
}

// Creates fs<n>.eml new in the temporary folder, n counting up from the low 31 bits of the
// millisecond clock; the descriptor stays open for writing, so no one can put another file in its
// place between creating and writing. -1 when the folder is unusable.
int CreateTemporaryFile(std::string* path) {
  std::u16string folder;
  if (GetTempPathW(&folder) == 0) return -1;
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  for (auto number = static_cast<std::uint32_t>(ticks.count() & 0x7FFFFFFF);; ++number) {
    *path = platform::Utf16ToUtf8(folder) + "fs" + std::to_string(number) + ".eml";
    const int file = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file >= 0) return file;
    if (errno != EEXIST) {
      BOOST_LOG_TRIVIAL(error) << "CEmlFileBuilder: cannot create " << *path << ": " << std::strerror(errno);
      return -1;
    }
  }
}

bool WriteAll(int file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(file, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::string Base64Lines(std::string_view bytes) {
  const QByteArray encoded = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
  std::string lines;
  for (qsizetype at = 0; at < encoded.size(); at += 76) {
    if (at > 0) lines += "\r\n";
    lines.append(encoded.constData() + at, static_cast<std::size_t>(std::min<qsizetype>(76, encoded.size() - at)));
  }
  return lines;
}

std::string EncodedWords(std::u16string_view text) {
  const std::string utf8 = platform::Utf16ToUtf8(text);
  if (utf8.size() <= kEncodedWordBytes) return utf8.empty() ? std::string() : EncodedWord(utf8);
  std::string words;
  for (std::size_t start = 0; start < utf8.size();) {
    std::size_t end = std::min(start + kEncodedWordBytes, utf8.size());
    // Back up to the first byte of a character (continuation bytes are 10xxxxxx).
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    if (!words.empty()) words += "\r\n ";
    words += EncodedWord(std::string_view(utf8).substr(start, end - start));
    start = end;
  }
  return words;
}

void CEmlFileBuilder::AddAttachment(const std::u16string& path, const std::u16string& name) {
  std::error_code error;
  if (std::filesystem::exists(FilePath(path), error)) attachments_.emplace_back(path, name);
}

std::optional<std::string> CEmlFileBuilder::BuildMessage() const {
  std::string message;
  if (!WriteMessage([&message](std::string_view piece) {
        message += piece;
        return true;
      })) {
    return std::nullopt;
  }
  return message;
}

bool CEmlFileBuilder::WriteMessage(const std::function<bool(std::string_view)>& write) const {
  const std::string address = platform::Utf16ToAnsi(message_.recipientAddress);
  if (address.find_first_of("\r\n") != std::string::npos) {
    BOOST_LOG_TRIVIAL(error) << "CEmlFileBuilder: the recipient address holds a line break";
    return false;
  }
  const std::string text = platform::Utf16ToUtf8(message_.text);
  const std::string name = EncodedWords(message_.recipientName);
  const std::string subject = EncodedWords(message_.subject);
  // The placeholders after "{MESSAGE_TEXT}" are filled in within the text too.
  const std::string boundary =
      Boundary(Substitute(text, {{"{RECIPIENT_EMAIL}", address}, {"{RECIPIENT_NAME}", name}, {"{SUBJECT}", subject}}));
  // The template in three pieces: up to the attachments, each attachment part, the end.
  constexpr std::string_view kAttachments = "{FILE_ATTACHMENTS}";
  const auto attachmentsAt = kMessageTemplate.find(kAttachments);
  if (!write(Substitute(kMessageTemplate.substr(0, attachmentsAt), {{"{BOUNDARY}", boundary},
                                                                      {"{MESSAGE_TEXT}", text},
                                                                      {"{RECIPIENT_EMAIL}", address},
                                                                      {"{RECIPIENT_NAME}", name},
                                                                      {"{SUBJECT}", subject}}))) {
    return false;
  }
  constexpr std::string_view kContent = "{FILECONTENT}";
  const auto contentAt = kAttachmentTemplate.find(kContent);
  for (const auto& [path, name] : attachments_) {
    const int file = OpenAttachment(path);
    if (file < 0) continue;
    const bool written =
        write(Substitute(kAttachmentTemplate.substr(0, contentAt), {{"{BOUNDARY}", boundary},
                                                                     {"{CONTENT_TYPE}", ContentType(path)},
                                                                     {"{FILENAME}", EncodedWords(name)}})) &&
        WriteBase64(file, write) && write(kAttachmentTemplate.substr(contentAt + kContent.size()));
    close(file);
    if (!written) {
      BOOST_LOG_TRIVIAL(error) << "CEmlFileBuilder: the attachment " << platform::Utf16ToUtf8(path)
                               << " could not be read or written";
      return false;
    }
  }
  return write(Substitute(kMessageTemplate.substr(attachmentsAt + kAttachments.size()), {{"{BOUNDARY}", boundary}}));
}

bool CEmlFileBuilder::CreateAndOpen() {
  std::string path;
  const int file = CreateTemporaryFile(&path);
  if (file < 0) return false;
  const bool written = WriteMessage([file](std::string_view piece) { return WriteAll(file, piece); });
  if (close(file) != 0 || !written) {
    BOOST_LOG_TRIVIAL(error) << "CEmlFileBuilder: cannot write " << path;
    unlink(path.c_str());
    return false;
  }
  const std::u16string opened = platform::Utf8ToUtf16(path);
  return ShellExecuteW(0, u"open", opened.c_str(), nullptr, nullptr, SW_SHOWNORMAL) > 32;
}

}  // namespace corvane_commons
