#pragma once

// The directory that --dir names, made ready before anything is sent: it
// exists (created when missing) and is a directory.

#include <string>

namespace cli {

// Creates `dir` and its parents when missing; nothing for "" (the working
// directory). Throws InputError naming the directory and the cause when it
// is not a directory and cannot become one: a file, a symbolic link that
// leads nowhere or round in a loop, no permission.
void prepare_target_dir(const std::string& dir);

}  // namespace cli
