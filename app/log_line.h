#pragma once

#include <QString>

// One status-log line as a worker posts it: the message and its kind
// ("success" green, "error" red, anything else the default colour).
struct LogLine {
  QString message;
  QString kind;
};
