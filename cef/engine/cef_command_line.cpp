/*
 * Sorts the words of a command line, given as an argument vector or one string, into a program
 * name, switches and arguments, and puts them back together. Both Init methods clear the old
 * state, take the first word as the program and pass the others to AddWord. A switch is stored
 * twice, in a list that keeps order and repeats and in a map for look-ups, so the two must change
 * together. GetArgv rebuilds the words from the list, then the arguments.
 */
#include "cef/engine/cef_command_line.h"

#include <fstream>
#include <iterator>
#include <string>

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CefCommandLine(); }

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::size_t start = 0;
  // Words here end with a NUL, so "a\0\0b\0" gives "a", "" and "b", keeping the empty argument. If
  // the file can't be read there are no words, and the result is an empty command line.
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    words.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  // These pointers lead into the strings of words, which must stay unchanged until InitFromArgv
  // has converted them.
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  CefRefPtr<CefCommandLine> line = CreateCommandLine();
  line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
  return line;
}

CefRefPtr<CefCommandLine> CefCommandLine::Copy() const {
  CefRefPtr<CefCommandLine> copy = CreateCommandLine();
  copy->program_ = program_;
  copy->ordered_ = ordered_;
  copy->switches_ = switches_;
  copy->arguments_ = arguments_;
  return copy;
}

void CefCommandLine::Reset() {
  program_.clear();
  ordered_.clear();
  switches_.clear();
  arguments_.clear();
}

void CefCommandLine::AddWord(const std::u16string& word, bool& switchesEnded) {
  if (!switchesEnded && word == u"--") {
    switchesEnded = true;
    return;
  }
  if (switchesEnded || word.size() < 2 || word[0] != u'-') {
    arguments_.emplace_back(word);
    return;
  }
  const std::size_t nameStart = word[1] == u'-' ? 2 : 1;
  // Only the first "=" splits: "--a=b=c" gives the name "a" and the value "b=c". With "--=x" the
  // name is empty, so the whole word becomes an argument.
  const std::size_t eq = word.find(u'=', nameStart);
  const std::u16string name = word.substr(nameStart, eq == std::u16string::npos ? std::u16string::npos : eq - nameStart);
  if (name.empty()) {
    arguments_.emplace_back(word);
    return;
  }
  AppendSwitchWithValue(name, eq == std::u16string::npos ? std::u16string() : word.substr(eq + 1));
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
  Reset();
  if (argc <= 0 || !argv) return;
  program_ = CefString(argv[0]);
  bool switchesEnded = false;
  for (int i = 1; i < argc; ++i) AddWord(CefString(argv[i]).ToString16(), switchesEnded);
}

void CefCommandLine::InitFromString(const CefString& command_line) {
  Reset();
  std::vector<std::u16string> words;
  std::u16string word;
  bool inQuotes = false;
  bool haveWord = false;
  for (const char16_t c : command_line.ToString16()) {
    if (c == u'"') {
      inQuotes = !inQuotes;
      // A pair of quotes alone makes an empty word, and quotes inside a word join its parts:
      // --a="b c" becomes --a=b c.
      haveWord = true;
    } else if (!inQuotes && (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')) {
      if (haveWord) words.push_back(std::move(word));
      word.clear();
      haveWord = false;
    } else {
      word += c;
      haveWord = true;
    }
  }
  if (haveWord) words.push_back(std::move(word));
  if (words.empty()) return;
  program_ = words.front();
  bool switchesEnded = false;
  for (std::size_t i = 1; i < words.size(); ++i) AddWord(words[i], switchesEnded);
}

// An absent switch and one without a value both give an empty string; HasSwitch tells them apart.
CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
  auto it = switches_.find(name);
  return it == switches_.end() ? CefString() : it->second;
}

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
  // After --v=1 and --v=2 the map holds 2, while the list holds both and GetArgv writes both.
  switches_[name] = value;
  ordered_.emplace_back(name, value);
}

void CefCommandLine::GetArgv(std::vector<CefString>& argv) const {
  argv.clear();
  argv.push_back(program_);
  for (const auto& [name, value] : ordered_) {
    std::u16string word = u"--";
    word += name.ToString16();
    if (!value.empty()) {
      word += u'=';
      word += value.ToString16();
    }
    argv.emplace_back(std::u16string_view(word));
  }
  if (!arguments_.empty()) {
    for (const auto& a : arguments_) {
      if (!a.empty() && a.ToString16()[0] == u'-') {
        static const CefString kEndOfSwitches(u"--");
        argv.push_back(kEndOfSwitches);  // keeps dash-led arguments from reading as switches
        break;
      }
    }
    argv.insert(argv.end(), arguments_.begin(), arguments_.end());
  }
}

CefString CefCommandLine::GetCommandLineString() const {
  std::vector<CefString> argv;
  GetArgv(argv);
  std::u16string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += u' ';
    const std::u16string& s = a.ToString16();
    const bool quote = s.empty() || s.find_first_of(u" \t\"") != std::u16string::npos;
    out += quote ? u"\"" + s + u"\"" : s;
  }
  return out;
}
