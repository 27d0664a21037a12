#pragma once

// The status log: a plain-text area that only ever grows at its end, each
// line in its kind's colour, always scrolled so the newest line shows.
// QPlainTextEdit stays fast as the text grows where a rich-text edit slows
// down; batches of lines go in as one edit block with one scroll.

#include <QPlainTextEdit>

#include <vector>

#include "app/log_line.h"

class QScrollBar;

class StatusLog : public QPlainTextEdit {
 public:
  static constexpr int kNaturalLines = 15;

  explicit StatusLog(QWidget* parent = nullptr);

  // Appends each message followed by one line break, "success" in green,
  // "error" in red and any other kind in the default colour, then scrolls
  // to the end.
  void append_lines(const std::vector<LogLine>& lines);

  // Makes `bar` (placed beside the log) its vertical scroll bar: moving the
  // bar scrolls the text and scrolling the text moves the bar.
  void link_scroll_bar(QScrollBar* bar);

  QSize sizeHint() const override;
};
