#pragma once
// The arguments native code passes when it calls a page function, and the script text of such an
// argument list: "[" arguments separated by "," "]", each written as script source.
//
//   boolean       true / false
//   double        fixed notation with six decimals (1.5 is 1.500000); NaN and infinities throw
//   UTF-8 string, UTF-16 string
//                 a JavaScript string literal (javascript_string_literal.h)
//   date-time     new Date(Date.UTC(year,month from 0,day,hour,minute,second)), the second at most 59
//   JSON array, JSON object, any JSON value
//                 compact JSON; reals with 16 significant digits, trailing zeros removed ("2.5",
//                 "1.0", "1.0e+20"); an object argument with an empty name at its top level throws
//
// Errors are std::invalid_argument (std::out_of_range for broken UTF-8), with the texts the page
// bridge uses for the same faults. Pure functions, callable from any thread.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace cefsetup::rpc {

// A UTC instant in whole seconds since 1970-01-01.
using JavascriptDateTime =
    std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<std::int64_t>>;

using JavascriptArgument =
    std::variant<bool, double, std::string, std::u16string, JavascriptDateTime, nlohmann::ordered_json::array_t,
                 nlohmann::ordered_json::object_t, nlohmann::ordered_json>;

std::string WriteJavascriptArguments(std::span<const JavascriptArgument> arguments);

}  // namespace cefsetup::rpc
