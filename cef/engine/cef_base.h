/*
 * Provides the intrusive reference count, the smart pointer, the UTF-16 string and the plain
 * records and constants that the engine's interfaces exchange. A concrete class gets its counter
 * from IMPLEMENT_REFCOUNTING, and CefRefPtr drives that counter through AddRef and Release.
 * Because the count lives in the object, a raw pointer to a live object can be wrapped again at
 * any time and shares the same count. The strings and records are ordinary values that own their
 * data.
 */
#pragma once
// Reference counting, UTF-16 strings and the plain records shared by the engine's interfaces.
// Reference counts are atomic: objects are handed between the caller's threads and the UI thread.

#include <atomic>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  // True means that this call dropped the last reference and the object no longer exists.
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  // Protected, so holders cannot delete through this interface; the object goes away through
  // Release.
  virtual ~CefBaseRefCounted() = default;
};

// The counter behind IMPLEMENT_REFCOUNTING. It only counts; deleting the object is left to the
// macro's Release.
class CefRefCount {
 public:
  // Relaxed order is enough, since a caller that adds a reference already has access to a live
  // object and publishes nothing by it.
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // fetch_sub returns the value before the decrement, so 1 means the count is now 0.
  // Acquire-release order makes the other threads' writes to the object visible to the thread that
  // deletes it.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) >= 1; }

 private:
  // Starts at 0, so the first CefRefPtr brings it to 1. Wrapping this in a temporary CefRefPtr
  // inside a constructor would go from 0 to 1 and back, and delete the object half built. Mutable
  // because references to const objects are counted too.
  mutable std::atomic<int> count_{0};
};

// Gives a concrete class its reference count; the last Release deletes the object.
#define IMPLEMENT_REFCOUNTING(ClassName)                                   \
 public:                                                                   \
  void AddRef() const override { ref_count_.AddRef(); }                    \
  bool Release() const override {                                          \
    if (ref_count_.Release()) {                                            \
      delete static_cast<const ClassName*>(this);                          \
      return true;                                                         \
    }                                                                      \
    return false;                                                          \
  }                                                                        \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }       \
  bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); } \
                                                                           \
 private:                                                                  \
  CefRefCount ref_count_

// Owns one reference to its object, or none when null. Copies add a reference, moves hand it over,
// and destruction gives it back.
template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  // Adds a reference of its own and does not take over one that the caller holds.
  CefRefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  // Has to be written out although the template below looks as if it covers it: a constructor
  // template is never the copy constructor.
  CefRefPtr(const CefRefPtr& o) : CefRefPtr(o.p_) {}
  CefRefPtr(CefRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // Converts between pointer types, such as derived to base, where U* converts to T*. It always
  // copies, so a temporary of another type costs an extra AddRef and Release.
  template <class U>
  CefRefPtr(const CefRefPtr<U>& o) : CefRefPtr(o.get()) {}
  ~CefRefPtr() {
    if (p_) p_->Release();
  }
  // Taking the argument by value serves copy and move alike. After the swap, o holds the old
  // object and releases it on return, when p_ already points to the new one; self-assignment
  // leaves the count as it was.
  CefRefPtr& operator=(CefRefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  // The raw pointer carries no reference, so it must not outlive the last CefRefPtr to the object.
  // This conversion also makes tests such as if (ptr) work.
  operator T*() const { return p_; }

 private:
  T* p_ = nullptr;
};

// UTF-16 text, as the engine's interfaces carry it; narrow text is UTF-8.
class CefString {
 public:
  CefString() = default;
  CefString(std::u16string s) : s_(std::move(s)) {}
  CefString(std::u16string_view s) : s_(s) {}
  // Null gives an empty string; building a std::u16string from a null pointer would be undefined.
  CefString(const char16_t* s) : s_(s ? s : u"") {}
  CefString(std::string_view utf8);
  CefString(const std::string& utf8) : CefString(std::string_view(utf8)) {}
  CefString(const char* utf8) : CefString(std::string_view(utf8 ? utf8 : "")) {}

  std::string ToString() const;
  const std::u16string& ToString16() const { return s_; }
  operator const std::u16string&() const { return s_; }
  // The view borrows this string's buffer and ends with it, so do not keep one taken from a
  // temporary CefString.
  operator std::u16string_view() const { return s_; }
  const char16_t* c_str() const { return s_.c_str(); }
  // Counts UTF-16 code units, so a character beyond U+FFFF counts as two.
  std::size_t length() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  void clear() { s_.clear(); }

  friend bool operator==(const CefString& a, const CefString& b) { return a.s_ == b.s_; }
  // Orders by code unit, not by code point or language: U+10000, stored as D800 DC00, sorts before
  // U+E000.
  friend auto operator<=>(const CefString& a, const CefString& b) { return a.s_ <=> b.s_; }

 private:
  std::u16string s_;
};

struct CefRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // Negative sizes count as empty too. Equality still compares all four fields, so 0 by 5 and 5 by
  // 0 are both empty but not equal.
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const CefRect&, const CefRect&) = default;
};

struct CefPoint {
  int x = 0;
  int y = 0;
};

struct CefSize {
  int width = 0;
  int height = 0;
};

struct cef_time_t {
  int year = 0;
  int month = 0;
  int day_of_week = 0;
  int day_of_month = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};
using CefTime = cef_time_t;

// An X11 window id: the host's windows and the browsers' own windows.
using CefWindowHandle = unsigned long;

enum cef_thread_id_t { TID_UI = 0, TID_FILE_BACKGROUND, TID_FILE_USER_VISIBLE, TID_FILE_USER_BLOCKING,
                       TID_PROCESS_LAUNCHER, TID_IO, TID_RENDERER };
using CefThreadId = cef_thread_id_t;

enum cef_process_id_t { PID_BROWSER = 0, PID_RENDERER = 1 };
using CefProcessId = cef_process_id_t;

enum cef_log_severity_t {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  // Same value as VERBOSE, so a switch cannot have a case for both.
  LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  // Compares greater than every other level, FATAL included.
  LOGSEVERITY_DISABLE = 99
};

enum cef_termination_status_t {
  TS_ABNORMAL_TERMINATION = 0,
  TS_PROCESS_WAS_KILLED = 1,
  TS_PROCESS_CRASHED = 2,
  TS_PROCESS_OOM = 3
};

// The net error codes the engine reports.
enum cef_errorcode_t {
  ERR_NONE = 0,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_TIMED_OUT = -7,
  ERR_INVALID_URL = -300,
  ERR_TOO_MANY_REDIRECTS = -310,
  ERR_UNSAFE_PORT = -312,
  ERR_CONNECTION_REFUSED = -102,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_CERT_INVALID = -207,
  ERR_CAN_NOT_OPEN_SOURCE_FILE = -21,
};

enum cef_window_open_disposition_t {
  WOD_UNKNOWN = 0,
  WOD_CURRENT_TAB,
  WOD_SINGLETON_TAB,
  WOD_NEW_FOREGROUND_TAB,
  WOD_NEW_BACKGROUND_TAB,
  WOD_NEW_POPUP,
  WOD_NEW_WINDOW,
  WOD_SAVE_TO_DISK,
  WOD_OFF_THE_RECORD,
  WOD_IGNORE_ACTION
};

enum cef_paint_element_type_t { PET_VIEW = 0, PET_POPUP };

// The low byte of a transition type is its source; the qualifier bits sit above.
enum cef_transition_type_t : std::uint32_t {
  TT_LINK = 0,
  TT_EXPLICIT = 1,
  TT_AUTO_BOOKMARK = 2,
  TT_AUTO_SUBFRAME = 3,
  TT_MANUAL_SUBFRAME = 4,
  TT_GENERATED = 5,
  TT_AUTO_TOPLEVEL = 6,
  TT_FORM_SUBMIT = 7,
  TT_RELOAD = 8,
  TT_KEYWORD = 9,
  TT_KEYWORD_GENERATED = 10,
  // Strips the qualifiers before a source is compared: 0x01000008 & 0xFF is 8, TT_RELOAD.
  TT_SOURCE_MASK = 0xFF,
  TT_BLOCKED_FLAG = 0x00800000,
  TT_FORWARD_BACK_FLAG = 0x01000000,
  TT_DIRECT_LOAD_FLAG = 0x02000000,
  TT_CHAIN_START_FLAG = 0x10000000,
  TT_CHAIN_END_FLAG = 0x20000000,
  TT_CLIENT_REDIRECT_FLAG = 0x40000000,
  // Needs the enum's unsigned 32-bit base; the value does not fit a signed 32-bit int.
  TT_SERVER_REDIRECT_FLAG = 0x80000000,
};

// Window styles of the window information (the bits the system looks at).
constexpr std::uint32_t WS_OVERLAPPED = 0x00000000;
constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr std::uint32_t WS_THICKFRAME = 0x00040000;
constexpr std::uint32_t WS_SYSMENU = 0x00080000;
// Two bits, 0x00800000 and 0x00400000; test for it with (style & WS_CAPTION) == WS_CAPTION, as a
// nonzero result may come from one bit alone.
constexpr std::uint32_t WS_CAPTION = 0x00C00000;
// Same bit as WS_MAXIMIZEBOX, so the bit alone does not tell which of the two was meant.
constexpr std::uint32_t WS_TABSTOP = 0x00010000;
constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr std::uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr std::uint32_t WS_VISIBLE = 0x10000000;
constexpr std::uint32_t WS_CHILD = 0x40000000;
constexpr std::uint32_t WS_POPUP = 0x80000000;
// Adds up to 0x00CF0000.
constexpr std::uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// Extended style: the frame of a dialog.
constexpr std::uint32_t WS_EX_DLGMODALFRAME = 0x00000001;
// The lowest 32-bit int, -2147483648: a marker to compare with before doing arithmetic on a
// position or size.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// Keyboard messages of the OS-event record.
constexpr std::uint32_t WM_KEYDOWN = 0x0100;
constexpr std::uint32_t WM_KEYUP = 0x0101;
constexpr std::uint32_t WM_CHAR = 0x0102;
constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr std::uint32_t WM_SYSKEYUP = 0x0105;
