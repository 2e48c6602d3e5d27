#pragma once
// A new message as an ".eml" file for the mail program to open: recipient, subject, text and the
// attachments as Base64 parts, written to a new file fs<number>.eml in the per-user temporary
// folder (mode 0600) and opened with the desktop's program for it. The file stays there for that
// program to read; the temporary folder is cleared at reboot.
// A builder is plain data: one thread at a time.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ftppush/mail/mail_message.h"

namespace corvane_commons {

class CEmlFileBuilder {
 public:
  explicit CEmlFileBuilder(MailMessage message) : message_(std::move(message)) {}

  // Adds the file at `path` under `name`, when something exists at `path`.
  void AddAttachment(const std::u16string& path, const std::u16string& name);

  // Writes the message to a new temporary file and opens it; false when either step failed, and
  // when the recipient address holds a line break (it would forge header lines).
  bool CreateAndOpen();

  // The message's bytes; attachments that are not regular files, cannot be opened or are empty are
  // left out. nullopt for a recipient address with a line break, or an attachment that fails
  // while it is read.
  std::optional<std::string> BuildMessage() const;

 private:
  // Hands the message to `write` piece by piece, each attachment in slices as it is encoded, so a
  // large file is never held whole. False when a write or a read failed, or the address is unusable.
  bool WriteMessage(const std::function<bool(std::string_view)>& write) const;


  MailMessage message_;
  // (path, name)
  std::vector<std::pair<std::u16string, std::u16string>> attachments_;
};

// Standard Base64 with "=" padding and CR LF between lines of 76 characters.
std::string Base64Lines(std::string_view bytes);

// RFC 2047 encoded words ("=?utf-8?B?...?=") for a header, empty for an empty text. A text that
// fits one encoded word of 75 characters gives that word; a longer one gives several, split on whole
// characters and folded with CR LF and a space, so no line break ever falls inside a word.
std::string EncodedWords(std::u16string_view text);

}  // namespace corvane_commons
