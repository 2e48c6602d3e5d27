#pragma once
// The user's mail programs and their compose command lines: how a new message with recipients,
// subject, text and attachments is handed to each, as an argument list (no shell parses it).
// Only programs whose command line can carry an attachment are known here; a desktop that sends
// mail elsewhere (a web mailer, a client without such a command line) has no MailClient.
// Safe from any thread; the lookups and RunComposeCommand block while the programs they start decide.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ftppush::mail {

enum class MailClientKind { kThunderbird, kEvolution, kKMail, kClawsMail, kXdgEmail };

struct MailClient {
  MailClientKind kind;
  // As the desktop names it: a path, or a name looked up in PATH.
  std::string program;
};

// A new message, in UTF-8. `to` is one address field ("Name" <address>, ...); attachments are
// absolute paths.
struct ComposeRequest {
  std::string to;
  std::string subject;
  std::string body;
  std::vector<std::string> attachments;
};

// The kind of mail program `program` (a path or name) is, by its file name.
std::optional<MailClientKind> KindOfProgram(std::string_view program);

// The program of the desktop's default mailto handler (xdg-mime query default
// x-scheme-handler/mailto, then the Exec line of that desktop entry); nullopt when there is none.
std::optional<std::string> DefaultMailProgram();

// The first of Thunderbird, Evolution, KMail and Claws Mail found in PATH, default or not.
std::optional<MailClient> InstalledMailClient();

// `"name" <address>`, or the address alone when the name is empty.
std::string FormatAddress(std::string_view name, std::string_view address);

// The argument list that opens the client's compose window filled in from `request`.
std::vector<std::string> ComposeCommand(const MailClient& client, const ComposeRequest& request);

// Runs a compose command; its exit status (128 + signal), or nullopt when it still runs after a few
// seconds: it then shows its window (a client starting its main window never returns at once).
// Throws std::system_error when the program cannot be started.
std::optional<int> RunComposeCommand(const std::vector<std::string>& command);

}  // namespace ftppush::mail
