/*
 * Checks that a command line read from an argument array or from one string splits into a program,
 * switches with optional values, and plain arguments. Parts appended later join the parsed ones,
 * and the string form has to parse back into the same switches and arguments. The tests build
 * their own objects through the factory, except the last, which reads the process-wide line.
 */
#include <gtest/gtest.h>

#include "cef/engine/cef_command_line.h"

namespace {

TEST(CefCommandLineTest, ParsesSwitchesValuesAndArguments) {
  const char* argv[] = {"/bin/prog", "--type=renderer", "-single-process", "file.txt", "--", "--not-a-switch"};
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromArgv(6, argv);
  EXPECT_EQ(line->GetProgram(), CefString("/bin/prog"));
  EXPECT_EQ(line->GetSwitchValue("type"), CefString("renderer"));
  EXPECT_TRUE(line->HasSwitch("single-process"));
  EXPECT_TRUE(line->GetSwitchValue("single-process").empty());
  EXPECT_FALSE(line->HasSwitch("not-a-switch"));
  CefCommandLine::ArgumentList args;
  line->GetArguments(args);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], CefString("file.txt"));
  EXPECT_EQ(args[1], CefString("--not-a-switch"));
}

TEST(CefCommandLineTest, StringFormRoundTrips) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString("prog --proxy-server=\"host:8080\" --flag \"two words\"");
  EXPECT_EQ(line->GetSwitchValue("proxy-server"), CefString("host:8080"));
  line->AppendSwitchWithValue("autoplay-policy", "no-user-gesture-required");
  line->AppendArgument("-dash");
  // Switches are written ahead of arguments, so the switch appended last still precedes "two
  // words". The value host:8080 loses its quotes while the text with a space keeps them, and the
  // "--" stops -dash from being read back as a switch.
  EXPECT_EQ(line->GetCommandLineString(),
            CefString("prog --proxy-server=host:8080 --flag --autoplay-policy=no-user-gesture-required -- "
                      "\"two words\" -dash"));

  CefRefPtr<CefCommandLine> again = CefCommandLine::CreateCommandLine();
  again->InitFromString(line->GetCommandLineString());
  CefCommandLine::SwitchMap a, b;
  line->GetSwitches(a);
  again->GetSwitches(b);
  EXPECT_EQ(a, b);
  CefCommandLine::ArgumentList args;
  again->GetArguments(args);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], CefString("-dash"));
}

TEST(CefCommandLineTest, CopyIsIndependent) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->AppendSwitch("a");
  CefRefPtr<CefCommandLine> copy = line->Copy();
  copy->AppendSwitch("b");
  EXPECT_FALSE(line->HasSwitch("b"));
  EXPECT_TRUE(copy->HasSwitch("a"));
}

TEST(CefCommandLineTest, GlobalLineIsThisProcess) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::GetGlobalCommandLine();
  // Matching a substring allows for a directory in front of the program name.
  EXPECT_NE(line->GetProgram().ToString().find("cef_engine_unit_tests"), std::string::npos);
}

}  // namespace
