#pragma once
// A program's command line: the program, switches ("--name" or "--name=value", also with a
// single dash) and plain arguments; a lone "--" ends the switches.

#include <map>
#include <vector>

#include "cef/engine/cef_base.h"

class CefCommandLine final : public CefBaseRefCounted {
 public:
  using ArgumentList = std::vector<CefString>;
  using SwitchMap = std::map<CefString, CefString>;

  static CefRefPtr<CefCommandLine> CreateCommandLine();
  // This process's command line, from /proc/self/cmdline.
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

  bool IsValid() const { return true; }
  bool IsReadOnly() const { return false; }
  CefRefPtr<CefCommandLine> Copy() const;
  void InitFromArgv(int argc, const char* const* argv);
  // Splits at white space; double quotes group words.
  void InitFromString(const CefString& command_line);
  void Reset();

  void GetArgv(std::vector<CefString>& argv) const;
  CefString GetCommandLineString() const;
  CefString GetProgram() const { return program_; }
  void SetProgram(const CefString& program) { program_ = program; }

  bool HasSwitches() const { return !switches_.empty(); }
  bool HasSwitch(const CefString& name) const { return switches_.count(name) != 0; }
  CefString GetSwitchValue(const CefString& name) const;
  void GetSwitches(SwitchMap& switches) const { switches = switches_; }
  void AppendSwitch(const CefString& name) { AppendSwitchWithValue(name, CefString()); }
  void AppendSwitchWithValue(const CefString& name, const CefString& value);

  bool HasArguments() const { return !arguments_.empty(); }
  void GetArguments(ArgumentList& arguments) const { arguments = arguments_; }
  void AppendArgument(const CefString& argument) { arguments_.push_back(argument); }

 private:
  void AddWord(const std::u16string& word, bool& switchesEnded);

  CefString program_;
  // Switches in the order they were given, for the argument vector; the map answers look-ups.
  std::vector<std::pair<CefString, CefString>> ordered_;
  SwitchMap switches_;
  ArgumentList arguments_;
  IMPLEMENT_REFCOUNTING(CefCommandLine);
};
