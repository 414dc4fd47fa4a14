// The one way the command-line front end turns JSON into text.
//
// Strings in a document may carry bytes that are no UTF-8: a file name (Linux names are bytes),
// a version text as a sensor sent it. nlohmann::json refuses to dump such a string (it throws),
// which would end the program after the work was done and lose its result. Here every byte
// sequence that is no UTF-8 becomes U+FFFD (the replacement character) and the rest stays as
// it is, so the document is always valid JSON in UTF-8; the text output keeps the bytes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qv {

// The document indented by two spaces, with a final line feed.
inline std::string json_text(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The error object of an exit status: {"code", "name", "text"} from the exit code table.
nlohmann::ordered_json json_error(int status);

}  // namespace qv
