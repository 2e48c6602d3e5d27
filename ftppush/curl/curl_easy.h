#pragma once
// A thin owner of one libcurl easy handle, and the exceptions its failures raise. Every raised
// exception also records (libcurl's error text, operation name) in a process-wide list, whose last
// entry the upload engine reads to show or test the error.
//
// Threads: a handle is used by one thread at a time (the upload worker); the error list may be read
// and written from any thread.

#include <curl/curl.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace curl {

class curl_exception : public std::exception {
 public:
  curl_exception(std::string message, std::string operation);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& operation() const { return operation_; }

 private:
  std::string message_;
  std::string operation_;
};

class curl_easy_exception : public curl_exception {
 public:
  // libcurl's text for `code`; `detail` is libcurl's own account of this failure (its error
  // buffer: "SSL certificate problem: self-signed certificate", ...), empty when it has none.
  curl_easy_exception(CURLcode code, std::string operation, std::string detail = {});
  // A failure with no libcurl code, such as a null handle ("Null pointer intercepted").
  curl_easy_exception(std::string message, std::string operation);
  CURLcode code() const { return code_; }
  const std::string& detail() const { return detail_; }

 private:
  CURLcode code_ = CURLE_OK;
  std::string detail_;
};

// The last (error text, operation name) recorded by any exception above; nothing before the first.
std::optional<std::pair<std::string, std::string>> LastCurlError();

// Performs libcurl's process-wide initialisation (CURL_GLOBAL_ALL) once, on the first construction.
template <class Code>
class curl_interface {
 protected:
  curl_interface();
};

class curl_easy : public curl_interface<CURLcode> {
 public:
  curl_easy();
  curl_easy(const curl_easy&) = delete;
  curl_easy& operator=(const curl_easy&) = delete;
  ~curl_easy();

  // curl_easy_setopt; a failure raises "curl::curl_easy::add".
  template <CURLoption Option, class Value>
  void add(Value value) {
    const CURLcode code = curl_easy_setopt(handle_, Option, value);
    if (code != CURLE_OK) throw curl_easy_exception(code, "curl::curl_easy::add");
  }
  // curl_easy_perform; a failure raises "curl::curl_easy::perform" with libcurl's detail.
  void perform();
  // curl_easy_escape of the UTF-8 text.
  std::string escape(const std::string& text);

  CURL* get() const { return handle_; }

 private:
  CURL* handle_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace curl
