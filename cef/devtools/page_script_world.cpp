/*
 * Keeps a map from session and context id to frame, fed by the connection's events and read both
 * ways: a binding call finds its frame there, and Evaluate finds a frame's newest context.
 * Sessions of attached frames pass from OnEvent through a queue to the setup thread, which runs on
 * them the same Prepare that Install runs on the page's session. One mutex guards this state and
 * is released before a command is sent or the listener is called. Events must reach OnEvent before
 * Install, as contexts are learnt from them alone.
 */
#include "cef/devtools/page_script_world.h"

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <vector>

#include <boost/log/trivial.hpp>

namespace cef::devtools {

PageScriptWorld::PageScriptWorld(DevToolsConnection& connection, std::string pageSession, std::string script,
                                 CallListener onCall)
    : connection_(connection),
      pageSession_(std::move(pageSession)),
      script_(std::move(script)),
      onCall_(std::move(onCall)),
      sessions_{pageSession_},
      setup_([this] { SetUpFrames(); }) {}

PageScriptWorld::~PageScriptWorld() {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  {
    std::lock_guard guard(mutex_);
    // Set under the mutex, so the setup thread cannot test the flag, miss the notification and
    // then sleep for good.
    stopping_ = true;
  }
  queued_.notify_one();
  setup_.join();
}

void PageScriptWorld::Install() {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  Prepare(pageSession_);
}

void PageScriptWorld::Prepare(const std::string& session) {
  // One session runs its commands in order: the binding is there before the script first runs,
  // and a held frame is let go only once both are set.
  const std::vector<std::pair<std::string, Json>> steps{
      {"Runtime.enable", Json::object()},
      // Without it, scripts for new documents run only at once, never in a new document.
      {"Page.enable", Json::object()},
      {"Runtime.addBinding", {{"name", kBindingName}, {"executionContextName", kWorldName}}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", script_}, {"worldName", kWorldName}, {"runImmediately", true}}},
      // Only frames: another target held here would never be let go.
      {"Target.setAutoAttach",
       {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}, {"filter", {{{"type", "iframe"}}}}}},
      {"Runtime.runIfWaitingForDebugger", Json::object()},
  };
  std::vector<std::future<Json>> answers;
  // Every step is sent before the first answer is awaited, so a refused early step does not keep
  // runIfWaitingForDebugger from a held frame.
  for (const auto& [method, params] : steps) answers.push_back(connection_.Send(method, params, session));
  for (std::size_t i = 0; i < steps.size(); ++i) AwaitAnswer(answers[i], steps[i].first);
}

void PageScriptWorld::SetUpFrames() {
  for (;;) {
    std::string session;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !waitingSessions_.empty(); });
      if (stopping_) return;
      session = std::move(waitingSessions_.front());
      waitingSessions_.pop_front();
    }
    // An exception leaving the thread's function would end the process. The lock is released by
    // now: OnEvent needs it on the reader thread, which also delivers the answers Prepare waits
    // for.
    try {
      Prepare(session);
    } catch (const std::exception& e) {
      // A frame may go while it is set up.
      BOOST_LOG_TRIVIAL(warning) << "page script: the frame of session " << session << " was not set up: " << e.what();
    }
  }
}

void PageScriptWorld::OnEvent(const std::string& method, const Json& params, const std::string& sessionId) {
  std::unique_lock lock(mutex_);
  if (!sessions_.contains(sessionId)) return;
  if (method == "Runtime.executionContextCreated") {
    const Json& context = params.at("context");
    const Json auxData = context.value("auxData", Json::object());
    if (context.value("name", "") != kWorldName || auxData.value("type", "") != "isolated") return;
    // The session is part of the key because context ids may repeat between sessions.
    contexts_[{sessionId, context.at("id").get<int>()}] = {auxData.value("frameId", ""), nextOrder_++};
  } else if (method == "Runtime.executionContextDestroyed") {
    contexts_.erase({sessionId, params.at("executionContextId").get<int>()});
  } else if (method == "Runtime.executionContextsCleared") {
    Forget(sessionId);
  } else if (method == "Target.attachedToTarget") {
    const std::string frameSession = params.at("sessionId");
    // Listed before its setup, or the contexts that setup creates would be dropped by the check at
    // the top.
    sessions_.insert(frameSession);
    waitingSessions_.push_back(frameSession);
    queued_.notify_one();
  } else if (method == "Target.detachedFromTarget") {
    const std::string frameSession = params.at("sessionId");
    sessions_.erase(frameSession);
    Forget(frameSession);
  } else if (method == "Runtime.bindingCalled" && params.value("name", "") == kBindingName) {
    const auto found = contexts_.find({sessionId, params.at("executionContextId").get<int>()});
    if (found == contexts_.end()) {
      BOOST_LOG_TRIVIAL(warning) << "page script: dropped a call from an unknown context of session " << sessionId;
      return;
    }
    const std::string frameId = found->second.frameId;
    // Otherwise a slow listener would hold up Evaluate on the owner thread, which takes the same
    // mutex.
    lock.unlock();
    onCall_(frameId, params.value("payload", ""));
  }
}

void PageScriptWorld::Forget(const std::string& session) {
  std::erase_if(contexts_, [&](const auto& entry) { return entry.first.first == session; });
}

PageScriptWorld::Json PageScriptWorld::Evaluate(const std::string& frameId, const std::string& expression) {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  std::optional<Context> context;
  {
    std::lock_guard guard(mutex_);
    std::uint64_t order = 0;
    for (const auto& [key, frame] : contexts_) {
      // Map order says nothing of age, so the highest order wins: {A, 7} with order 2 and {B, 3}
      // with order 5 give {B, 3}. Orders start at 0, so the first match needs the test for an
      // empty context.
      if (frame.frameId == frameId && (!context || frame.order > order)) {
        context = key;
        order = frame.order;
      }
    }
  }
  if (!context) throw std::runtime_error("Frame " + frameId + " has no script world");
  const Json result = connection_.Call(
      "Runtime.evaluate",
      {{"expression", expression}, {"contextId", context->second}, {"returnByValue", true}, {"awaitPromise", true}},
      context->first);
  // A script that throws still gets a normal answer, with exceptionDetails in it. The description
  // can be missing, as for a thrown string; the text then stands in.
  if (const auto thrown = result.find("exceptionDetails"); thrown != result.end()) {
    const Json exception = thrown->value("exception", Json::object());
    throw std::runtime_error("Script threw in frame " + frameId + ": " +
                             exception.value("description", thrown->value("text", std::string("an exception"))));
  }
  // An undefined result carries no value and becomes null.
  return result.at("result").value("value", Json());
}

}  // namespace cef::devtools
