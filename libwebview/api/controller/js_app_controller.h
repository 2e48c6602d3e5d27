#pragma once
// Calls from native code into page script, and native operations page script can call. A view
// created without a Javascript binder rejects all four with std::logic_error.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libwebview/api/controller/script_caller.h"
#include "libwebview/api/controller/web_view_controller.h"

namespace libwebview::api::controller {

class IJsAppController : public IWebViewController {
 public:
  using TextOperation = std::function<brimlowutils::promise::Promise<std::u16string>(std::u16string_view argumentsJson)>;
  using TextOperationFromFrame = std::function<brimlowutils::promise::Promise<std::u16string>(
      std::u16string_view argumentsJson, const ScriptCaller& caller)>;
  using ValueOperation =
      std::function<brimlowutils::promise::Promise<nlohmann::ordered_json>(std::vector<nlohmann::json> arguments)>;

  // Calls the page function with `argumentsJson` (a JSON array) and gives its result as JSON text.
  virtual brimlowutils::promise::Promise<std::u16string> CallJavascript(
      std::weak_ptr<brimlowutils::concurrency::IDispatcher> dispatcher, std::u16string_view functionName,
      std::u16string_view argumentsJson) = 0;
  virtual brimlowutils::promise::Promise<nlohmann::json> CallJavascript(
      std::weak_ptr<brimlowutils::concurrency::IDispatcher> dispatcher, std::u16string_view functionName,
      std::vector<nlohmann::ordered_json> arguments) = 0;
  // The operation runs on `dispatcher`, once per script call. The returned promise is already resolved.
  virtual brimlowutils::promise::Promise<void> BindNativeOperation(
      std::weak_ptr<brimlowutils::concurrency::IDispatcher> dispatcher, std::u16string_view name,
      TextOperation operation) = 0;
  virtual brimlowutils::promise::Promise<void> BindNativeOperation(
      std::weak_ptr<brimlowutils::concurrency::IDispatcher> dispatcher, std::u16string_view name,
      ValueOperation operation) = 0;
  // The same, told which frame calls.
  virtual brimlowutils::promise::Promise<void> BindNativeOperation(
      std::weak_ptr<brimlowutils::concurrency::IDispatcher> dispatcher, std::u16string_view name,
      TextOperationFromFrame operation) = 0;
};

}  // namespace libwebview::api::controller
