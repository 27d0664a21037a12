#include "app/status_log.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace {

QTextCharFormat format_for(const QString& kind) {
  QTextCharFormat format;
  if (kind == QLatin1String("success"))
    format.setForeground(QColor("green"));
  else if (kind == QLatin1String("error"))
    format.setForeground(QColor("red"));
  return format;
}

}  // namespace

StatusLog::StatusLog(QWidget* parent) : QPlainTextEdit(parent) {
  // The user may type into the log (it is not read-only), but the program's
  // own lines are no edit to undo, and an undo history of every appended
  // line would grow with the log for nothing.
  setUndoRedoEnabled(false);
  // Tab moves on to the next widget instead of typing a tab character, so
  // keyboard users are not caught in the log.
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void StatusLog::append_lines(const std::vector<LogLine>& lines) {
  if (lines.empty()) return;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  for (const LogLine& line : lines) {
    // The line break carries the line's colour too.
    cursor.insertText(line.message + QLatin1Char('\n'), format_for(line.kind));
  }
  cursor.endEditBlock();
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

void StatusLog::link_scroll_bar(QScrollBar* bar) {
  // The area's own bar keeps tracking the text; it is hidden and mirrored.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QScrollBar* inner = verticalScrollBar();
  auto copy_range = [inner, bar] {
    bar->setRange(inner->minimum(), inner->maximum());
    bar->setPageStep(inner->pageStep());
    bar->setSingleStep(inner->singleStep());
  };
  copy_range();
  bar->setValue(inner->value());
  connect(inner, &QScrollBar::rangeChanged, bar, copy_range);
  connect(inner, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
  connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
}

QSize StatusLog::sizeHint() const {
  const QSize base = QPlainTextEdit::sizeHint();
  const QMargins margins = contentsMargins();
  const int text_height =
      fontMetrics().lineSpacing() * kNaturalLines + 2 * static_cast<int>(document()->documentMargin());
  return {base.width(), text_height + margins.top() + margins.bottom()};
}
