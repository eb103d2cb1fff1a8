#include <cstdint>
#include <string>
#include <utility>

#include "server_api/json_decode.h"

namespace server_api {

namespace {

using json = nlohmann::json;

// The library's own tree builder, with a bound on nesting and its parse error
// kept as text instead of thrown.
class BoundedDomBuilder : public JsonEventTypes {
 public:
  BoundedDomBuilder(json& root, std::string& error) : dom_(root, false), error_(error) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) {
    return dom_.number_float(value, text);
  }
  bool string(string_t& value) { return dom_.string(value); }
  bool binary(binary_t& value) { return dom_.binary(value); }
  bool key(string_t& value) { return dom_.key(value); }
  bool start_object(std::size_t size) { return Enter() && dom_.start_object(size); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return Enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

 private:
  bool Enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::string& error_;
  int depth_ = 0;
};

}  // namespace

std::optional<json> ParseJsonText(std::string_view body, std::string& error) {
  try {
    json root;
    BoundedDomBuilder builder(root, error);
    // Strict: the whole body is one value, no comments, only white space after it.
    if (!json::sax_parse(body, &builder, json::input_format_t::json, true, false)) {
      if (error.empty()) error = "not a JSON text";
      return std::nullopt;
    }
    return root;
  } catch (const std::exception& e) {
    error = std::string("JSON parsing failed: ") + e.what();
    return std::nullopt;
  }
}

}  // namespace server_api
