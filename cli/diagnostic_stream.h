#pragma once

namespace cli {

// Sends the protocols' diagnostic lines (masters::print_diagnostic, e.g.
// "Error extracting XML: ...") away from standard output, which carries only
// the status lines, or with --json only JSON objects. Call once at start-up,
// before any worker runs.
void route_diagnostics_off_standard_output();

}  // namespace cli
