#pragma once
// Start and stop of the engine, the application object of a process, and tasks on engine threads.
//
// The engine runs on a thread of its own that CefInitialize starts: that thread is TID_UI; every
// browser and handler callback runs there. CefInitialize, CefExecuteProcess and CefShutdown are
// called from one thread of the program (its main thread). The engine starts once per process.

#include <functional>

#include "cef/engine/cef_command_line.h"
#include "cef/engine/cef_values.h"

struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int argc_arg, char** argv_arg) : argc(argc_arg), argv(argv_arg) {}
  int argc = 0;
  char** argv = nullptr;
};

struct CefSettings {
  std::size_t size = sizeof(CefSettings);
  int no_sandbox = 0;
  CefString browser_subprocess_path;
  int multi_threaded_message_loop = 0;
  int windowless_rendering_enabled = 0;
  int command_line_args_disabled = 0;
  CefString cache_path;
  CefString root_cache_path;
  CefString user_data_path;
  int persist_session_cookies = 0;
  CefString user_agent;
  CefString user_agent_product;
  CefString locale;
  CefString log_file;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  CefString javascript_flags;
  CefString resources_dir_path;
  CefString locales_dir_path;
  int remote_debugging_port = 0;
};

enum cef_state_t { STATE_DEFAULT = 0, STATE_ENABLED, STATE_DISABLED };

struct CefBrowserSettings {
  std::size_t size = sizeof(CefBrowserSettings);
  int windowless_frame_rate = 0;
  CefString default_encoding;
  cef_state_t javascript = STATE_DEFAULT;
  cef_state_t javascript_access_clipboard = STATE_DEFAULT;
  cef_state_t local_storage = STATE_DEFAULT;
  cef_state_t image_loading = STATE_DEFAULT;
  cef_state_t webgl = STATE_DEFAULT;
  std::uint32_t background_color = 0;
};

class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

// Queues the task to the thread; false when that thread does not run (before CefInitialize, after
// CefShutdown, or a thread this engine does not have).
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, std::int64_t delay_ms);
bool CefCurrentlyOn(CefThreadId threadId);

// Script-engine objects of a renderer. The page-side script carries the renderer's work in this
// engine, so they are only named here, for the render-process handler's signatures.
class CefBrowser;
class CefFrame;
class CefProcessMessage;
class CefLoadHandler;
class CefV8Context : public virtual CefBaseRefCounted {};
class CefV8Handler : public virtual CefBaseRefCounted {};
class CefV8Exception : public virtual CefBaseRefCounted {};
class CefV8StackTrace : public virtual CefBaseRefCounted {};
class CefDOMNode : public virtual CefBaseRefCounted {};
class CefSchemeRegistrar {};
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnContextInitialized() {}
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual void OnScheduleMessagePumpWork(std::int64_t /*delay_ms*/) {}
  virtual CefRefPtr<class CefClient> GetDefaultClient();
};

class CefRenderProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnWebKitInitialized() {}
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefDictionaryValue> /*extra_info*/) {}
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser>) {}
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler();
  virtual void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
  virtual void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
  virtual void OnUncaughtException(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>,
                                   CefRefPtr<CefV8Exception>, CefRefPtr<CefV8StackTrace>) {}
  virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefDOMNode>) {}
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                        CefRefPtr<CefProcessMessage>) {
    return false;
  }
};

class CefApp : public virtual CefBaseRefCounted {
 public:
  // Called from CefInitialize, on its caller's thread, with an empty process type; switches
  // appended here reach the engine as they are.
  virtual void OnBeforeCommandLineProcessing(const CefString& /*process_type*/,
                                             CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* /*registrar*/) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler();
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler();
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler();
};

// Registers script that runs in every frame of every page opened afterwards, after the page's half
// of the engine's page-side script (js/page_bridge.js) and before the page's own, inside one
// function with it: the bridge is the variable __cefBridge there, never a property of the window.
// A second registration under the same name replaces the first. Script here runs in the page, so
// native handlers have no place: false for a non-null handler or empty code. Any thread; the engine
// calls the render-process handler's OnWebKitInitialized on TID_UI before its first browser.
bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler);

// Always -1: the engine's helper processes are a separate program, so this process is the browser.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);

// Checks the settings' paths, then starts the engine thread and waits until it runs, at most 30 s.
// False when a path is missing (a later call may succeed), when the engine was already started
// once, or when its thread did not start in time (logged; the thread ends itself if it ever gets
// that far, and the engine stays unstarted for the process).
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);
// Destroys every browser and the engine on its thread, then joins the thread.
void CefShutdown();
