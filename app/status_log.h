#pragma once

// The status log: a plain-text area that only ever grows at its end, each
// line in its kind's colour, always scrolled so the newest line shows.
// QPlainTextEdit stays fast as the text grows where a rich-text edit slows
// down; batches of lines go in as one edit block with one scroll.
//
// Beside the text it keeps every message as it was appended, with its time
// and kind, for "Copy All" and "Save Log..." (the user may type into the
// area; what is kept is what the program said).

#include <QColor>
#include <QPlainTextEdit>

#include <functional>
#include <vector>

#include "app/log_line.h"
#include "app/log_text.h"

class QMenu;
class QScrollBar;

class StatusLog : public QPlainTextEdit {
 public:
  // The height the log asks for: room is shared with the device list, and
  // on a short screen the log gives up height first (Fits the screen in the
  // README). It grows with the window as the list does.
  static constexpr int kMinimumLines = 3;

  explicit StatusLog(QWidget* parent = nullptr);

  // Appends each message followed by one line break, "success" in green,
  // "error" in red and any other kind in the default colour, then scrolls
  // to the end.
  void append_lines(const std::vector<LogLine>& lines);

  // The colours new "success" and "error" lines get: green and red as
  // light or dark as the log's background needs for a readable contrast.
  QColor success_colour() const { return success_colour_; }
  QColor error_colour() const { return error_colour_; }

  // Makes `bar` (placed beside the log) its vertical scroll bar: moving the
  // bar scrolls the text and scrolling the text moves the bar.
  void link_scroll_bar(QScrollBar* bar);

  // Every message appended so far, and the same as file text.
  const std::vector<LogRecord>& records() const { return records_; }
  QString kept_text() const { return log_file_text(records_); }
  void copy_all() const;

  // What "Save Log..." runs; the window asks where and reports failures.
  std::function<void()> on_save_requested;
  // The context menu: "Copy", "Copy All", "Save Log...", "Select All".
  QMenu* create_log_menu(QWidget* parent);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void choose_colours();
  QTextCharFormat format_for(const QString& kind) const;
  int height_for_lines(int lines) const;

  QColor success_colour_;
  QColor error_colour_;
  std::vector<LogRecord> records_;
};
