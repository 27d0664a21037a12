#pragma once

#include <functional>
#include <string>

namespace tavrin {

// Every protocol reports through this: a message and its kind. The window
// shows "success" green, "error" red and every other kind as plain info.
using LogCallback = std::function<void(const std::string& message, const std::string& kind)>;

inline constexpr const char* kInfo = "info";
inline constexpr const char* kSuccess = "success";
inline constexpr const char* kError = "error";

}  // namespace tavrin
