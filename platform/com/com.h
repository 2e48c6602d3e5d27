#pragma once
// The COM runtime's entry points: apartments, class objects, the server process count and
// activation.
//
// Apartments. A thread that called CoInitialize is a single-threaded apartment (STA): objects it
// hands to another process or to another thread through the Global Interface Table are called
// only on it, through its message loop. While it waits for the reply to an outgoing call it keeps
// dispatching its loop, so calls that arrive meanwhile (callbacks, re-entrant calls) are served.
// Objects handed out by any other thread are called on a thread of the runtime's choosing, and a
// thread outside an apartment simply blocks while it waits for a reply. Proxies may be called
// from any thread.
//
// Activation. CoCreateInstance finds class objects registered in this process first. With
// CLSCTX_LOCAL_SERVER it then reads HKCR\CLSID\{clsid}\LocalServer32, starts that program with
// "-Embedding" and one end of a Unix socket pair (its descriptor number in the environment
// variable BRIMLOW_COM_CHANNEL_FD), and talks to it over that socket only. A server registers
// single-use class objects: an activation goes to a server this process started whose class
// object for the CLSID is still unused, else to a new server. A server that does not answer an
// activation within the activation time-out is ended and the call fails with
// CO_E_SERVER_EXEC_FAILURE; a registered program that does not exist (or may not be run) fails it
// with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (or E_ACCESSDENIED) and an error object naming the
// program and the class. A server waits up to 30 seconds for the class object asked for to be
// registered and resumed; it serves activations one at a time, on one runtime thread.

#include <sys/types.h>

#include <chrono>
#include <functional>

#include "platform/com/class_factory.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;

constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_SUSPENDED = 4;

constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;

// S_OK the first time on a thread, S_FALSE for each further nested call; RPC_E_CHANGED_MODE when
// the thread already chose the other model. Every successful call needs its CoUninitialize.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
void CoUninitialize();

// Single-use class objects (REGCLS_SINGLEUSE) serve one out-of-process activation; suspended ones
// (REGCLS_SUSPENDED) serve none until CoResumeClassObjects.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags,
                              DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoResumeClassObjects();
HRESULT CoSuspendClassObjects();
// CoReleaseServerProcess suspends every class object when the count reaches zero.

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID riid,
                         void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                         void** object);

namespace platform::com {

// The process that serves a proxy (0 for an object of this process): lets a client watch or
// wait for the servers it started.
pid_t GetServerProcessId(IUnknown* object);

// How long CoCreateInstance waits for a local server to answer an activation: one minute unless
// set. Any thread.
void SetActivationTimeout(std::chrono::milliseconds timeout);

// For a local server: `handler` runs once, on a runtime thread, when the connection to the client
// that started this process is gone (at once when it already is), so a server that holds nothing
// for anyone can end. Never runs in a process that no client started. A new handler (or null)
// replaces the previous one, after that one's run when it is running.
void OnStartingClientGone(std::function<void()> handler);

// Whether a client of the runtime started this process as its local server (it was given a
// channel); a server started any other way has nobody to serve.
bool StartedByClient();

}  // namespace platform::com
