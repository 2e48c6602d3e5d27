// Mode 1 against real processes: the real xdg-mime resolving a private desktop entry, and recording
// stand-ins of the mail clients and xdg-open first on PATH. Every other program of the system is
// reachable through links, so only the stand-ins count as installed mail programs.
#include "ftppush/mail/mail_mode.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include "ftppush/mail/eml_file_builder.h"
#include "ftppush/mail/mail_sender.h"
#include "ftppush/mail/simple_mapi.h"
#include "ftppush/tests/message_box_closer.h"
#include "platform/testing/scoped_environment.h"
#include "platform/testing/temp_dir.h"

namespace ftppush::mail {
namespace {

namespace fs = std::filesystem;

// SetUp leaves these names out of the linked tools, so a client installed on the machine cannot be
// picked up by mistake. A test that wants one of them on PATH has to create it with AddStandIn.
const char* const kClients[] = {"thunderbird", "icedove", "evolution", "kmail", "claws-mail"};

// A file that cannot be opened gives an empty string, not an error, so callers that need to tell
// missing from empty must check for existence first, as Recorded does.
std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class MailModeTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    for (const char* sub : {"bin", "tools", "data/applications", "config", "tmp", "record", "files"}) {
      fs::create_directories(dir_ / sub);
    }
    for (const char* system : {"/usr/bin", "/bin"}) {
      for (const auto& entry : fs::directory_iterator(system)) {
        const std::string name = entry.path().filename().string();
        if (std::find(std::begin(kClients), std::end(kClients), name) != std::end(kClients)) continue;
        std::error_code exists;
        // The error code keeps this from throwing when a name is found in both directories, which
        // is the rule where /bin is itself a link to /usr/bin. The first link stays.
        fs::create_symlink(entry.path(), dir_ / "tools" / name, exists);
      }
    }
    environment_.Set("PATH", (dir_ / "bin").string() + ":" + (dir_ / "tools").string());
    environment_.Set("HOME", dir_.string());
    environment_.Set("XDG_CONFIG_HOME", (dir_ / "config").string());
    environment_.Set("XDG_DATA_HOME", (dir_ / "data").string());
    // The folder "none" is never created, so no system-wide desktop entry or default can answer in
    // place of the one a test writes.
    environment_.Set("XDG_DATA_DIRS", (dir_ / "none").string());
    environment_.Set("XDG_CONFIG_DIRS", (dir_ / "none").string());
    // Temporary files land in a folder of the test's own, which is what lets OnlyTemporary count
    // them.
    environment_.Set("TMPDIR", tmp().string());
    environment_.Set("MAIL_TEST_RECORD", (dir_ / "record").string());
    // The xdg scripts branch on these variables, so values from the session running the tests
    // could change which handler is found.
    for (const char* desktop : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
                                "GNOME_DESKTOP_SESSION_ID", "BROWSER", "MAILER"}) {
      environment_.Unset(desktop);
    }
    // In place for every test, so no test opens a real window through it. Calling AddStandIn again
    // replaces the script, for instance with one that fails.
    AddStandIn("xdg-open");
  }

  fs::path tmp() const { return dir_ / "tmp"; }

  // A program that records its arguments and exits with `status`.
  void AddStandIn(const std::string& name, int status = 0) {
    const fs::path path = dir_ / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$MAIL_TEST_RECORD/${0##*/}\"\nexit " << status
                        << "\n";
    // The stream creates the script without execute permission, so it could not be started without
    // this.
    fs::permissions(path, fs::perms::owner_all);
  }

  // The desktop's default mailto handler: a desktop entry whose Exec line starts with `program`.
  void SetDefaultClient(const std::string& program) {
    // The action group at the end has an Exec line of its own. It must not be taken for the
    // handler's command, which is the one in the first group.
    std::ofstream(dir_ / "data/applications/mailer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Mailer\nExec=" << program
        << " %u\nMimeType=x-scheme-handler/mailto;\n\n[Desktop Action Compose]\nExec=other\n";
    std::ofstream(dir_ / "config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/mailto=mailer.desktop\n";
  }

  // The arguments `name` was last started with; nullopt when it never ran.
  std::optional<std::vector<std::string>> Recorded(const std::string& name) const {
    const fs::path path = dir_ / "record" / name;
    if (!fs::exists(path)) return std::nullopt;
    std::vector<std::string> arguments;
    std::string all = ReadAll(path);
    for (std::size_t start = 0; start < all.size();) {
      const auto end = all.find('\0', start);
      arguments.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return arguments;
  }

  // The files live outside the temporary folder, so they are never counted by OnlyTemporary or
  // removed when a loop empties that folder.
  fs::path AddFile(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / "files" / name, std::ios::binary) << content;
    return dir_ / "files" / name;
  }

  // The only entry of the temporary folder whose name starts with `prefix`.
  fs::path OnlyTemporary(const std::string& prefix) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(tmp())) {
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    // This check does not end the test, so the return below must cope with an empty list, where
    // front() would be undefined.
    EXPECT_EQ(1u, found.size()) << prefix;
    return found.empty() ? fs::path() : found.front();
  }

  // Members are destroyed in reverse order, so environment_ goes before the folder its values
  // point into.
  platform::testing::TempDir temp_{"ftppush-mail"};
  fs::path dir_;
  platform::testing::ScopedEnvironment environment_;
};

// The order is that of the command line: file, attachment name, subject, text, address, recipient
// name. The subject combines non-ASCII letters, a comma, quotes and an ampersand, each of which
// some client's syntax would trip over if it were passed on unescaped. The placeholder in the text
// is expected to reach the clients literally; only the message file replaces it.
std::vector<std::u16string> Arguments(const fs::path& file, std::u16string name, std::u16string recipientName) {
  return {file.u16string(), std::move(name), u"Gr\u00fc\u00dfe, 'Q3' & more", u"Hello,\nsee {SUBJECT}.",
          u"anna@example.com", std::move(recipientName)};
}

// Encodes slashes alone, so the folder's path must hold no other character that needs escaping:
// "/tmp/a" becomes "%2Ftmp%2Fa". The replacement contains no slash, so the search can resume at
// the same position.
std::string SlashesEncoded(std::string text) {
  for (auto at = text.find('/'); at != text.npos; at = text.find('/', at)) text.replace(at, 1, "%2F");
  return text;
}

// The compose command each kind of client gets: every text where the client reads it, escaped the
// way that client unescapes it, and the attachment under its name through a link in a private folder.
TEST_F(MailModeTest, DefaultClientGetsItsComposeCommand) {
  const fs::path file = AddFile("q3.bin", "PDF\x01 data");
  // The expectation is a function because the private folder gets its name only during the run, so
  // the arguments can be built only afterwards.
  const struct {
    const char* program;
    std::vector<std::string> (*expected)(const std::string& folder, const std::string& link);
  } cases[] = {
      {"thunderbird",
       [](const std::string& folder, const std::string&) -> std::vector<std::string> {
         // Commas separate the fields of this single argument, so those inside a value must be
         // %2C. The attachment is escaped twice: the file URL turns the name's comma into %2C, and
         // escaping that URL as a field value turns it into %252C.
         return {"-compose", "to=%22Doe%2C%20Anna%22%20%3Canna%40example.com%3E,"
                             "subject=Gr%C3%BC%C3%9Fe%2C%20%27Q3%27%20%26%20more,"
                             "body=Hello%2C%0Asee%20%7BSUBJECT%7D.,"
                             "attachment=file%3A%2F%2F" + SlashesEncoded(folder) +
                                 "%2FReport%252C%2520%2527final%2527.pdf"};
       }},
      {"evolution",
       [](const std::string& folder, const std::string&) -> std::vector<std::string> {
         // One mailto URL carries everything. Its address keeps a bare @, unlike the field value
         // above, while the attached file URL is again escaped twice because it is a query value.
         return {"mailto:%22Doe%2C%20Anna%22%20%3Canna@example.com%3E"
                 "?subject=Gr%C3%BC%C3%9Fe%2C%20%27Q3%27%20%26%20more"
                 "&body=Hello%2C%0Asee%20%7BSUBJECT%7D."
                 "&attach=file%3A%2F%2F" + SlashesEncoded(folder) + "%2FReport%252C%2520%2527final%2527.pdf"};
       }},
      {"kmail",
       [](const std::string& folder, const std::string&) -> std::vector<std::string> {
         // The texts are separate arguments and need no escaping; only the attachment is a URL,
         // escaped once. The "--" keeps the recipient from being read as an option, and the quotes
         // keep the comma in the name from splitting it into two addresses.
         return {"--subject=Gr\u00fc\u00dfe, 'Q3' & more", "--body=Hello,\nsee {SUBJECT}.",
                 "--attach=file://" + folder + "/Report%2C%20%27final%27.pdf", "--composer", "--",
                 "\"Doe, Anna\" <anna@example.com>"};
       }},
      {"claws-mail",
       [](const std::string&, const std::string& link) -> std::vector<std::string> {
         // The attachment is not part of the URL here but follows as a plain path, so the link's
         // name stays unescaped.
         return {"--compose",
                 "mailto:%22Doe%2C%20Anna%22%20%3Canna@example.com%3E"
                 "?subject=Gr%C3%BC%C3%9Fe%2C%20%27Q3%27%20%26%20more&body=Hello%2C%0Asee%20%7BSUBJECT%7D.",
                 "--attach", link};
       }},
      {"xdg-email",
       [](const std::string&, const std::string& link) -> std::vector<std::string> {
         return {"--utf8", "--subject", "Gr\u00fc\u00dfe, 'Q3' & more", "--body", "Hello,\nsee {SUBJECT}.",
                 "--attach", link, "\"Doe, Anna\" <anna@example.com>"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // Without this reset, the previous case's folder would make OnlyTemporary count two, and an
    // old record could pass for a new one.
    fs::remove_all(dir_ / "record");
    fs::create_directories(dir_ / "record");
    for (const auto& entry : fs::directory_iterator(tmp())) fs::remove_all(entry.path());
    AddStandIn(c.program);
    SetDefaultClient(c.program);
    MessageBoxCloser boxes;
    // The file is called q3.bin but is to be attached under another name, which is what makes the
    // link necessary. The record is read straight afterwards, so the client must have written it
    // before this call returns.
    RunMailMode(Arguments(file, u"Report, 'final'.pdf", u"Doe, Anna"));

    const fs::path folder = OnlyTemporary("fsattach-");
    const fs::path link = folder / "Report, 'final'.pdf";
    EXPECT_EQ(file, fs::read_symlink(link));
    // Other users must not be able to look into the folder, since the link's name reveals the
    // attachment's.
    EXPECT_EQ(fs::perms::owner_all, fs::status(folder).permissions());
    EXPECT_EQ(c.expected(folder.string(), link.string()), Recorded(c.program));
    EXPECT_EQ(std::nullopt, Recorded("xdg-open"));
    EXPECT_TRUE(boxes.boxes.empty());
    // Leaves only the next case's client installed.
    fs::remove(dir_ / "bin" / c.program);
  }
}

// A message with an empty recipient name carries no recipient; an attachment named as its file
// goes as it is.
TEST_F(MailModeTest, EmptyRecipientNameLeavesTheRecipientOut) {
  const fs::path file = AddFile("notes.txt", "hello\n");
  AddStandIn("claws-mail");
  SetDefaultClient((dir_ / "bin/claws-mail").string());  // known by its file name
  // Only five arguments: the recipient name is left off altogether, and the address is dropped
  // with it. The empty subject and text add no query to the URL either.
  RunMailMode({file.u16string(), u"notes.txt", u"", u"", u"anna@example.com"});
  EXPECT_EQ((std::vector<std::string>{"--compose", "mailto:", "--attach", file.string()}), Recorded("claws-mail"));
}

// A file that is not there ends the job silently: the default client is ready, yet neither it nor
// the fallback through xdg-open is started, and no box appears.
TEST_F(MailModeTest, MissingAttachmentDoesNothing) {
  AddStandIn("thunderbird");
  SetDefaultClient("thunderbird");
  MessageBoxCloser boxes;
  RunMailMode(Arguments(dir_ / "files/gone.pdf", u"gone.pdf", u""));
  EXPECT_EQ(std::nullopt, Recorded("thunderbird"));
  EXPECT_EQ(std::nullopt, Recorded("xdg-open"));
  EXPECT_TRUE(boxes.boxes.empty());
}

// Whatever keeps the compose command from carrying the file sends the job on to the message file,
// which the desktop opens.
TEST_F(MailModeTest, FailedHandOverOpensMessageFile) {
  const fs::path file = AddFile("q3.pdf", "%PDF-1.4 bytes");
  // The second case exits with 0, so only the choice of program can cause its fallback, not a
  // failed start.
  const struct {
    const char* name;
    const char* defaultProgram;  // null: no default handler
    int status;
  } cases[] = {
      {"client fails", "thunderbird", 1},
      {"client that takes no files", "mutt", 0},
      {"no default client", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "record");
    fs::create_directories(dir_ / "record");
    // The last case needs these gone, or it would still find the handler written for the case
    // before it.
    fs::remove(dir_ / "config/mimeapps.list");
    fs::remove(dir_ / "data/applications/mailer.desktop");
    for (const auto& entry : fs::directory_iterator(tmp())) fs::remove_all(entry.path());
    if (c.defaultProgram) {
      AddStandIn(c.defaultProgram, c.status);
      SetDefaultClient(c.defaultProgram);
    }
    MessageBoxCloser boxes;
    RunMailMode(Arguments(file, u"q3.pdf", u"Anna"));

    const auto opened = Recorded("xdg-open");
    ASSERT_TRUE(opened.has_value());
    // "fs" is also how the link folders' names begin, so a count of one rules out a leftover
    // folder as well. The message file has to outlive the call, as whatever xdg-open starts may
    // read it later.
    const fs::path eml = OnlyTemporary("fs");
    EXPECT_EQ(std::vector<std::string>{eml.string()}, *opened);
    EXPECT_TRUE(eml.filename().string().ends_with(".eml"));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(eml).permissions());
    // The 14 bytes of the attachment become 20 base64 characters, well below the 76 of a line, so
    // no line break can split the searched text.
    EXPECT_NE(std::string::npos, ReadAll(eml).find("JVBERi0xLjQgYnl0ZXM="));  // the attachment
    EXPECT_EQ(std::nullopt, Recorded("mutt")) << "a client that would drop the file is not started";
    EXPECT_TRUE(boxes.boxes.empty());
    if (c.defaultProgram) fs::remove(dir_ / "bin" / c.defaultProgram);
  }
}

// The message file cannot be opened either: the first installed client composes the message
// without the file; with none installed, the MAPI error is shown.
TEST_F(MailModeTest, LastWaysOut) {
  const fs::path file = AddFile("q3.pdf", "bytes");
  AddStandIn("xdg-open", 3);
  {
    SCOPED_TRACE("an installed client");
    AddStandIn("claws-mail");
    AddStandIn("kmail");
    MessageBoxCloser boxes;
    RunMailMode(Arguments(file, u"q3.pdf", u"Doe, Anna"));
    EXPECT_TRUE(Recorded("xdg-open").has_value());
    // kmail is chosen although claws-mail was created first, so the choice does not depend on the
    // order of installation. There is no --attach argument: the file is given up, without a box
    // saying so.
    EXPECT_EQ((std::vector<std::string>{"--subject=Gr\u00fc\u00dfe, 'Q3' & more", "--body=Hello,\nsee {SUBJECT}.",
                                        "--composer", "--", "\"Doe, Anna\" <anna@example.com>"}),
              Recorded("kmail"));
    EXPECT_EQ(std::nullopt, Recorded("claws-mail"));
    EXPECT_TRUE(boxes.boxes.empty());
  }
  {
    SCOPED_TRACE("none installed");
    fs::remove(dir_ / "bin/claws-mail");
    fs::remove(dir_ / "bin/kmail");
    MessageBoxCloser boxes;
    RunMailMode(Arguments(file, u"q3.pdf", u"Anna"));
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("MAPI_E_LOGIN_FAILURE", boxes.boxes[0].text);
    EXPECT_EQ("", boxes.boxes[0].title);
    EXPECT_EQ(QMessageBox::Warning, boxes.boxes[0].icon);
  }
}

TEST_F(MailModeTest, LibraryWithoutSendMailShowsWhy) {
  const fs::path file = AddFile("q3.pdf", "bytes");
  AddStandIn("thunderbird");
  SetDefaultClient("thunderbird");
  MessageBoxCloser boxes;
  // An empty library offers no entry point. The default client is ready to take the message, so
  // the absent records show that the job stops before any hand-over.
  RunMailMode(Arguments(file, u"q3.pdf", u"Anna"), SimpleMapiLibrary{});
  ASSERT_EQ(1u, boxes.boxes.size());
  EXPECT_EQ("can't get MAPISendMail address", boxes.boxes[0].text);
  EXPECT_EQ(std::nullopt, Recorded("thunderbird"));
  EXPECT_EQ(std::nullopt, Recorded("xdg-open"));
}

// Without the wide entry point the ANSI one carries the message: Windows-1252 texts survive,
// characters it lacks become '?'.
TEST_F(MailModeTest, AnsiSenderCarriesWindows1252) {
  const fs::path file = AddFile("q3.pdf", "bytes");
  AddStandIn("xdg-email");
  SetDefaultClient("xdg-email");
  // The euro sign and the accented letters exist in Windows-1252 and come through; the Greek
  // capital omega does not and turns into '?'. The empty text leaves out the --body option.
  RunMailMode({file.u16string(), u"q3.pdf", u"Gr\u00fc\u00dfe \u20ac \u03a9", u"", u"anna@example.com", u"Ren\u00e9e"},
              SimpleMapiLibrary{nullptr, &MAPISendMail});
  EXPECT_EQ((std::vector<std::string>{"--utf8", "--subject", "Gr\u00fc\u00dfe \u20ac ?", "--attach", file.string(),
                                      "\"Ren\u00e9e\" <anna@example.com>"}),
            Recorded("xdg-email"));
}

// A line break in the recipient would add header lines to the message file and fields to the
// compose arguments: nothing is handed over.
TEST_F(MailModeTest, ALineBreakInTheRecipientIsRefused) {
  const fs::path file = AddFile("q3.pdf", "bytes");
  AddStandIn("thunderbird");
  SetDefaultClient("thunderbird");
  // One break is a CR LF in the address, the other a lone LF in the name, so both fields and both
  // forms are covered.
  const std::pair<std::u16string, std::u16string> recipients[] = {
      {u"anna@example.com\r\nBcc: eve@example.com", u"Anna"},
      {u"anna@example.com", u"Anna\nX-Injected: 1"},
  };
  for (const auto& [address, name] : recipients) {
    auto arguments = Arguments(file, u"q3.pdf", name);
    arguments[4] = address;
    MessageBoxCloser boxes;
    RunMailMode(arguments);
    EXPECT_EQ(std::vector<std::string>{"MAPI_E_INVALID_RECIPS"}, boxes.texts);
    EXPECT_EQ(std::nullopt, Recorded("thunderbird"));
    EXPECT_EQ(std::nullopt, Recorded("xdg-open"));
  }
}

// Success and a cancel by the user have an empty text, as neither is an error to report. The bare
// numbers at the end stand for results without a text of their own, which share the general one.
TEST(MapiErrorTextTest, EveryResultHasItsText) {
  const std::pair<ULONG, std::u16string> cases[] = {
      {SUCCESS_SUCCESS, u""},
      {MAPI_USER_ABORT, u""},
      {MAPI_E_FAILURE, u"MAPI_E_FAILURE"},
      {MAPI_E_LOGIN_FAILURE, u"MAPI_E_LOGIN_FAILURE"},
      {MAPI_E_INSUFFICIENT_MEMORY, u"MAPI_E_INSUFFICIENT_MEMORY"},
      {MAPI_E_TOO_MANY_FILES, u"MAPI_E_TOO_MANY_FILES"},
      {MAPI_E_TOO_MANY_RECIPIENTS, u"MAPI_E_TOO_MANY_RECIPIENTS"},
      {MAPI_E_ATTACHMENT_NOT_FOUND, u"MAPI_E_ATTACHMENT_NOT_FOUND"},
      {MAPI_E_ATTACHMENT_OPEN_FAILURE, u"MAPI_E_ATTACHMENT_OPEN_FAILURE"},
      {MAPI_E_UNKNOWN_RECIPIENT, u"MAPI_E_UNKNOWN_RECIPIENT"},
      {MAPI_E_BAD_RECIPTYPE, u"MAPI_E_BAD_RECIPTYPE"},
      {MAPI_E_TEXT_TOO_LARGE, u"MAPI_E_TEXT_TOO_LARGE"},
      {MAPI_E_AMBIGUOUS_RECIPIENT, u"MAPI_E_AMBIGUOUS_RECIPIENT"},
      {MAPI_E_INVALID_RECIPS, u"MAPI_E_INVALID_RECIPS"},
      {4, u"MAPI_E_UNKNOWN_ERROR"},
      {26, u"MAPI_E_UNKNOWN_ERROR"},
  };
  for (const auto& [result, text] : cases) {
    SCOPED_TRACE(result);
    EXPECT_EQ(text, corvane_commons::MapiErrorText(result));
  }
}

// Writes four digits for each UTF-16 code unit, as the program expects its arguments: "AB" gives
// 00410042. Units are not checked or paired, so a lone surrogate can be passed through to the
// program.
QString Hex(std::u16string_view text) {
  QString digits;
  for (const char16_t c : text) digits += QString::asprintf("%04X", static_cast<unsigned>(c));
  return digits;
}

// Input the mode cannot use follows its rules (nothing there, a part skipped), never an abort.
TEST_F(MailModeTest, ProgramNeverAbortsOnUnusableAttachments) {
  const fs::path folder = dir_ / "files" / "a folder";
  fs::create_directories(folder);
  struct Case {
    const char* what;
    std::u16string path;
    bool handedOver;
  } const cases[] = {
      {"a directory", folder.u16string(), true},
      {"a lone surrogate", u"/\xD800x.pdf", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "record");
    fs::create_directories(dir_ / "record");
    QProcess program;
    // Taken from the current process, so the child sees the PATH and folders SetUp arranged. The
    // offscreen platform lets Qt start on a machine without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(FTPPUSH_PROGRAM, {"1", Hex(c.path), Hex(u"x.pdf"), Hex(u"S"), Hex(u"T"), Hex(u"anna@example.com")});
    ASSERT_TRUE(program.waitForFinished(30000));
    // Tells an abort from a regular exit. The exit code alone proves little, since mode 1 ends
    // with 0 even when no display is found, so the record is checked as well.
    EXPECT_EQ(QProcess::NormalExit, program.exitStatus()) << program.readAllStandardError().toStdString();
    EXPECT_EQ(0, program.exitCode());
    // A directory exists, so the message is still handed over, only without an attachment part. A
    // path with a lone surrogate has no valid UTF-8 form and counts as a file that is not there,
    // so nothing is started.
    EXPECT_EQ(c.handedOver, Recorded("xdg-open").has_value());
    if (c.handedOver) {
      EXPECT_EQ(std::string::npos, ReadAll(Recorded("xdg-open")->at(0)).find("Content-Disposition: attachment"));
    }
  }
}

// The message file is written while the attachment is encoded, never held whole.
TEST_F(MailModeTest, ALargeAttachmentIsEncodedWhileWriting) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own memory counts into the peak";
#endif
  const fs::path file = AddFile("big.bin", "");
  // Extends the file to 128 MiB of zeros without this process writing or holding them.
  fs::resize_file(file, 128u << 20);
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(environment);
  program.start(FTPPUSH_PROGRAM, {"1", Hex(file.u16string()), Hex(u"big.bin"), Hex(u"S"), Hex(u"T"), Hex(u"a@b")});
  ASSERT_TRUE(program.waitForFinished(60000));
  ASSERT_TRUE(Recorded("xdg-open").has_value());
  // Base64 makes four characters of every three bytes, about 171 MiB here before line breaks, so a
  // message file above 128 MiB must carry the attachment.
  EXPECT_GT(fs::file_size(Recorded("xdg-open")->at(0)), 128u << 20);
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  // The figure is the largest single child waited for so far, not a sum, and is in kB on Linux, so
  // the limit is 200 MiB. Holding the file and its encoded form together would take roughly 299
  // MiB and fail.
  EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "kB at the peak of a child";
}

// The staged program, started as the host starts it, reaches the mail program.
TEST_F(MailModeTest, ProgramRunsModeOne) {
  const fs::path file = AddFile("q3.pdf", "bytes");
  AddStandIn("claws-mail");
  SetDefaultClient("claws-mail");
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(environment);
  program.start(FTPPUSH_PROGRAM, {"1", Hex(file.u16string()), Hex(u"q3.pdf"), Hex(u"S"), Hex(u"T"),
                                  Hex(u"anna@example.com"), Hex(u"Anna")});
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(0, program.exitCode());
  // The attachment's name equals the file's, so the path goes as it is, without a link. The
  // recipient's name is quoted even though it holds no comma.
  EXPECT_EQ((std::vector<std::string>{"--compose", "mailto:%22Anna%22%20%3Canna@example.com%3E?subject=S&body=T",
                                      "--attach", file.string()}),
            Recorded("claws-mail"));
}

}  // namespace
}  // namespace ftppush::mail
