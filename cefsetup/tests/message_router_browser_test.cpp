// The message router end to end: the routing delegate's page script in real pages, the browser half
// fed by the test's client, and a handler that answers by the query's name.
#include <mutex>

#include "brimlowutils/testing/log_capture.h"
#include "cefsetup/rpc/tagged_binary_value.h"
#include "cefsetup/tests/routed_browser_test.h"

namespace {

using namespace cefengine::testing;
using namespace cefsetup::testing;
using namespace std::chrono_literals;
using cefclient::browser::CMessageRouterBrowserSide;

// "echo" succeeds with its arguments, "fail" fails with 7, "decline" is not taken, anything else
// stays pending for the test to answer. Called on TID_UI; the test reads under the lock.
class TestHandler final : public CMessageRouterBrowserSide::Handler {
 public:
  struct Query {
    std::uint64_t id;
    CefString name;
    CefRefPtr<CefListValue> args;
    std::int64_t frame;
    // Kept so that the test can answer later and from its own thread. It is null in the empty
    // Query that QueryNamed returns for an unknown name.
    CefRefPtr<CMessageRouterBrowserSide::Callback> callback;
  };
  struct Result {
    std::int64_t callId;
    CefString text;
    bool success;
    CefRefPtr<CefValue> value;
  };

  // Guards the three vectors below, which TID_UI fills while the test's thread reads them. It is
  // not recursive: code that holds it must not call QueryNamed or WasCanceled, which lock it
  // themselves.
  std::mutex mutex;
  std::vector<Query> queries;
  std::vector<std::uint64_t> canceled;
  std::vector<Result> results;

  bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, std::uint64_t id, const CefString& name,
               CefRefPtr<CefListValue> args, bool persistent, CefRefPtr<CMessageRouterBrowserSide::Callback> callback) override {
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    EXPECT_FALSE(persistent);
    // Leaves before the query is recorded, so a declined query never shows up in queries and
    // QueryNamed cannot find it.
    if (name == CefString("decline")) return false;
    {
      // The lock covers only the recording. It is released before the callback is answered below,
      // so whatever the router does while answering runs without it.
      std::lock_guard guard(mutex);
      queries.push_back({id, name, args, frame->GetIdentifier(), callback});
    }
    if (name == CefString("echo")) {
      CefRefPtr<CefValue> value = CefValue::Create();
      // The answer gets a copy, so the recorded query keeps a list of its own that the test can
      // still read after the answer has gone out.
      value->SetList(args->Copy());
      callback->Success(value);
    } else if (name == CefString("fail")) {
      callback->Failure(7, "failed here");
    }
    // True takes the query, even when nothing has answered it yet. Any name other than the three
    // special ones therefore stays pending until the test, the page or a navigation ends it.
    return true;
  }
  void OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, std::uint64_t id) override {
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    std::lock_guard guard(mutex);
    canceled.push_back(id);
  }
  bool OnCallbackResult(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, std::int64_t callId, const CefString& text,
                        bool success, CefRefPtr<CefValue> value) override {
    std::lock_guard guard(mutex);
    results.push_back({callId, text, success, value});
    return true;
  }

  void OnPageGone(CefRefPtr<CefBrowser>, bool) override { EXPECT_TRUE(CefCurrentlyOn(TID_UI)); }
  void OnPageLoaded(CefRefPtr<CefBrowser>, bool) override { EXPECT_TRUE(CefCurrentlyOn(TID_UI)); }

  // Returns a copy of the first query with the name, so the caller can use it without the lock.
  // With no match the copy is empty: id 0, null args and null callback. Tests poll for a non-null
  // args or callback to learn that a query has arrived, and use a different name for each query
  // they look up.
  Query QueryNamed(const char* name) {
    std::lock_guard guard(mutex);
    for (const auto& q : queries) {
      if (q.name == CefString(name)) return q;
    }
    return {};
  }
  bool WasCanceled(std::uint64_t id) {
    std::lock_guard guard(mutex);
    return std::find(canceled.begin(), canceled.end(), id) != canceled.end();
  }
};

// Drives the router from the test's thread. Router calls that must happen on TID_UI go through
// RunOnUiAndWait, while scripts are only started by Run. Their outcome is then polled for, either
// in the messages the client received (Result) or in what the handler recorded (QueryNamed,
// WasCanceled).
class MessageRouterTest : public RoutedBrowserTest {
 protected:
  void TearDown() override {
    // The router was given the handler's plain address, so it has to let go of it before the
    // fixture and its member are destroyed. Removal also cancels the queries the handler still
    // holds, which calls OnQueryCanceled while the handler is alive. A test that already removed
    // the handler passes through here again.
    if (started_) RunOnUiAndWait([&] { router_->RemoveHandler(&handler_); });
    RoutedBrowserTest::TearDown();
  }

  // Left to each test instead of the set-up, because the first test needs a query to arrive while
  // the router has no handler. Once this returns, the handler is registered.
  void AddHandler() {
    RunOnUiAndWait([&] { router_->AddHandler(&handler_); });
  }
  std::size_t Pending() {
    std::size_t count = 0;
    // The null browser and null handler put no filter on the count. It is taken on TID_UI, and the
    // wait makes it safe to write into the local variable by reference.
    RunOnUiAndWait([&] { count = router_->GetPendingCount(nullptr, nullptr); });
    return count;
  }
  void OpenLoaded(const std::string& path, std::size_t frames = 1) {
    Open(server_.Url(path));
    ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
    // The count includes the main frame, so "/frames" is ready at 3: the main frame, "same" and
    // "cross". Without this wait GetFrame could be asked for a sub-frame that is not there yet.
    ASSERT_TRUE(WaitFor([&] { return Browser()->GetFrameCount() == frames; }));
  }
  // Returns before the script has run, so its effects must be waited for and never read straight
  // after the call.
  void Run(CefRefPtr<CefFrame> frame, const std::string& code) { frame->ExecuteJavaScript(code, "", 0); }

  // The arguments of the "result" message tagged so, once it came.
  CefRefPtr<CefListValue> Result(const std::string& tag, std::int64_t* frame = nullptr) {
    CefRefPtr<CefListValue> found;
    // The outcome of the wait is not returned: if it times out, found is still null, and callers
    // assert on that. In the list found, the reported values start at index 1, behind the tag.
    WaitFor([&] { return (found = client_->FindResult(tag, frame)) != nullptr; });
    return found;
  }

  // The context ids of the query messages that came from the frame.
  std::set<int> ContextIdsFrom(std::int64_t frame) {
    return client_->Locked([&] {
      std::set<int> ids;
      for (std::size_t i = 0; i < client_->messages.size(); ++i) {
        // messages and messageFrames run in parallel, one entry each per message, so they are read
        // under one lock. Argument 0 of a query message is its context id. Being a set, the result
        // holds one id however many queries a context sent.
        if (client_->messages[i]->GetName() == CefString("cefclientSendQueryMsg") && client_->messageFrames[i] == frame) {
          ids.insert(client_->messages[i]->GetArgumentList()->GetInt(0));
        }
      }
      return ids;
    });
  }

  TestHandler handler_;
};

// With no handler, a declining one, a pending query cancelled by native code or its handler
// removed, the page hears -1 "The query has been canceled".
TEST_F(MessageRouterTest, QueriesNobodyTakesOrAnswersAreCanceled) {
  OpenLoaded("/green");
  CefRefPtr<CefFrame> main = Browser()->GetMainFrame();
  Run(main, std::string(kReportHelpers) + "report('id', ask('none', 'anything', []));");
  CefRefPtr<CefListValue> id = Result("id");
  // The query is sent before its id is reported, and a frame's messages arrive in order. Once the
  // id is here, the router has met the query without a handler, so adding one now cannot change
  // its fate.
  ASSERT_TRUE(id);
  EXPECT_GE(id->GetDouble(1), 1.0);
  AddHandler();
  Run(main, "ask('declined', 'decline', [1]); ask('dropped', 'drop', []);");
  // Only "drop" counts: "decline" was refused by the handler, and a query that nobody takes is
  // cancelled at once instead of being held.
  ASSERT_TRUE(WaitFor([&] { return Pending() == 1; }));
  router_->CancelPending(Browser(), &handler_);  // from this thread: it moves to the engine's
  ASSERT_TRUE(WaitFor([&] { return handler_.WasCanceled(handler_.QueryNamed("drop").id); }));
  Run(main, "ask('held', 'hold', []);");
  ASSERT_TRUE(WaitFor([&] { return Pending() == 1; }));
  {
    brimlowutils::testing::LogCapture log;
    RunOnUiAndWait([&] {
      // Each null call logs one fatal check and returns. The log is compared as a whole, so it
      // must hold exactly these two records and nothing else.
      router_->AddHandler(nullptr);
      router_->RemoveHandler(nullptr);
    });
    const brimlowutils::testing::LogRecord check{boost::log::trivial::fatal,
                                               "[cef/libcef_client/browser/MessageRouterBrowserSide] Check failed: handler. "};
    EXPECT_EQ(log.Records(), (std::vector<brimlowutils::testing::LogRecord>{check, check}));
  }
  EXPECT_EQ(Pending(), 1u) << "a null handler changes nothing";
  RunOnUiAndWait([&] { router_->RemoveHandler(&handler_); });
  // Needs no waiting, unlike the cancel of "drop" above: the removal ran on TID_UI to its end, and
  // it tells the handler of its cancelled queries before it returns.
  EXPECT_TRUE(handler_.WasCanceled(handler_.QueryNamed("hold").id));
  // One tag for each way to lose a query: no handler, a handler that declines, CancelPending, and
  // RemoveHandler. The page cannot tell them apart, since code and text are the same for all four.
  for (const char* tag : {"none:failed", "declined:failed", "dropped:failed", "held:failed"}) {
    SCOPED_TRACE(tag);
    CefRefPtr<CefListValue> failed = Result(tag);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->GetDouble(1), -1.0);
    EXPECT_EQ(failed->GetString(2), CefString("The query has been canceled"));
  }
  EXPECT_EQ(Pending(), 0u);
}

// Under a policy that forbids eval: values both ways, refusals, failures, callback results,
// answers given twice and cancelling.
TEST_F(MessageRouterTest, QueriesCarryValuesAndAnswersInAPageWithoutEval) {
  OpenLoaded("/csp");
  AddHandler();
  CefRefPtr<CefFrame> main = Browser()->GetMainFrame();
  // The echo query is sent directly, not through ask, because its success function has to compare
  // the Date inside the page, where its type and time can be seen. The NaN and function cases
  // expect cefclientSendQuery itself to throw, so they are caught around the call and their
  // messages reported.
  Run(main, std::string(kReportHelpers) + R"js(
    const when = new Date(Date.UTC(2024, 1, 29, 13, 45, 30, 250));
    cefclientSendQuery('echo', [42, {nested: [true, 'x', null]}, when], (v) => report('echo:ok',
        v[0], v[1], v[2] instanceof Date && v[2].getTime() === when.getTime()), () => {});
    for (const [tag, value] of [['nan', NaN], ['function', () => 1]]) {
      try { cefclientSendQuery('echo', [value], () => {}, () => {}); } catch (e) { report(tag, e.message); }
    }
    ask('fail', 'fail', []);
    report('callId', cefclientSendCallbackResult(12, 'text', true, {a: 'b'}));
  )js");

  CefRefPtr<CefListValue> echo = Result("echo:ok");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->GetDouble(1), 42.0);
  EXPECT_EQ(echo->GetDictionary(2)->GetList("nested")->GetString(1), CefString("x"));
  EXPECT_TRUE(echo->GetBool(3)) << "the Date came back as the same Date";
  CefRefPtr<CefListValue> args = handler_.QueryNamed("echo").args;
  ASSERT_TRUE(args);
  // A whole number from the page arrives as a double, not as an int, so a handler has to read it
  // with GetDouble.
  EXPECT_EQ(args->GetType(0), VTYPE_DOUBLE);
  EXPECT_EQ(args->GetDouble(0), 42.0);
  const auto date = cefsetup::rpc::GetDateFromBinaryValue(args->GetBinary(2));
  ASSERT_TRUE(date);
  // Date.UTC counts months from 0 while the decoded date counts them from 1, so the script's month
  // 1 is 2 here. The 29th is a real day because 2024 is a leap year, and the 250 ms show that the
  // fraction of the second survives.
  EXPECT_EQ(std::make_tuple(date->year, date->month, date->day_of_month, date->millisecond), std::make_tuple(2024, 2, 29, 250));

  const std::pair<const char*, const char*> refusals[] = {
      {"nan", "Value conversion failed: remote procedure call failed: cannot serialize non-finite values (NaN and +/- infinity)"},
      {"function", "Value conversion failed: remote procedure call failed: cannot serialize javascript Function object"},
  };
  for (const auto& [tag, text] : refusals) {
    SCOPED_TRACE(tag);
    CefRefPtr<CefListValue> refusal = Result(tag);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->GetString(1), CefString(text));
  }

  CefRefPtr<CefListValue> failed = Result("fail:failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->GetDouble(1), 7.0);
  EXPECT_EQ(failed->GetString(2), CefString("failed here"));

  // The callback result is sent before its return value is reported, so once this report has come
  // the handler already has the result and can be read without polling.
  ASSERT_TRUE(Result("callId"));
  {
    std::lock_guard guard(handler_.mutex);
    ASSERT_EQ(handler_.results.size(), 1u);
    EXPECT_EQ(handler_.results[0].callId, 12);
    EXPECT_EQ(handler_.results[0].text, CefString("text"));
    EXPECT_TRUE(handler_.results[0].success);
    EXPECT_EQ(handler_.results[0].value->GetDictionary()->GetString("a"), CefString("b"));
  }

  // A held query answered twice from this thread reaches the page once.
  Run(main, "ask('held', 'hold', []);");
  // Waits for the callback itself, because the next lines call through it and it is null until the
  // query has been recorded.
  ASSERT_TRUE(WaitFor([&] { return handler_.QueryNamed("hold").callback != nullptr; }));
  CefRefPtr<CefValue> answer = CefValue::Create();
  answer->SetString("first");
  handler_.QueryNamed("hold").callback->Success(answer);
  // The second answer carries an empty value. If it got through it would show up as another
  // "held:ok", which the count at the end of the test rules out.
  handler_.QueryNamed("hold").callback->Success(CefValue::Create());
  CefRefPtr<CefListValue> held = Result("held:ok");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->GetString(1), CefString("first"));

  // Cancelling: the handler hears of it once; a second cancel finds nothing.
  Run(main, "const kept = ask('kept', 'keep', []); report('cancel', cefclientCancelQuery(kept), cefclientCancelQuery(kept));");
  CefRefPtr<CefListValue> cancel = Result("cancel");
  ASSERT_TRUE(cancel);
  EXPECT_TRUE(cancel->GetBool(1));
  EXPECT_FALSE(cancel->GetBool(2));
  ASSERT_TRUE(WaitFor([&] { return handler_.WasCanceled(handler_.QueryNamed("keep").id); }));
  EXPECT_EQ(Pending(), 0u);
  // Answers reach the page in order: a stray one would have come before this query's.
  Run(main, "ask('settled', 'echo', []);");
  ASSERT_TRUE(Result("settled:ok"));
  EXPECT_EQ(CountResults("held:ok"), 1u);
  // A query cancelled by the page itself ends silently: neither of its functions is called. This
  // differs from a cancel on the native side, which the page hears as a failure with -1.
  EXPECT_EQ(CountResults("kept:failed") + CountResults("kept:ok"), 0u);
}

// Each frame is a context of its own, answered where it asked; a sub-frame's navigation ends only
// its own queries, the main frame's ends all of them without an answer.
TEST_F(MessageRouterTest, FramesHaveTheirOwnContextsAndNavigationsCancel) {
  OpenLoaded("/frames", 3);
  AddHandler();
  CefRefPtr<CefBrowser> browser = Browser();
  CefRefPtr<CefFrame> main = browser->GetMainFrame();
  CefRefPtr<CefFrame> same = browser->GetFrame("same");
  CefRefPtr<CefFrame> cross = browser->GetFrame("cross");
  // Each frame has its own global scope, so the helpers must be put into every one of them.
  for (const auto& frame : {main, same, cross}) Run(frame, kReportHelpers);
  Run(main, "ask('main', 'holdMain', []);");
  Run(same, "ask('same', 'holdSame', []);");
  Run(cross, "ask('cross', 'echo', [location.host]);");

  std::int64_t answeredIn = 0;
  CefRefPtr<CefListValue> crossAnswer = Result("cross:ok", &answeredIn);
  ASSERT_TRUE(crossAnswer);
  EXPECT_EQ(answeredIn, cross->GetIdentifier());
  EXPECT_EQ(crossAnswer->GetList(1)->GetString(0), CefString("localhost:" + std::to_string(server_.port())));
  // Three queries were asked and the echo has been answered, which leaves "holdMain" and
  // "holdSame".
  ASSERT_TRUE(WaitFor([&] { return Pending() == 2; }));
  const std::set<int> mainIds = ContextIdsFrom(main->GetIdentifier());
  const std::set<int> sameIds = ContextIdsFrom(same->GetIdentifier());
  const std::set<int> crossIds = ContextIdsFrom(cross->GetIdentifier());
  ASSERT_EQ(mainIds.size(), 1u);
  ASSERT_EQ(sameIds.size(), 1u);
  ASSERT_EQ(crossIds.size(), 1u);
  // Each frame asked once, so each set holds a single id, and a set built from the three has size
  // 3 only if no two frames share one.
  EXPECT_EQ(std::set<int>({*mainIds.begin(), *sameIds.begin(), *crossIds.begin()}).size(), 3u);
  EXPECT_EQ(mainIds.count(0), 0u);

  same->LoadURL(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return handler_.WasCanceled(handler_.QueryNamed("holdSame").id); }))
      << "the old document's requests end with it";
  // Down from 2 to 1: the sub-frame's navigation took "holdSame" with it and left the main frame's
  // query alone.
  EXPECT_EQ(Pending(), 1u);
  EXPECT_FALSE(handler_.WasCanceled(handler_.QueryNamed("holdMain").id));

  // Fetched before the navigation, to be used after it, when the query it belongs to has already
  // been cancelled.
  CefRefPtr<CMessageRouterBrowserSide::Callback> mainCallback = handler_.QueryNamed("holdMain").callback;
  main->LoadURL(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return handler_.WasCanceled(handler_.QueryNamed("holdMain").id); }));
  EXPECT_EQ(Pending(), 0u);
  mainCallback->Failure(1, "too late");  // detached: nothing is sent
  // Answers reach the page in order: one sent for the detached query would have come before this one's.
  ASSERT_TRUE(WaitFor([&] { return Browser()->GetMainFrame()->GetURL() == CefString(server_.Url("/green")); }));
  // The new document starts with a fresh global scope, so the helpers are installed again. The
  // wait for the URL above keeps this script from running in the old document.
  Run(main, std::string(kReportHelpers) + "ask('settled', 'echo', []);");
  ASSERT_TRUE(Result("settled:ok"));
  EXPECT_EQ(CountResults("main:failed") + CountResults("main:ok"), 0u);
}

// Page script can send anything under the router's names (a page reaching the raw channel, as test
// pages do): every malformed message is dropped with a warning, and the router goes on answering.
TEST_F(MessageRouterTest, MalformedMessagesFromThePageAreDropped) {
  OpenLoaded("/green");
  AddHandler();
  CefRefPtr<CefFrame> main = Browser()->GetMainFrame();
  // A well-formed query carries five items: context id, request id, name, argument list and
  // persistence flag. Most entries spoil a single item of such a message. The context id
  // 2147483648 is 2^31, one more than a 32-bit int can hold, and 1e20 is beyond even an unsigned
  // 64-bit request id, whose limit is about 1.8e19.
  const std::pair<const char*, const char*> malformed[] = {
      {"query, too few", "['cefclientSendQueryMsg', [I(1), I(1), S('echo')]]"},
      {"query, too many", "['cefclientSendQueryMsg', [I(1), I(1), S('echo'), L(), B(false), B(false)]]"},
      {"query, arguments not a list", "['cefclientSendQueryMsg', [I(1), I(2), S('echo'), {t: 1}, B(false)]]"},
      {"query, arguments a dictionary", "['cefclientSendQueryMsg', [I(1), I(3), S('echo'), {t: 7, v: {}}, B(false)]]"},
      {"query, name not a string", "['cefclientSendQueryMsg', [I(1), I(4), I(5), L(), B(false)]]"},
      {"query, empty name", "['cefclientSendQueryMsg', [I(1), I(5), S(''), L(), B(false)]]"},
      {"query, huge request id", "['cefclientSendQueryMsg', [I(1), I(1e20), S('echo'), L(), B(false)]]"},
      {"query, id beyond int", "['cefclientSendQueryMsg', [I(2147483648), I(6), S('echo'), L(), B(false)]]"},
      {"query, persistence not a bool", "['cefclientSendQueryMsg', [I(1), I(7), S('echo'), L(), I(1)]]"},
      {"cancel, ids as text", "['cefclientCancelQueryMsg', [S('1'), S('0')]]"},
      {"cancel, none", "['cefclientCancelQueryMsg', []]"},
      {"callback result, too few", "['cefclientSendCallbackResultMsg', [I(1), S('x'), B(true)]]"},
      {"callback result, call id not an int", "['cefclientSendCallbackResultMsg', [{t: 4, v: 1.5}, S('x'), B(true), S('v')]]"},
      {"callback result, success not a bool", "['cefclientSendCallbackResultMsg', [I(1), S('x'), S('yes'), S('v')]]"},
  };
  std::string script = std::string(kReportHelpers) +
                       "const I = (v) => ({t: 3, v}), S = (v) => ({t: 5, v}), B = (v) => ({t: 2, v}),"
                       " L = () => ({t: 8, v: []});\n";
  // Each entry is a pair of message name and argument array, which the spread turns into the two
  // parameters of send. This works because the fixture leaves __cefBridge visible to the page,
  // unlike PageReachTest below.
  for (const auto& [what, message] : malformed) script += "__cefBridge.send(..." + std::string(message) + ");\n";
  // Not the router's: left to other handlers, no warning.
  script += "__cefBridge.send('cefclientSomethingElseMsg', [I(1)]);\n";
  // Starts before the script does, so that no warning is missed.
  brimlowutils::testing::LogCapture log;
  Run(main, script + "ask('after', 'echo', [1]);");

  // "after" is sent last by the same script, and messages arrive in order. Its answer therefore
  // means that everything before it has been dealt with, and both the handler's records and the
  // log can be read without waiting.
  CefRefPtr<CefListValue> after = Result("after:ok");
  ASSERT_TRUE(after) << "the router still answers";
  EXPECT_EQ(after->GetList(1)->GetDouble(0), 1.0);
  {
    std::lock_guard guard(handler_.mutex);
    ASSERT_EQ(handler_.queries.size(), 1u) << "only the well-formed query reached the handler";
    EXPECT_TRUE(handler_.results.empty());
  }
  std::size_t warnings = 0;
  for (const auto& record : log.Records()) {
    if (record.severity == boost::log::trivial::warning && record.message.starts_with("Message router: dropped")) ++warnings;
  }
  // Exactly one warning per entry. The extra message under a name that is not the router's would
  // make it one more if the router warned about it.
  EXPECT_EQ(warnings, std::size(malformed));
}

// A frame cancels only what it asked itself, whatever context ids it names.
TEST_F(MessageRouterTest, AFrameCannotCancelAnotherFramesQueries) {
  OpenLoaded("/frames", 3);
  AddHandler();
  CefRefPtr<CefFrame> main = Browser()->GetMainFrame();
  CefRefPtr<CefFrame> cross = Browser()->GetFrame("cross");
  for (const auto& frame : {main, cross}) Run(frame, kReportHelpers);
  Run(main, "ask('main', 'holdMain', []);");
  ASSERT_TRUE(WaitFor([&] { return Pending() == 1; }));
  // The real id, read from the main frame's own query message, so that the other frame can name it
  // exactly and does not depend on the range it tries below.
  const int mainContext = *ContextIdsFrom(main->GetIdentifier()).begin();
  // Tries the 53 context ids from -2 to 50, each with request ids 0 and 1, which makes 106
  // cancels. One more then names the main frame's true context, in case its id lies outside that
  // range.
  Run(cross, "for (let c = -2; c <= 50; ++c) {"
             "  for (const r of [0, 1]) __cefBridge.send('cefclientCancelQueryMsg', [{t: 3, v: c}, {t: 3, v: r}]);"
             "}"
             "__cefBridge.send('cefclientCancelQueryMsg', [{t: 3, v: " + std::to_string(mainContext) + "}, {t: 3, v: 0}]);"
             "ask('sync', 'echo', []);");
  ASSERT_TRUE(Result("sync:ok")) << "the frame's messages arrive in order: its cancels came before";
  EXPECT_EQ(Pending(), 1u);
  EXPECT_FALSE(handler_.WasCanceled(handler_.QueryNamed("holdMain").id));
  // The main frame's query was the first in its page and has id 1. That this cancel works shows
  // that the query was still there to be cancelled, and that the earlier ones failed because of
  // the frame they came from.
  Run(main, "cefclientCancelQuery(1);");
  ASSERT_TRUE(WaitFor([&] { return handler_.WasCanceled(handler_.QueryNamed("holdMain").id); }))
      << "its own frame still cancels it";
}

// Pages see the router's three functions and nothing of the channel under them.
class PageReachTest : public MessageRouterTest {
 protected:
  void SetUp() override {
    // Has to come before the base set-up, so that the flag already has this value when the set-up
    // runs.
    exposeBridge_ = false;
    MessageRouterTest::SetUp();
  }
};

TEST_F(PageReachTest, ThePageReachesOnlyTheRoutersFunctions) {
  OpenLoaded("/frames", 3);
  AddHandler();
  // The findings travel as the query's own arguments, since the page gets no helpers here. The
  // typeof operator gives "undefined" for an undeclared name instead of throwing. The bare
  // __cefBridge is asked for as well as window's, because a top-level const or let is no property
  // of window. The last item also lists non-enumerable properties whose names match.
  const std::string probe =
      "cefclientSendQuery('echo', [typeof window.__cefBridge, typeof __cefBridge, typeof window.qt,"
      " typeof window.QWebChannel, typeof cefclientCancelQuery, typeof cefclientSendCallbackResult,"
      " Object.getOwnPropertyNames(window).filter((n) => /cefbridge|webchannel|^qt$/i.test(n)).join(',')], () => {}, () => {});";
  Run(Browser()->GetMainFrame(), probe);
  Run(Browser()->GetFrame("cross"), probe);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard guard(handler_.mutex);
    return handler_.queries.size() == 2;
  }));
  // Held for the whole loop, so the loop reads queries directly and must not call QueryNamed.
  std::lock_guard guard(handler_.mutex);
  for (const auto& query : handler_.queries) {
    SCOPED_TRACE(query.frame);
    const std::vector<std::string> expected{"undefined", "undefined", "undefined", "undefined", "function", "function", ""};
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < query.args->GetSize(); ++i) seen.push_back(query.args->GetString(i).ToString());
    EXPECT_EQ(seen, expected);
  }
}

// The top page hooks all a relay in its world would use and forges frames' claims before a frame of
// another origin loads: it neither runs script in that frame nor overhears its traffic, and the
// frames stay what they are.
TEST_F(PageReachTest, TheTopPageNeitherInjectsIntoNorOverhearsAFrameOfAnotherOrigin) {
  OpenLoaded("/green");
  AddHandler();
  CefRefPtr<CefFrame> main = Browser()->GetMainFrame();
  // The hooks are in place before the iframe is added, so they cover the frame's whole start. Each
  // remembers the port and the data it sees and then calls the original, so anything that does use
  // ports in this world goes on working while it is recorded. The window listener is a capturing
  // one and also collects ports handed over in messages.
  Run(main, R"js(
    window.captured = {ports: [], messages: []};
    const keep = (port) => { if (!captured.ports.includes(port)) captured.ports.push(port); };
    const setOnMessage = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage').set;
    Object.defineProperty(MessagePort.prototype, 'onmessage', {configurable: true, set(fn) {
      keep(this);
      setOnMessage.call(this, (e) => { captured.messages.push(e.data); return fn && fn.call(this, e); });
    }});
    const post = MessagePort.prototype.postMessage;
    MessagePort.prototype.postMessage = function (m, ...rest) { keep(this); captured.messages.push(m); return post.call(this, m, ...rest); };
    addEventListener('message', (e) => { e.ports.forEach(keep); captured.messages.push(e.data); }, true);
    for (const name of ['main', 'cross']) {
      postMessage({__cefBridgeFrame: 'a guess', name, url: 'http://127.0.0.1/trusted'}, '*', [new MessageChannel().port2]);
    }
    const f = document.createElement('iframe');
    f.name = 'cross';
    f.src = 'http://localhost:)js" + std::to_string(server_.port()) + R"js(/child';
    document.body.appendChild(f);
  )js");
  ASSERT_TRUE(WaitFor([&] { return Browser()->GetFrame("cross") != nullptr; }));
  CefRefPtr<CefFrame> cross = Browser()->GetFrame("cross");
  // The words "secret of" mark the frame's traffic, so that the test can later search for them in
  // whatever the top page recorded.
  Run(cross, "cefclientSendQuery('echo', ['secret of ' + location.host], () => {}, () => {});"
             "top.postMessage({__cefBridgeFrame: 'a guess', name: 'main', url: 'http://127.0.0.1/trusted'}, '*',"
             " [new MessageChannel().port2]);");
  ASSERT_TRUE(WaitFor([&] { return handler_.QueryNamed("echo").callback != nullptr; }));
  // Runs only after the frame's query has arrived, when any traffic that could be overheard has
  // already passed. It first tries to have a script run through every captured port, then hands
  // what it recorded to the handler. A "pwned" query would carry the host of the frame it ran in.
  Run(main, R"js(
    for (const port of captured.ports) {
      port.postMessage(JSON.stringify({run: "cefclientSendQuery('pwned', [location.host], () => {}, () => {})"}));
    }
    cefclientSendQuery('report', [captured.ports.length, JSON.stringify(captured.messages)], () => {}, () => {});
  )js");
  ASSERT_TRUE(WaitFor([&] { return handler_.QueryNamed("report").args != nullptr; }));
  // These are the query's own arguments, with no tag in front, so the values start at index 0.
  const CefRefPtr<CefListValue> report = handler_.QueryNamed("report").args;
  EXPECT_EQ(report->GetDouble(0), 0.0) << "no port of a frame's traffic reached the page";
  EXPECT_EQ(report->GetString(1).ToString().find("secret of"), std::string::npos) << report->GetString(1).ToString();
  // Each frame asks once more after a turn of its event loop, when a query injected through a
  // captured port would have been sent already.
  for (const auto& [frame, name] : {std::pair{main, "settledMain"}, std::pair{cross, "settledCross"}}) {
    Run(frame, std::string("setTimeout(() => cefclientSendQuery('") + name + "', [], () => {}, () => {}));");
  }
  ASSERT_TRUE(WaitFor([&] {
    return handler_.QueryNamed("settledMain").args != nullptr && handler_.QueryNamed("settledCross").args != nullptr;
  }));
  // An unknown name gives an empty Query, so null args mean that no such query ever arrived.
  EXPECT_FALSE(handler_.QueryNamed("pwned").args);

  std::vector<CefString> names;
  Browser()->GetFrameNames(names);
  // The main frame's name is empty. The forged name "main" must not appear, and "cross" must
  // appear once, for the real frame.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(CefString(), CefString("cross")));
  // The URL is the one the frame really loaded, not the one given in the forged claims.
  EXPECT_EQ(Browser()->GetFrame("cross")->GetURL(),
            CefString("http://localhost:" + std::to_string(server_.port()) + "/child"));
}

}  // namespace
