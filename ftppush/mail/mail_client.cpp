/*
 * Finds a mail program and builds the argument list that opens its compose window. The desktop's
 * default handler is looked up by asking xdg-mime for a desktop entry and reading the program from
 * that entry's Exec line; a separate lookup tries known names in PATH. ComposeCommand then puts
 * the same request into the form each kind of client reads: a mailto URL, Thunderbird's pair list,
 * or separate options. Values placed inside a URL or a pair list are percent-encoded for each
 * level of nesting, while values that form their own argument are passed as they are.
 */
#include "ftppush/mail/mail_client.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "platform/program_launch.h"

namespace ftppush::mail {
namespace {

// A client that has not come back by then has its window up; waiting longer would keep ftppush
// around for as long as the client runs.
constexpr std::chrono::seconds kComposeVerdictTime{5};

// Percent-encodes every byte but the unreserved ones and those in `keep`.
std::string PercentEncode(std::string_view text, std::string_view keep = {}) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F as well:
    // 0xC3 becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        c == '-' || c == '.' || c == '_' || c == '~' || keep.find(c) != keep.npos) {
      encoded += c;
      continue;
    }
    encoded += '%';
    encoded += kHex[byte >> 4];
    encoded += kHex[byte & 0xF];
  }
  return encoded;
}

// Every byte of the path but '/' encoded, commas too, so a list of these can be split on commas.
std::string FileUrl(std::string_view path) { return "file://" + PercentEncode(path, "/"); }

// The separator depends on the text so far, not on the position, so empty parts at the front would
// leave no separator behind. The callers here pass only non-empty parts.
std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

// mailto: URL (RFC 6068) with the given header fields, each value percent-encoded.
std::string MailtoUrl(const ComposeRequest& request, const std::vector<std::string>& attachUrls) {
  std::vector<std::string> fields;
  if (!request.subject.empty()) fields.push_back("subject=" + PercentEncode(request.subject));
  if (!request.body.empty()) fields.push_back("body=" + PercentEncode(request.body));
  // The URLs arrive encoded once and are encoded again as field values: a space in a path is %20
  // in the file URL and %2520 here, so one decoding gives back a valid file URL.
  for (const std::string& url : attachUrls) fields.push_back("attach=" + PercentEncode(url));
  std::string url = "mailto:" + PercentEncode(request.to, "@");
  if (!fields.empty()) url += "?" + Join(fields, "&");
  return url;
}

// Thunderbird reads -compose as name=value pairs split on commas; a value that is not in quotes is
// URI-decoded, so encoding every value leaves no comma or quote that could end it early. The
// attachment value is one comma-separated list of file URLs.
std::string ThunderbirdComposeArgument(const ComposeRequest& request) {
  std::vector<std::string> pairs;
  if (!request.to.empty()) pairs.push_back("to=" + PercentEncode(request.to));
  if (!request.subject.empty()) pairs.push_back("subject=" + PercentEncode(request.subject));
  if (!request.body.empty()) pairs.push_back("body=" + PercentEncode(request.body));
  if (!request.attachments.empty()) {
    std::vector<std::string> urls;
    for (const std::string& path : request.attachments) urls.push_back(FileUrl(path));
    // Two levels keep the list splittable: a comma in a path is %2C in its URL and %252C here,
    // while the commas between URLs become %2C. After Thunderbird's decoding, the only bare commas
    // left are those between URLs.
    pairs.push_back("attachment=" + PercentEncode(Join(urls, ",")));
  }
  return Join(pairs, ",");
}

// The first word of a desktop entry's Exec line, quotes removed.
std::string ExecProgram(std::string_view exec) {
  // An entry of "/opt/my mail/run" in quotes followed by %u gives /opt/my mail/run; without quotes
  // the word ends at the first blank. Inside quotes a backslash is dropped and the character after
  // it taken literally. A blank line gives an empty string.
  const auto start = exec.find_first_not_of(" \t");
  if (start == exec.npos) return {};
  exec.remove_prefix(start);
  if (exec.front() == '"') {
    std::string program;
    for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      program += exec[i];
    }
    return program;
  }
  return std::string(exec.substr(0, exec.find_first_of(" \t")));
}

// The folders come in order of precedence, the user's own first. Relative paths are ignored, and a
// relative or empty XDG_DATA_HOME falls back to HOME.
std::vector<std::filesystem::path> DataFolders() {
  std::vector<std::filesystem::path> folders;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home == '/') {
    folders.emplace_back(home);
  } else if (const char* user = std::getenv("HOME"); user && *user == '/') {
    folders.push_back(std::filesystem::path(user) / ".local/share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An empty variable counts as unset.
  std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const auto colon = list.find(':');
    if (const auto folder = list.substr(0, colon); !folder.empty() && folder.front() == '/') {
      folders.emplace_back(folder);
    }
    // Without a further colon the rest of the list is consumed, which ends the loop.
    list.remove_prefix(colon == list.npos ? list.size() : colon + 1);
  }
  return folders;
}

// The program in the Exec line of the [Desktop Entry] group of the entry `id`.
std::optional<std::string> DesktopEntryProgram(const std::string& id) {
  // The first folder whose entry can be opened decides. If that entry has no usable Exec line the
  // search stops there, so an entry in the user's folder hides the system one of the same name.
  for (const auto& folder : DataFolders()) {
    std::ifstream entry(folder / "applications" / id);
    if (!entry) continue;
    bool inMainGroup = false;
    for (std::string line; std::getline(entry, line);) {
      // Every group header updates the flag, so the Exec lines of other groups, such as those of
      // desktop actions, are passed over.
      if (line.starts_with('[')) inMainGroup = line == "[Desktop Entry]";
      if (inMainGroup && line.starts_with("Exec=")) {
        std::string program = ExecProgram(std::string_view(line).substr(5));
        if (program.empty()) return std::nullopt;
        return program;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool InPath(const std::string& name) { return !platform::FindInPath(name).empty(); }

}  // namespace

// Compares the whole file name, case included: /usr/bin/thunderbird is recognised, while
// thunderbird-esr gives nullopt.
std::optional<MailClientKind> KindOfProgram(std::string_view program) {
  const std::string name = std::filesystem::path(program).filename().string();
  if (name == "thunderbird" || name == "icedove") return MailClientKind::kThunderbird;
  if (name == "evolution") return MailClientKind::kEvolution;
  if (name == "kmail") return MailClientKind::kKMail;
  if (name == "claws-mail") return MailClientKind::kClawsMail;
  if (name == "xdg-email") return MailClientKind::kXdgEmail;
  return std::nullopt;
}

std::optional<std::string> DefaultMailProgram() {
  QProcess query;
  query.start("xdg-mime", {"query", "default", "x-scheme-handler/mailto"});
  // Waits at most ten seconds; a query that cannot be started also ends here.
  if (!query.waitForFinished(10000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) {
    return std::nullopt;
  }
  const std::string id = QString::fromUtf8(query.readAllStandardOutput()).trimmed().toStdString();
  // The id is appended to folder paths, so one with a slash could lead out of the applications
  // folders.
  if (id.empty() || id.find('/') != id.npos) return std::nullopt;
  return DesktopEntryProgram(id);
}

// The order of the names is the order of preference. Each name must also be known to
// KindOfProgram, whose result is dereferenced unchecked.
std::optional<MailClient> InstalledMailClient() {
  for (const char* program : {"thunderbird", "evolution", "kmail", "claws-mail"}) {
    if (InPath(program)) return MailClient{*KindOfProgram(program), program};
  }
  return std::nullopt;
}

// Quotes and backslashes in the name are escaped so that they cannot end the quoted part early:
// Sales "EU" becomes "Sales \"EU\"". The address is inserted unchanged.
std::string FormatAddress(std::string_view name, std::string_view address) {
  if (name.empty()) return std::string(address);
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + std::string(address) + ">";
}

// The first element is the program itself. Empty fields add no option, and each other element
// reaches the client as one argument, so spaces in a subject or path need no quoting.
std::vector<std::string> ComposeCommand(const MailClient& client, const ComposeRequest& request) {
  std::vector<std::string> command{client.program};
  std::vector<std::string> urls;
  for (const std::string& path : request.attachments) urls.push_back(FileUrl(path));
  switch (client.kind) {
    case MailClientKind::kThunderbird:
      command.insert(command.end(), {"-compose", ThunderbirdComposeArgument(request)});
      break;
    case MailClientKind::kEvolution:
      command.push_back(MailtoUrl(request, urls));
      break;
    case MailClientKind::kKMail:
      // Joined with "=" into one argument, so a subject that starts with '-' is not taken for an
      // option.
      if (!request.subject.empty()) command.push_back("--subject=" + request.subject);
      if (!request.body.empty()) command.push_back("--body=" + request.body);
      for (const std::string& url : urls) command.push_back("--attach=" + url);
      command.push_back("--composer");
      // After "--" an address that starts with '-' is still an address.
      if (!request.to.empty()) command.insert(command.end(), {"--", request.to});
      break;
    case MailClientKind::kClawsMail:
      // The attachments are left out of the URL and follow as plain paths. They come last because
      // a single --attach covers all the files after it.
      command.insert(command.end(), {"--compose", MailtoUrl(request, {})});
      if (!request.attachments.empty()) command.push_back("--attach");
      command.insert(command.end(), request.attachments.begin(), request.attachments.end());
      break;
    case MailClientKind::kXdgEmail:
      command.push_back("--utf8");
      if (!request.subject.empty()) command.insert(command.end(), {"--subject", request.subject});
      if (!request.body.empty()) command.insert(command.end(), {"--body", request.body});
      // Unlike Claws Mail, this program gets its own --attach before each file, with the plain
      // path instead of a file URL.
      for (const std::string& path : request.attachments) command.insert(command.end(), {"--attach", path});
      if (!request.to.empty()) command.push_back(request.to);
      break;
  }
  return command;
}

std::optional<int> RunComposeCommand(const std::vector<std::string>& command) {
  return platform::WaitForProgram(platform::SpawnProgram(command), kComposeVerdictTime);
}

}  // namespace ftppush::mail
