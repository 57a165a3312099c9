// Where the error conversions (app_error_from_database, app_error_from_io …)
// report what they map away: the database's text, an unmapped OS error. The
// log installs itself here when it comes up, so that this module, below it,
// never calls it; until then nothing is reported.
#pragma once

#include <string_view>

namespace velmor::error {

enum class ReportLevel { Warn, Error };
using ErrorReporter = void (*)(ReportLevel level, std::string_view target, std::string_view message,
                               std::string_view detail);
void set_error_reporter(ErrorReporter reporter);

}  // namespace velmor::error
