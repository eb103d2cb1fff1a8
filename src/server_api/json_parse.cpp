#include <string>

#include "server_api/json_decode.h"

namespace server_api {

namespace {

using json = nlohmann::json;

// Thrown from the parser's callback to stop at the nesting bound.
struct TooDeep {};

}  // namespace

Expected<json> ParseJsonText(std::string_view body) {
  // The callback sees a container's depth (0 for the top) before it opens.
  const json::parser_callback_t bound = [](int depth, json::parse_event_t event, json&) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= kMaxJsonDepth) throw TooDeep{};
    return true;
  };
  try {
    // Strict: the whole body is one value, no comments, only white space after it.
    return json::parse(body, bound, true, false);
  } catch (const TooDeep&) {
    return Unexpected("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  } catch (const json::exception& e) {
    // A syntax error, or a number past the range of double.
    return Unexpected(e.what());
  } catch (const std::exception& e) {
    return Unexpected(std::string("JSON parsing failed: ") + e.what());
  }
}

}  // namespace server_api
