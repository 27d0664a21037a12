#pragma once

// The ORVEL4/5 admin password for device listing. It never comes from the
// command line, which every user of the machine can read: it comes from the
// first line of a private file, or from TAVRIN_ADMIN_PASSWORD.

#include <optional>
#include <string>

namespace cli {

// The password of `password_file` when one is named, else the value of
// TAVRIN_ADMIN_PASSWORD when it is set and not empty, else nothing. Throws
// InputError when the file cannot be read, is not a regular file, or can be
// read by the group or by others.
std::optional<std::string> read_admin_password(const std::string& password_file);

}  // namespace cli
