#pragma once

// The status log as a file keeps it: one line per message as the program
// appended it, with when it happened and what kind of line it was, so a
// pasted or saved log still tells the errors apart without colour.
//
//   2026-12-29T14:03:07+01:00 ERROR IODD ID not found for Unknown Gadget.

#include <QDateTime>
#include <QString>

#include <vector>

#include "core/check.h"

struct LogRecord {
  QDateTime time;
  QString kind;  // "success", "error"; anything else is info
  QString message;
};

// Local time to the second with its UTC offset ("+00:00", never "Z").
QString iso_time_with_offset(const QDateTime& time);

// Every record, each line of a message (continuation lines too) as
// "{time} {INFO|SUCCESS|ERROR} {text}\n".
QString log_file_text(const std::vector<LogRecord>& records);

// Writes `text` as UTF-8 to `path`, replacing an existing file in one step
// or leaving it as it was; why not, when it failed.
tavrin::Check save_text_file(const QString& path, const QString& text);
