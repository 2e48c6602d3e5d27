#pragma once
// The panehost server module: registration switches, class objects, the lock count and the order
// in which the process starts, serves and stops.
//
// Threads: everything runs on the main thread (a single-threaded apartment) except the shutdown
// monitor, which waits for the lock count to reach zero and posts WM_QUIT to the main thread.
// Lock and Unlock may be called from any thread.
//
// The log says why the process ends: the last release, the host's connection closing, the exit
// code; a fatal signal or std::terminate leaves its own last record (FatalEndRecord).

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apputils/application_log.h"
#include "apputils/fatal_end_record.h"
#include "platform/com/com.h"
#include "platform/com/global_interface_table.h"
#include "platform/com/registrar.h"
#include "platform/event.h"

namespace panehost {

class PaneHostModule {
 public:
  PaneHostModule();
  virtual ~PaneHostModule();
  PaneHostModule(const PaneHostModule&) = delete;
  PaneHostModule& operator=(const PaneHostModule&) = delete;

  // The process's module while one exists, else null.
  static PaneHostModule* Current();

  virtual LONG Lock();
  virtual LONG Unlock();
  virtual LONG GetLockCount();
  virtual IGlobalInterfaceTable* GetGITPtr();
  virtual HRESULT AddCommonRGSReplacements(platform::com::Registrar* registrar);

  // The whole life of the process for `arguments` (without the program name); returns the exit
  // code: the HRESULT of a registration switch, of class object registration or revocation, 0, or
  // kUsageExitCode when the arguments ask for nothing this program does.
  int Run(const std::vector<std::u16string>& arguments);

  static constexpr int kUsageExitCode = 64;  // EX_USAGE

  // What the command line asks for: serve (-Embedding, as the COM runtime starts the server, with
  // any engine switches "--name[=value]"), one registration switch alone, or the usage.
  enum class Switch { kServe, kUnregServer, kRegServer, kUnregServerPerUser, kRegServerPerUser, kHelp, kUsageError };
  struct Command {
    Switch action;
    std::u16string problem;  // for kUsageError: what is wrong, for the user
  };
  static Command ParseCommandLine(const std::vector<std::u16string>& arguments);

  HRESULT RegisterServer(bool perUser);
  HRESULT UnregisterServer(bool perUser);

 private:
  HRESULT RunScript(std::u16string_view script, bool doRegister, bool perUser);
  HRESULT RegisterClassObjects();
  HRESULT RevokeClassObjects();
  void MonitorShutdown();

  // Values of the executable module.
  const DWORD mainThreadId_;
  const DWORD timeOut_ = 5000;
  const DWORD pause_ = 1000;
  const bool delayShutdown_ = true;
  bool comInitialized_ = false;
  std::atomic<LONG> lockCount_{0};
  std::atomic<bool> quitPosted_{false};  // the server's own WM_QUIT, for the last release
  HANDLE shutdownEvent_ = nullptr;
  std::thread monitor_;
  HANDLE monitorDone_ = nullptr;
  std::vector<DWORD> cookies_;
  platform::com::ComPtr<IGlobalInterfaceTable> git_;

  apputils::ApplicationLog log_;
  std::optional<apputils::FatalEndRecord> fatalEndRecord_;  // after the log, whose file it appends to
};

// Locks the module for as long as it lives: a member of every COM object of the server.
class ModuleLock {
 public:
  ModuleLock() {
    if (auto* module = PaneHostModule::Current()) module->Lock();
  }
  ~ModuleLock() {
    if (auto* module = PaneHostModule::Current()) module->Unlock();
  }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;
};

}  // namespace panehost
