/*
 * Checks how a command line maps to a process type, how the bootstrapper collects delegates and
 * builds an application from them, and how that application calls them. The delegates write their
 * names into a Journal owned by the test, which then compares the entries with the calls it
 * expects. Applications come from CreateApp and their hooks are called directly, so bootstrapper
 * and application are covered together.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brimlowutils/testing/log_capture.h"
#include "cef/libcef_client/application_bootstrapper.h"

namespace cefclient {
namespace {

TEST(ProcessTypeTest, ComesFromTheTypeAndSingleProcessSwitches) {
  // The last row carries both switches and shows that single-process outranks the renderer type.
  // The row with an empty type must give the same answer as the row without the switch.
  const struct {
    std::vector<const char*> argv;
    ProcessType expected;
  } cases[] = {
      {{"prog"}, ProcessType::Browser},
      {{"prog", "--type="}, ProcessType::Browser},
      {{"prog", "--type=renderer"}, ProcessType::Renderer},
      {{"prog", "--type=gpu-process"}, ProcessType::Other},
      {{"prog", "--type=utility"}, ProcessType::Other},
      {{"prog", "--type=renderer", "--single-process"}, ProcessType::SingleProcess},
  };
  for (const auto& c : cases) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    // The first element stands for the program name, as in a real argv, so the switches start at
    // the second.
    line->InitFromArgv(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(GetProcessType(line), c.expected) << line->GetCommandLineString().ToString();
  }
  EXPECT_EQ(GetProcessType(nullptr), ProcessType::Browser);  // this test program
}

// Records which hooks ran, in order, across delegates.
struct Journal {
  std::vector<std::string> calls;
};

// Leaves its name in the journal and as a switch on the command line. The journal is held by
// reference and must outlive the delegate, so the tests declare it before the bootstrapper.
class BrowserDelegate final : public browser::CBrowserProcessAppDelegate {
 public:
  BrowserDelegate(Journal& j, std::string name) : journal_(j), name_(std::move(name)) {}
  void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> line) override {
    journal_.calls.push_back(name_);
    line->AppendSwitch(name_);
  }

 private:
  Journal& journal_;
  std::string name_;
};

// A delegate with a scripted outcome: takes is its answer to a message, and throws makes its
// WebKit hook fail. The defaults give one that refuses messages and does not fail.
class RenderDelegate final : public renderer::CRenderProcessAppDelegate {
 public:
  RenderDelegate(Journal& j, std::string name, bool takes = false, bool throws = false)
      : journal_(j), name_(std::move(name)), takes_(takes), throws_(throws) {}
  void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine>) override {
    journal_.calls.push_back(name_);
  }
  void OnWebKitInitialized() override {
    journal_.calls.push_back(name_ + ".webkit");
    // Thrown after the entry is written, so the journal still shows that the delegate was reached.
    if (throws_) throw std::runtime_error("delegate failure");
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                CefRefPtr<CefProcessMessage>) override {
    journal_.calls.push_back(name_ + ".message");
    return takes_;
  }

 private:
  Journal& journal_;
  std::string name_;
  bool takes_, throws_;
};

TEST(ApplicationBootstrapperTest, RefusesTheSameDelegateTwice) {
  Journal journal;
  ApplicationBootstrapper bootstrapper;
  // Kept in a variable so that the very same object can be offered again. Identity is what counts:
  // the second "b" below has the same name and is accepted.
  auto browserDelegate = std::make_shared<BrowserDelegate>(journal, "b");
  bootstrapper.AddBrowserProcessAppDelegate(browserDelegate);
  bootstrapper.AddBrowserProcessAppDelegate(std::make_shared<BrowserDelegate>(journal, "b"));  // another object
  try {
    bootstrapper.AddBrowserProcessAppDelegate(browserDelegate);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The browser process app delegate has already been added");
  }
  auto renderDelegate = std::make_shared<RenderDelegate>(journal, "r");
  bootstrapper.AddRenderProcessAppDelegate(renderDelegate);
  try {
    bootstrapper.AddRenderProcessAppDelegate(renderDelegate);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The renderer process app delegate has already been added");
  }
}

// Adding a null delegate succeeds; the error comes later, from the constructor of an application
// that takes the set holding it.
TEST(ApplicationBootstrapperTest, NullDelegatesFailAtApplicationCreation) {
  ApplicationBootstrapper bootstrapper;
  bootstrapper.AddRenderProcessAppDelegate(nullptr);
  // The null sits in the render set, which neither of these two applications takes, so both are
  // created.
  EXPECT_NO_THROW(bootstrapper.CreateApp(ProcessType::Browser));
  EXPECT_NO_THROW(bootstrapper.CreateApp(ProcessType::Other));
  for (const auto type : {ProcessType::Renderer, ProcessType::SingleProcess}) {
    try {
      bootstrapper.CreateApp(type);
      FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Null pointer delegates are not accepted");
    }
  }
  brimlowutils::testing::LogCapture log;
  // The value 7 lies outside the enumerators, which run from 0 to 3. The capture starts just
  // before this call, so the failures above leave nothing in it.
  EXPECT_THROW(bootstrapper.CreateApp(static_cast<ProcessType>(7)), std::logic_error);
  // The whole list is compared, so one extra record or a change in the bracketed text fails the
  // test.
  EXPECT_EQ(log.Records(), (std::vector<brimlowutils::testing::LogRecord>{
                               {boost::log::trivial::fatal, "[ApplicationBootstrapper(75)] Check failed: false. "}}));
}

TEST(ApplicationBootstrapperTest, EachApplicationVisitsItsOwnDelegates) {
  Journal journal;
  ApplicationBootstrapper bootstrapper;
  bootstrapper.AddBrowserProcessAppDelegate(std::make_shared<BrowserDelegate>(journal, "b"));
  bootstrapper.AddRenderProcessAppDelegate(std::make_shared<RenderDelegate>(journal, "r"));
  // For the single process the order matters too: its ForEachDelegate visits the browser set
  // before the render set.
  const struct {
    ProcessType type;
    std::vector<std::string> visited;
  } cases[] = {
      {ProcessType::Browser, {"b"}},
      {ProcessType::Renderer, {"r"}},
      {ProcessType::Other, {}},
      {ProcessType::SingleProcess, {"b", "r"}},
  };
  for (const auto& c : cases) {
    // The four applications share the same delegates and journal, so entries of the previous case
    // must go first.
    journal.calls.clear();
    CefRefPtr<CClientApp> app = bootstrapper.CreateApp(c.type);
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    app->OnBeforeCommandLineProcessing(CefString(), line);
    EXPECT_EQ(journal.calls, c.visited) << static_cast<int>(c.type);
    // An application has a handler only when it derives from the matching base; the single-process
    // one derives from both and must offer both.
    EXPECT_EQ(app->GetBrowserProcessHandler() != nullptr,
              c.type == ProcessType::Browser || c.type == ProcessType::SingleProcess);
    EXPECT_EQ(app->GetRenderProcessHandler() != nullptr,
              c.type == ProcessType::Renderer || c.type == ProcessType::SingleProcess);
  }
}

TEST(ClientAppRendererTest, NotificationsSurviveFailingDelegatesAndMessagesStopAtTheFirstTaker) {
  Journal journal;
  ApplicationBootstrapper bootstrapper;
  // Both delegates throw and both take messages, because the set is ordered by address and either
  // may come first. The expected counts hold in both orders.
  bootstrapper.AddRenderProcessAppDelegate(std::make_shared<RenderDelegate>(journal, "a", true, true));
  bootstrapper.AddRenderProcessAppDelegate(std::make_shared<RenderDelegate>(journal, "b", true, true));
  // The application returns itself as the handler, so this reference keeps it alive after the
  // temporary from CreateApp is gone.
  CefRefPtr<CefRenderProcessHandler> handler = bootstrapper.CreateApp(ProcessType::Renderer)->GetRenderProcessHandler();
  brimlowutils::testing::LogCapture log;
  EXPECT_NO_THROW(handler->OnWebKitInitialized());
  EXPECT_EQ(journal.calls.size(), 1u) << "the loop stops at the failure, which is logged and dropped";
  const auto records = log.Records();
  // Fatal on a mismatch, since the first record is read next.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].severity, boost::log::trivial::error);
  EXPECT_NE(records[0].message.find("CClientAppRenderer::OnWebKitInitialized: a delegate failed"), std::string::npos)
      << records[0].message;
  journal.calls.clear();
  EXPECT_TRUE(handler->OnProcessMessageReceived(nullptr, nullptr, PID_BROWSER, CefProcessMessage::Create("m")));
  // One entry: the first delegate answered true, so the second was not asked.
  EXPECT_EQ(journal.calls.size(), 1u);
}

TEST(ClientAppRendererTest, NoTakerAnswersFalse) {
  Journal journal;
  ApplicationBootstrapper bootstrapper;
  bootstrapper.AddRenderProcessAppDelegate(std::make_shared<RenderDelegate>(journal, "a"));
  bootstrapper.AddRenderProcessAppDelegate(std::make_shared<RenderDelegate>(journal, "b"));
  // The single-process application has its own AnyDelegate loop, which this test runs in place of
  // the renderer's.
  CefRefPtr<CefRenderProcessHandler> handler =
      bootstrapper.CreateApp(ProcessType::SingleProcess)->GetRenderProcessHandler();
  EXPECT_FALSE(handler->OnProcessMessageReceived(nullptr, nullptr, PID_BROWSER, CefProcessMessage::Create("m")));
  // Two entries show that a false answer passes the message on to the next delegate.
  EXPECT_EQ(journal.calls.size(), 2u);
}

}  // namespace
}  // namespace cefclient
