// The Javascript binder end to end: a page that takes calls from native code (/dispatch), the
// router's page script, the browser half fed by the test's client, and the binder on a deferred task
// queue of the test's thread, which the test pumps while it waits. Calls are followed in the lines
// the remote-calls logger writes.
#include <cmath>
#include <optional>
#include <regex>

#include "brimlowutils/concurrency/non_blocking_task_manager.h"
#include "cefsetup/binder/remote_calls_logger.h"
#include "cefsetup/rpc/javascript_binder.h"
#include "cefsetup/rpc/tagged_binary_value.h"
#include "cefsetup/tests/routed_browser_test.h"
#include "platform/message_loop.h"

namespace {

using namespace cefengine::testing;
using namespace cefsetup::testing;
using namespace std::chrono_literals;
using brimlowutils::promise::PromiseObject;
using cefsetup::rpc::CefValuePromise;
using cefsetup::rpc::CJavascriptBinder;
using cefsetup::rpc::JavascriptArgument;
using cefsetup::rpc::JavascriptException;

// How a script call ended, seen from the binder's dispatcher (this thread).
struct Settled {
  // The optional separates a resolved call from one still open, whatever the pointer inside holds.
  std::optional<CefRefPtr<CefValue>> value;
  std::optional<std::string> error;  // the JavascriptException's text
  bool done() const { return value || error; }
};

class JavascriptBinderTest : public RoutedBrowserTest {
 protected:
  // The order matters: the page has to be loaded before the helpers run, or they would be defined
  // in a document that is about to be replaced.
  void SetUp() override {
    RoutedBrowserTest::SetUp();
    Open(server_.Url("/dispatch"));
    ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
    binder_ = std::make_unique<CJavascriptBinder>(tasks_.GetDispatcher(), log_);
    binder_->Connect(Browser(), router_, cefclient::DefaultMessageRouterConfig());
    RunOnUiAndWait([] {});  // the binder joined the router there
    Run(kReportHelpers);
  }
  // The binder goes before the base class tears down the browser. A test may have reset it
  // already, and then this reset does nothing.
  void TearDown() override {
    binder_.reset();
    if (started_) RunOnUiAndWait([] {});  // the binder left the router there
    RoutedBrowserTest::TearDown();
  }

  // Only sends the script: it neither waits for it to run nor reports its errors. Tests see the
  // effect through result messages, settled promises or the log.
  void Run(const std::string& code) { Browser()->GetMainFrame()->ExecuteJavaScript(code, "", 0); }

  // Waits while serving this thread's messages, so the binder's tasks run.
  static bool Pumping(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 30s) {
    return WaitFor(
        [&] {
          // Messages are served before the predicate is asked, so each check already sees the work
          // of the tasks that were ready. A wait that depends on a task of the binder has to come
          // through here, because the binder's queue is served by this thread.
          int exitCode = 0;
          platform::PumpPendingMessages(&exitCode);
          return predicate();
        },
        timeout);
  }
  // The predicate never holds, so messages are served for the whole time. Tests use this before
  // checking that something did not happen.
  static void PumpFor(std::chrono::milliseconds time) { Pumping([] { return false; }, time); }

  // Both callbacks share ownership of the Settled, so it stays alive when the promise settles
  // after the caller has dropped its own pointer.
  static std::shared_ptr<Settled> Watch(const CefValuePromise& promise) {
    auto settled = std::make_shared<Settled>();
    promise.Then([settled](CefRefPtr<CefValue> value) { settled->value = value; });
    promise.Catch([settled](const std::exception_ptr& error) {
      try {
        std::rethrow_exception(error);
      } catch (const JavascriptException& e) {
        settled->error = e.what();
      } catch (const std::exception& e) {
        // The prefix marks failures raised on the native side, so a test can tell them from an
        // error the page reported.
        settled->error = std::string("not the page's: ") + e.what();
      }
    });
    return settled;
  }
  // A timeout is recorded as a failure but does not end the test, and the unsettled state is
  // returned. Callers therefore check value or error before they dereference one.
  std::shared_ptr<Settled> Call(const std::string& function, const std::string& argumentsText) {
    auto settled = Watch(binder_->CallFunction(function, argumentsText));
    EXPECT_TRUE(Pumping([&] { return settled->done(); })) << function << argumentsText;
    return settled;
  }

  // The arguments of the "result" message tagged so, once it came.
  CefRefPtr<CefListValue> Result(const std::string& tag) {
    // Stays null when the wait times out, so callers assert it first. The answer begins at index
    // 1: the value for an ":ok" tag, the code and then the text for a ":failed" one.
    CefRefPtr<CefListValue> found;
    Pumping([&] { return (found = client_->FindResult(tag)) != nullptr; });
    return found;
  }


  // An operation whose promise the test settles.
  struct Held {
    // Null until the page's query reaches the operation, so tests wait for it to become set as the
    // sign that the call is running.
    std::shared_ptr<PromiseObject<CefRefPtr<CefValue>>> promise;
    CefRefPtr<CefListValue> args;
  };
  std::shared_ptr<Held> BindHeld(const std::string& name) {
    auto held = std::make_shared<Held>();
    binder_->BindOperation(name, CJavascriptBinder::AsyncOperation([this, held](CefRefPtr<CefListValue> args) {
      // The arguments are stored before the promise, so a test that sees the promise can read them
      // too.
      held->args = args;
      return CefValuePromise::New(tasks_.GetDispatcher(), [&](const auto& object) { held->promise = object; });
    }));
    return held;
  }

  // The log's lines about calls of that side ("C++", "Javascript") and name, without the list of
  // calls still pending.
  std::vector<std::string> LogLines(const std::string& side, const std::string& name) {
    // The stripped part depends on which other calls happen to be open, and exact comparisons
    // would vary with it. A line such as "succeed (... are still pending)" is reduced to
    // "succeed".
    static const std::regex pending(R"( \(.* are still pending\)$)");
    // The closing quote belongs to the prefix, so looking for "fail" does not also find a call
    // named "failed".
    const std::string prefix = side + " call \"" + name + "\" ";
    std::vector<std::string> lines;
    for (const auto& record : capture_.Records()) {
      if (record.message.starts_with(prefix)) lines.push_back(std::regex_replace(record.message.substr(prefix.size()), pending, ""));
    }
    return lines;
  }
  // The id the last call of that side and name started with (0: none).
  std::uint64_t IdOf(const std::string& side, const std::string& name) {
    std::uint64_t id = 0;
    // Later lines overwrite earlier ones, which leaves the last start. The prefix "started with id
    // " has 16 characters, so substr(16) begins at the digits.
    for (const auto& line : LogLines(side, name)) {
      if (line.starts_with("started with id ")) id = std::stoull(line.substr(16));
    }
    return id;
  }

  // Members are destroyed in reverse order of declaration, so the queue outlives the binder that
  // was given its dispatcher.
  brimlowutils::concurrency::CNonBlockingTaskManager tasks_;  // served by this thread
  brimlowutils::testing::LogCapture capture_;
  std::shared_ptr<cefsetup::binder::RemoteCallsLogger> log_ = std::make_shared<cefsetup::binder::RemoteCallsLogger>();
  std::unique_ptr<CJavascriptBinder> binder_;
};

CefRefPtr<CefValue> StringValue(const std::string& text) {
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetString(text);
  return value;
}

// Covers calls from the page to native code. Each ask ends in a message tagged with its first
// argument and ":ok" or ":failed", which Result then looks up.
TEST_F(JavascriptBinderTest, OperationsAnswerThePageWithValuesOrFailures) {
  binder_->BindOperation("nest", CJavascriptBinder::SyncOperation([](CefRefPtr<CefListValue> args) {
    CefRefPtr<CefDictionaryValue> inner = CefDictionaryValue::Create();
    // The received arguments are put into the answer, so one round trip checks both how arguments
    // are read and how nested results are written.
    inner->SetList("args", args);
    inner->SetBool("flag", true);
    CefRefPtr<CefListValue> outer = CefListValue::Create();
    outer->SetString(0, "first");
    outer->SetDictionary(1, inner);
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetList(outer);
    return value;
  }));
  binder_->BindOperation("throws", CJavascriptBinder::SyncOperation([](auto) -> CefRefPtr<CefValue> {
    throw std::runtime_error("broken here");
  }));
  binder_->BindOperation("throwsInt", CJavascriptBinder::SyncOperation([](auto) -> CefRefPtr<CefValue> { throw 42; }));
  binder_->BindOperation("rejects", CJavascriptBinder::AsyncOperation([this](auto) {
    return CefValuePromise::New(tasks_.GetDispatcher(), [](const auto& object) {
      object->Reject(std::make_exception_ptr(std::invalid_argument("rejected here")));
    });
  }));
  // Binding a name again replaces the earlier operation, so the page must get "second".
  binder_->BindOperation("twice", CJavascriptBinder::SyncOperation([](auto) { return StringValue("first"); }));
  binder_->BindOperation("twice", CJavascriptBinder::SyncOperation([](auto) { return StringValue("second"); }));

  // The text is compared exactly, and the two overloads differ in the case of its first letter.
  EXPECT_THAT([&] { binder_->BindOperation("x", CJavascriptBinder::SyncOperation()); },
              ::testing::ThrowsMessage<std::logic_error>("Cannot bind null function to Javascript"));
  EXPECT_THAT([&] { binder_->BindOperation("x", CJavascriptBinder::AsyncOperation()); },
              ::testing::ThrowsMessage<std::logic_error>("cannot bind null function to Javascript"));

  Run(R"js(
    ask('nest', 'nest', [7, {deep: [true, 'x', null]}]);
    ask('twice', 'twice', []);
    for (const name of ['throws', 'throwsInt', 'rejects', 'unknown']) ask(name, name, []);
  )js");

  CefRefPtr<CefListValue> nest = Result("nest:ok");
  ASSERT_TRUE(nest);
  CefRefPtr<CefListValue> outer = nest->GetList(1);
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->GetString(0), CefString("first"));
  CefRefPtr<CefDictionaryValue> inner = outer->GetDictionary(1);
  ASSERT_TRUE(inner);
  EXPECT_TRUE(inner->GetBool("flag"));
  // Numbers from the page arrive as doubles, so the 7 is read with GetDouble.
  EXPECT_EQ(inner->GetList("args")->GetDouble(0), 7.0);
  EXPECT_EQ(inner->GetList("args")->GetDictionary(1)->GetList("deep")->GetString(1), CefString("x"));

  CefRefPtr<CefListValue> twice = Result("twice:ok");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->GetString(1), CefString("second"));

  struct Failure {
    const char* name;
    // 1 stands for an operation that ran and failed, -1 for a query that was canceled, here
    // because the name is not bound.
    double code;
    const char* text;
  };
  const Failure failures[] = {
      {"throws", 1, "broken here"},
      {"throwsInt", 1, "API call did throw exception of unknown type"},
      {"rejects", 1, "rejected here"},
      {"unknown", -1, "The query has been canceled"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    CefRefPtr<CefListValue> failed = Result(std::string(f.name) + ":failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->GetDouble(1), f.code);
    EXPECT_EQ(failed->GetString(2), CefString(f.text));
    // An operation that ran leaves a start line and an end line. The log repeats the text the page
    // got, except for the thrown int, where each side has its own wording.
    if (f.code == 1) {
      const std::string error = f.name == std::string("throwsInt") ? "<unknown exception type>" : f.text;
      EXPECT_THAT(LogLines("C++", f.name), ::testing::ElementsAre(::testing::StartsWith("started with id "),
                                                                  "failed, error: " + error));
    }
  }
  EXPECT_THAT(LogLines("C++", "unknown"), ::testing::IsEmpty()) << "a name nobody bound starts no call";
  EXPECT_THAT(LogLines("C++", "nest"), ::testing::ElementsAre(::testing::StartsWith("started with id "), "succeed"));
}

// The page leaves while the operation runs: the query ends with the navigation, unanswered, and
// the operation's later result goes nowhere.
TEST_F(JavascriptBinderTest, AResultAfterThePageLeftIsDropped) {
  const auto slow = BindHeld("slow");
  Run("ask('slow', 'slow', ['a']);");
  ASSERT_TRUE(Pumping([&] { return slow->promise != nullptr; }));
  EXPECT_EQ(slow->args->GetString(0), CefString("a"));

  Browser()->GetMainFrame()->LoadURL(server_.Url("/green"));
  // Two lines are the start and the end. The second one appears while the operation's promise is
  // still open, so it must come from the navigation.
  ASSERT_TRUE(Pumping([&] { return LogLines("C++", "slow").size() == 2; })) << "the navigation ended the call";
  slow->promise->Resolve(StringValue("too late"));
  PumpFor(300ms);
  // The late Resolve adds no third line. The end is logged as "succeed" although the page never
  // got an answer.
  EXPECT_THAT(LogLines("C++", "slow"), ::testing::ElementsAre(::testing::StartsWith("started with id "), "succeed"));
  EXPECT_EQ(CountResults("slow:"), 0u);
}

// Destroying the binder answers open queries with the same code and text that an unbound name
// gets, so the page is not left waiting.
TEST_F(JavascriptBinderTest, DestroyingTheBinderFailsThePagesPendingQueries) {
  const auto held = BindHeld("hold");
  Run("ask('held', 'hold', []);");
  ASSERT_TRUE(Pumping([&] { return held->promise != nullptr; }));
  binder_.reset();
  CefRefPtr<CefListValue> failed = Result("held:failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->GetDouble(1), -1.0);
  EXPECT_EQ(failed->GetString(2), CefString("The query has been canceled"));
  // The promise lives on in held after the binder is gone. Settling it now must not send the page
  // a second answer, and the wait gives a wrong one time to show up.
  held->promise->Resolve(StringValue("after the binder"));
  PumpFor(300ms);
  EXPECT_EQ(CountResults("held:ok"), 0u);
}

// Covers calls from native code to the page. There, echo answers with its argument list and fail
// rejects with its argument.
TEST_F(JavascriptBinderTest, ScriptCallsSettleWithWhatThePageReports) {
  struct Case {
    const char* function;
    std::string argumentsText;
    std::optional<std::string> error;  // none: resolves
  };
  // The error text comes from a string or from the message of an Error. Other reasons, such as 42
  // or a plain object, give an empty text, but the call still fails.
  const Case cases[] = {
      {"echo", R"([1, {"a": [true, null]}, "x"])", std::nullopt},
      {"fail", R"(["said no"])", "said no"},
      {"fail", "[new Error('thrown')]", "thrown"},
      {"fail", "[42]", ""},
      {"fail", "[{text: 'x'}]", ""},
  };
  // All calls are started before the first one is awaited, so several are pending together and
  // each result has to find its own call.
  std::vector<std::shared_ptr<Settled>> settled;
  for (const auto& c : cases) settled.push_back(Watch(binder_->CallFunction(c.function, c.argumentsText)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(Pumping([&] { return settled[i]->done(); }));
    // The call is done at this point, so an empty error means that it resolved.
    EXPECT_EQ(settled[i]->error, cases[i].error);
  }
  CefRefPtr<CefListValue> echoed = (*settled[0]->value)->GetList();
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->GetDouble(0), 1.0);
  EXPECT_EQ(echoed->GetDictionary(1)->GetList("a")->GetType(1), VTYPE_NULL);
  EXPECT_EQ(echoed->GetString(2), CefString("x"));

  // Ids count from 1, in calling order, and each call ends once.
  EXPECT_THAT(LogLines("Javascript", "echo"), ::testing::ElementsAre("started with id 1", "succeed"));
  // Compared without order, because the order in which these pending calls end is not part of the
  // check.
  EXPECT_THAT(LogLines("Javascript", "fail"),
              ::testing::UnorderedElementsAre("started with id 2", "started with id 3", "started with id 4",
                                              "started with id 5", "failed, error: said no", "failed, error: thrown",
                                              "failed, error: ", "failed, error: "));

  // This overload writes the script text itself. The echoed list is then read back item by item to
  // show what each native type becomes after the round trip.
  const std::vector<JavascriptArgument> arguments{
      true,
      2.5,
      std::string("it's a/b \"quoted\""),
      std::u16string(u"wide \u00fc \U0001F600"),
      cefsetup::rpc::JavascriptDateTime(std::chrono::seconds(1709214330)),  // 2024-02-29 13:45:30 UTC
      nlohmann::ordered_json::array_t{1, "two"},
      nlohmann::ordered_json::object_t{{"k", nullptr}},
  };
  const auto typed = Watch(binder_->CallFunction("echo", arguments));
  ASSERT_TRUE(Pumping([&] { return typed->done(); }));
  ASSERT_TRUE(typed->value) << *typed->error;
  CefRefPtr<CefListValue> back = (*typed->value)->GetList();
  ASSERT_EQ(back->GetSize(), arguments.size());
  EXPECT_TRUE(back->GetBool(0));
  EXPECT_EQ(back->GetDouble(1), 2.5);
  EXPECT_EQ(back->GetString(2), CefString("it's a/b \"quoted\""));
  EXPECT_EQ(back->GetString(3), CefString(std::u16string(u"wide \u00fc \U0001F600")));
  // A date comes back as a tagged binary value. Its month counts from 1, so February is 2 here,
  // while the script text uses 1.
  const auto date = cefsetup::rpc::GetDateFromBinaryValue(back->GetBinary(4));
  ASSERT_TRUE(date);
  EXPECT_EQ(std::make_tuple(date->year, date->month, date->day_of_month, date->hour, date->minute, date->second),
            std::make_tuple(2024, 2, 29, 13, 45, 30));
  EXPECT_EQ(back->GetList(5)->GetString(1), CefString("two"));
  EXPECT_EQ(back->GetDictionary(6)->GetType("k"), VTYPE_NULL);

  // NaN is refused while the script text is written, so the exception leaves CallFunction directly
  // and does not come through a promise.
  EXPECT_THROW(binder_->CallFunction("echo", std::vector<JavascriptArgument>{std::nan("")}), std::invalid_argument);
}

TEST_F(JavascriptBinderTest, CancellingAScriptCallTellsThePageAndIgnoresItsResult) {
  const CefValuePromise promise = binder_->CallFunction("hold", "[]");
  const auto settled = Watch(promise);
  // CallFunction returns only the promise, so the test takes the id from the log.
  const std::uint64_t id = IdOf("Javascript", "hold");
  ASSERT_NE(id, 0u);
  EXPECT_THROW(promise.DoOnCancel([] {}), std::logic_error) << "the binder's cancel handler is installed";
  promise.object()->Cancel();

  std::shared_ptr<Settled> canceled;
  ASSERT_TRUE(Pumping([&] {
    // The cancellation needs time to reach the page, so the page's list of canceled calls is asked
    // for again on each poll until it has one entry. Every such Call pumps messages itself until
    // it settles.
    canceled = Call("canceled", "[]");
    return canceled->value && (*canceled->value)->GetList()->GetSize() == 1;
  }));
  // An entry holds the function's name and the call id, which ties the cancellation to this call
  // and not just to any call of "hold".
  CefRefPtr<CefListValue> call = (*canceled->value)->GetList()->GetList(0);
  EXPECT_EQ(call->GetString(0), CefString("hold"));
  EXPECT_EQ(call->GetDouble(1), static_cast<double>(id));
  EXPECT_THAT(LogLines("Javascript", "hold"), ::testing::ElementsAre(::testing::StartsWith("started"), "succeed"));

  // The late result comes before the next call's, so once that one settled the late one was seen.
  Run("cefclientSendCallbackResult(" + std::to_string(id) + ", 'late', true, 'late');");
  ASSERT_TRUE(Call("echo", "[]")->value);
  PumpFor(100ms);
  // Neither callback has run: canceling settles nothing for the watcher, and the late result
  // changes neither that nor the log.
  EXPECT_FALSE(settled->done());
  EXPECT_THAT(LogLines("Javascript", "hold"), ::testing::ElementsAre(::testing::StartsWith("started"), "succeed"));
}

// A script call goes to the main frame, and only its answer counts: a frame of another origin that
// guesses the call id neither settles the call nor uses it up.
TEST_F(JavascriptBinderTest, OnlyTheMainFrameAnswersScriptCalls) {
  Run("const f = document.createElement('iframe'); f.name = 'cross';"
      " f.src = 'http://localhost:" + std::to_string(server_.port()) + "/child'; document.body.appendChild(f);");
  // Plain WaitFor is enough, since no task of the binder is needed for the frame to appear.
  ASSERT_TRUE(WaitFor([&] { return Browser()->GetFrame("cross") != nullptr; }));
  CefRefPtr<CefFrame> cross = Browser()->GetFrame("cross");
  const auto settled = Watch(binder_->CallFunction("hold", "[]"));
  const std::uint64_t id = IdOf("Javascript", "hold");
  ASSERT_NE(id, 0u);

  cross->ExecuteJavaScript("cefclientSendCallbackResult(" + std::to_string(id) + ", 'forged', true, 'forged');", "", 0);
  // The logged refusal proves that the forged result arrived. Without this wait, the check below
  // could pass merely because the result was still on its way.
  ASSERT_TRUE(Pumping([&] {
    for (const auto& record : capture_.Records()) {
      if (record.message == "Javascript binder: a script call's result from a sub-frame was refused") return true;
    }
    return false;
  }));
  PumpFor(100ms);
  EXPECT_FALSE(settled->done());

  // The same id is used again, so this answer can settle the call only if the forged one left it
  // pending.
  Run("cefclientSendCallbackResult(" + std::to_string(id) + ", 'done', true, 'genuine');");
  ASSERT_TRUE(Pumping([&] { return settled->done(); }));
  ASSERT_TRUE(settled->value);
  EXPECT_EQ((*settled->value)->GetString(), CefString("genuine"));
}

// A call the page has not answered when its page goes fails: the page navigated, or the binder
// (its view) went. The host's completion comes either way.
TEST_F(JavascriptBinderTest, PendingScriptCallsFailWhenThePageGoes) {
  const auto navigatedAway = Watch(binder_->CallFunction("hold", "[]"));
  // Loading the same address again still replaces the page, so the open call fails and is not
  // carried over to the new document.
  Browser()->GetMainFrame()->LoadURL(server_.Url("/dispatch"));
  ASSERT_TRUE(Pumping([&] { return navigatedAway->done(); }));
  EXPECT_EQ(navigatedAway->error, "not the page's: The page went away before it answered the script call");

  // SetUp made the first load and the navigation the second. The helpers have to wait for it,
  // because the new document has none of the functions defined in the old one.
  ASSERT_TRUE(Pumping([&] { return client_->Locked([&] { return client_->loads.size() == 2; }); }));
  Run(kReportHelpers);
  ASSERT_TRUE(Call("echo", "[1]")->value) << "the new page answers";
  const auto binderGone = Watch(binder_->CallFunction("hold", "[]"));
  // The failure is delivered through the task queue, which outlives the binder, so pumping after
  // the reset still brings it.
  binder_.reset();
  ASSERT_TRUE(Pumping([&] { return binderGone->done(); }));
  EXPECT_EQ(binderGone->error, "not the page's: The page went away before it answered the script call");
}

// A call made while the main frame navigates goes to the page that comes, not the outgoing one,
// which may never answer it; it fails when that page does not load. A page without the dispatch
// function fails the call instead of leaving it unanswered.
TEST_F(JavascriptBinderTest, CallsMadeWhileThePageNavigatesWaitForTheNextPage) {
  struct Case {
    const char* path;
    bool stop;                       // the test stops the load
    std::optional<std::string> url;  // where href() answered from; none: the call fails
  };
  const Case cases[] = {
      {"/dispatch-later", false, "/dispatch-later"},
      {"/silent", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Counted before LoadURL, so the wait below ends with this navigation and not with an earlier
    // one.
    const std::size_t browses = client_->Locked([&] { return client_->browses.size(); });
    Browser()->GetMainFrame()->LoadURL(server_.Url(c.path));
    ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->browses.size() > browses; }); }));
    RunOnUiAndWait([] {});  // the router heard of the navigation
    const auto settled = Watch(binder_->CallFunction("href", "[]"));
    // If this call reached the page, its ask would raise answeredCount, which is expected to stay
    // at 0.
    const auto canceled = binder_->CallFunction("ask", R"(["nothing", []])");
    canceled.object()->Cancel();
    if (c.stop) {
      PumpFor(300ms);
      EXPECT_FALSE(settled->done()) << "held while the load goes on";
      Browser()->StopLoad();
    }
    ASSERT_TRUE(Pumping([&] { return settled->done(); }));
    if (c.url) {
      ASSERT_TRUE(settled->value) << *settled->error;
      // href reports the address of the page it ran in, which tells the incoming page from the
      // outgoing one.
      EXPECT_EQ((*settled->value)->GetString().ToString(), server_.Url(*c.url));
      const auto asked = Call("answeredCount", "[]");
      ASSERT_TRUE(asked->value);
      EXPECT_EQ((*asked->value)->GetDouble(), 0.0) << "a call cancelled while held never reaches a page";
    } else {
      // This text differs from the one for a call whose page went away, because the call was held
      // and never sent to a page.
      EXPECT_EQ(settled->error, "not the page's: The page the script call waited for did not load");
    }
  }

  Browser()->GetMainFrame()->LoadURL(server_.Url("/green"));
  // The load has to finish first. A call made during the navigation would be held, and this test
  // is about one sent straight to a page without the dispatch function.
  ASSERT_TRUE(Pumping([&] { return client_->LoadedWith([&](const auto& l) { return l.url == CefString(server_.Url("/green")); }); }));
  const auto undispatched = Call("href", "[]");
  ASSERT_TRUE(undispatched->error);
  // Only the function's name is required in the text, which leaves the rest of the wording open.
  EXPECT_THAT(*undispatched->error, ::testing::HasSubstr("cefclientDispatch"));
}

}  // namespace
