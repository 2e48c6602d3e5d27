/*
 * Builds script source by appending to one string: WriteJavascriptArguments hands each variant to
 * WriteArgument, which picks the writer by the type held. JSON goes through WriteJson, which
 * recurses into containers, writes reals itself and leaves other values to the JSON library. A
 * double therefore looks different by place: 1.5 is 1.500000 as an argument but 1.5 inside a JSON
 * array. When a writer throws, the partial text is lost with the local string.
 */
#include "cefsetup/rpc/javascript_argument.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "cefsetup/rpc/javascript_string_literal.h"
#include "platform/text_conversion.h"

namespace cefsetup::rpc {
namespace {

using Json = nlohmann::ordered_json;

// Locale-independent, as script text needs: the C library's "%f" and "%g" follow LC_NUMERIC.
std::string FormatDouble(double d, std::chars_format format, int precision) {
  // The largest double has 309 digits before the point; sign, point and six decimals bring it to
  // 317 characters.
  char buffer[400];  // fixed notation of the largest double with six decimals fits
  [[maybe_unused]] const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, d, format, precision);
  assert(error == std::errc() && "the buffer holds any double");
  // to_chars writes no terminating zero, so the end pointer bounds the text.
  return std::string(buffer, end);
}

void WriteFixed(std::string& out, double d) {
  if (!std::isfinite(d)) {
    throw std::invalid_argument(
        "remote procedure call failed: cannot serialize non-finite values (NaN and +/- infinity)");
  }
  out += FormatDouble(d, std::chars_format::fixed, 6);
}

// 16 significant digits without trailing zeros, but always a digit after the point: 1.0, 1.0e+20.
void WriteJsonReal(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // as the JSON library writes them
    return;
  }
  std::string text = FormatDouble(d, std::chars_format::general, 16);
  const std::size_t exponent = text.find('e');
  // 1e20 arrives as "1e+20" and gets ".0" before the exponent; 1 arrives as "1" and gets it at the
  // end; 2.5 has its point and stays.
  if (text.find('.') == std::string::npos) text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
  out += text;
}

void WriteJson(std::string& out, const Json& json);

void WriteJsonArray(std::string& out, const Json::array_t& array) {
  out += '[';
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i > 0) out += ',';
    WriteJson(out, array[i]);
  }
  out += ']';
}

void WriteJsonObject(std::string& out, const Json::object_t& object) {
  out += '{';
  bool first = true;
  for (const auto& [name, item] : object) {
    if (!first) out += ',';
    first = false;
    // Wrapping the name as a JSON value gets it quoted and escaped like any other string.
    WriteJson(out, Json(name));
    out += ':';
    WriteJson(out, item);
  }
  out += '}';
}

void WriteJson(std::string& out, const Json& json) {
  switch (json.type()) {
    // Containers are walked here, not dumped whole, so that reals nested in them reach
    // WriteJsonReal too.
    case Json::value_t::array: WriteJsonArray(out, json.get_ref<const Json::array_t&>()); return;
    case Json::value_t::object: WriteJsonObject(out, json.get_ref<const Json::object_t&>()); return;
    case Json::value_t::number_float: WriteJsonReal(out, json.get<double>()); return;
    // Malformed UTF-8 inside JSON is replaced by U+FFFD, where dump would throw by default.
    default: out += json.dump(-1, ' ', false, Json::error_handler_t::replace); return;
  }
}

void WriteDate(std::string& out, JavascriptDateTime instant) {
  const std::time_t seconds = instant.time_since_epoch().count();
  std::tm utc{};
  if (!gmtime_r(&seconds, &utc)) {
    throw std::invalid_argument("remote procedure call failed: cannot serialize a date outside the calendar");
  }
  // tm_year counts from 1900 and tm_mon from 0, as Date.UTC counts months: instant 0 gives
  // Date.UTC(1970,0,1,0,0,0). The long constant keeps the sum from overflowing int for far years.
  out += "new Date(Date.UTC(" + std::to_string(utc.tm_year + 1900L) + "," + std::to_string(utc.tm_mon) + "," +
         std::to_string(utc.tm_mday) + "," + std::to_string(utc.tm_hour) + "," + std::to_string(utc.tm_min) + "," +
         std::to_string(std::min(utc.tm_sec, 59)) + "))";
}

void WriteArgument(std::string& out, const JavascriptArgument& argument) {
  // Each alternative needs an overload of its own type: without the one for double, a number would
  // convert to bool and come out as true or false.
  struct Writer {
    std::string& out;
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(double d) const { WriteFixed(out, d); }
    void operator()(const std::string& s) const { out += JavascriptStringLiteral(s); }
    void operator()(const std::u16string& s) const { out += JavascriptStringLiteral(platform::Utf16ToUtf8(s)); }
    void operator()(JavascriptDateTime instant) const { WriteDate(out, instant); }
    void operator()(const Json::array_t& array) const { WriteJsonArray(out, array); }
    void operator()(const Json::object_t& object) const {
      // Checks this alternative only; an object held as a Json value is written even with an empty
      // name.
      for (const auto& [name, item] : object) {
        if (name.empty()) {
          throw std::invalid_argument("remote procedure call failed: cannot serialize key-value when key is empty");
        }
      }
      WriteJsonObject(out, object);
    }
    void operator()(const Json& json) const { WriteJson(out, json); }
  };
  std::visit(Writer{out}, argument);
}

}  // namespace

std::string WriteJavascriptArguments(std::span<const JavascriptArgument> arguments) {
  // No arguments give "[]"; true and 2.5 give "[true,2.500000]".
  std::string out = "[";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out += ',';
    WriteArgument(out, arguments[i]);
  }
  out += ']';
  return out;
}

}  // namespace cefsetup::rpc
