// The null forms the settings model uses while no support tools are plugged in.
#include "settings/settings_seams.h"

#include "core/unicode_text.h"

namespace wendral::settings {

std::string NullReportSender::report_description(std::string_view text) const {
  std::string description = core::strip(text);
  if (description.empty()) throw ReportError("Describe the problem before sending the report.");
  if (core::code_point_length(description) > MAX_DESCRIPTION) {
    throw ReportError("Keep the description to 2,000 characters or fewer.");
  }
  return description;
}

std::string NullReportSender::submit_logs(const core::Json&, const std::string&, bool,
                                          std::stop_token) const {
  throw ReportError("Problem reports are not available in this build.");
}

}  // namespace wendral::settings
