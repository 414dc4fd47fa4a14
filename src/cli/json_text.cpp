/*
 * Looks up a status for its JSON error object; unknown ones get empty strings.
 */
#include "cli/json_text.h"

#include "cli/exit_codes.h"

namespace qv {

nlohmann::ordered_json json_error(int status) {
  const ExitCode info = exit_code_info(status);
  return {{"code", status}, {"name", info.name}, {"text", info.text}};
}

}  // namespace qv
