#include "app/status_log.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "app/readable_colour.h"

StatusLog::StatusLog(QWidget* parent) : QPlainTextEdit(parent) {
  // The user may type into the log (it is not read-only), but the program's
  // own lines are no edit to undo, and an undo history of every appended
  // line would grow with the log for nothing.
  setUndoRedoEnabled(false);
  // Tab moves on to the next widget instead of typing a tab character, so
  // keyboard users are not caught in the log.
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  choose_colours();
}

void StatusLog::choose_colours() {
  const QColor base = palette().color(QPalette::Base);
  success_colour_ = readable_colour(QColor("green"), base);
  error_colour_ = readable_colour(QColor("red"), base);
}

QTextCharFormat StatusLog::format_for(const QString& kind) const {
  QTextCharFormat format;
  if (kind == QLatin1String("success"))
    format.setForeground(success_colour_);
  else if (kind == QLatin1String("error"))
    format.setForeground(error_colour_);
  return format;
}

void StatusLog::append_lines(const std::vector<LogLine>& lines) {
  if (lines.empty()) return;
  const QDateTime now = QDateTime::currentDateTime();
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  for (const LogLine& line : lines) {
    // The line break carries the line's colour too.
    cursor.insertText(line.message + QLatin1Char('\n'), format_for(line.kind));
    records_.push_back({now, line.kind, line.message});
  }
  cursor.endEditBlock();
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

void StatusLog::copy_all() const {
  QGuiApplication::clipboard()->setText(kept_text());
}

QMenu* StatusLog::create_log_menu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  QAction* copy_selection = menu->addAction(QStringLiteral("Copy"), this, &QPlainTextEdit::copy);
  copy_selection->setEnabled(textCursor().hasSelection());
  menu->addAction(QStringLiteral("Copy All"), this, [this] { copy_all(); });
  menu->addAction(QStringLiteral("Save Log..."), this, [this] {
    if (on_save_requested) on_save_requested();
  });
  menu->addSeparator();
  menu->addAction(QStringLiteral("Select All"), this, &QPlainTextEdit::selectAll);
  return menu;
}

void StatusLog::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = create_log_menu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void StatusLog::changeEvent(QEvent* event) {
  // New lines take the new palette's colours; lines already in the log keep
  // theirs, as a printed log would.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) choose_colours();
  QPlainTextEdit::changeEvent(event);
}

void StatusLog::resizeEvent(QResizeEvent* event) {
  // The log gives up height when the progress panel appears on a short
  // window; the newest line stays in view if it was.
  QScrollBar* bar = verticalScrollBar();
  const bool at_end = bar->value() == bar->maximum();
  QPlainTextEdit::resizeEvent(event);
  if (at_end) bar->setValue(bar->maximum());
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

int StatusLog::height_for_lines(int lines) const {
  const QMargins margins = contentsMargins();
  return fontMetrics().lineSpacing() * lines + 2 * static_cast<int>(document()->documentMargin()) + margins.top() +
         margins.bottom();
}

QSize StatusLog::sizeHint() const {
  return {QPlainTextEdit::sizeHint().width(), height_for_lines(kMinimumLines)};
}

QSize StatusLog::minimumSizeHint() const {
  return {QPlainTextEdit::minimumSizeHint().width(), height_for_lines(kMinimumLines)};
}
