/*
 * Turns libcurl failures into exceptions and keeps a record of each exception. The record is made
 * in the base exception's constructor, so it stays even when the exception is caught and dropped.
 * A curl_easy builds its curl_interface base before its handle, which puts the global
 * initialisation ahead of curl_easy_init. g_errorsLock guards each access to the list.
 */
#include "ftppush/curl/curl_easy.h"

#include <mutex>
#include <vector>

namespace curl {
namespace {

std::mutex g_errorsLock;
// Made on first use, so an exception raised during static initialisation finds it ready; callers
// hold g_errorsLock.
std::vector<std::pair<std::string, std::string>>& Errors() {
  static std::vector<std::pair<std::string, std::string>> errors;
  return errors;
}

void Record(const std::string& message, const std::string& operation) {
  std::lock_guard guard(g_errorsLock);
  Errors().emplace_back(message, operation);
}

}  // namespace

curl_exception::curl_exception(std::string message, std::string operation)
    : message_(std::move(message)), operation_(std::move(operation)) {
  // Reads the members, since the parameters have been moved from.
  Record(message_, operation_);
}

curl_easy_exception::curl_easy_exception(CURLcode code, std::string operation, std::string detail)
    : curl_exception(curl_easy_strerror(code), std::move(operation)), code_(code), detail_(std::move(detail)) {}

curl_easy_exception::curl_easy_exception(std::string message, std::string operation)
    : curl_exception(std::move(message), std::move(operation)) {}

std::optional<std::pair<std::string, std::string>> LastCurlError() {
  std::lock_guard guard(g_errorsLock);
  if (Errors().empty()) return std::nullopt;
  return Errors().back();
}

template <>
curl_interface<CURLcode>::curl_interface() {
  // The result is kept, so after a failed initialisation each later construction throws too.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_ALL);
  if (initialised != CURLE_OK) throw curl_easy_exception(initialised, "curl::curl_interface::curl_interface");
}

curl_easy::curl_easy() : handle_(curl_easy_init()) {
  if (!handle_) throw curl_easy_exception(std::string("Null pointer intercepted"), "curl::curl_easy::curl_easy");
  // Cannot fail on a handle just made.
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_);
}

curl_easy::~curl_easy() { curl_easy_cleanup(handle_); }

void curl_easy::perform() {
  // Emptied so that text left by an earlier transfer cannot pass for this failure's detail.
  errorBuffer_[0] = '\0';
  const CURLcode code = curl_easy_perform(handle_);
  if (code == CURLE_OK) return;
  std::string detail = errorBuffer_;
  // Text equal to the generic message would add nothing to what().
  if (detail == curl_easy_strerror(code)) detail.clear();
  throw curl_easy_exception(code, "curl::curl_easy::perform", std::move(detail));
}

std::string curl_easy::escape(const std::string& text) {
  char* escaped = curl_easy_escape(handle_, text.data(), static_cast<int>(text.size()));
  if (!escaped) throw curl_easy_exception(std::string("Null pointer intercepted"), "curl::curl_easy::escape");
  // Copied before the release, because the buffer is libcurl's and goes back through curl_free.
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

}  // namespace curl
