#include "app/outcome_marks.h"

#include <array>

#include <QListWidgetItem>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextDocument>

namespace {

// The list's own icon size and twice that, for a high-density screen.
constexpr int kSizes[] = {16, 32};

QColor disc_colour(OutcomeMark mark) {
  switch (mark) {
    case OutcomeMark::Installed:
      return QColor(0x2e, 0x8b, 0x3c);
    case OutcomeMark::AlreadyInstalled:
      return QColor(0x2f, 0x6d, 0xb5);
    case OutcomeMark::Failed:
      break;
  }
  return QColor(0xc6, 0x28, 0x28);
}

// On a 16 x 16 grid: a white tick (installed), a white "=" (already there:
// nothing changed) or a white cross (failed) on a coloured disc.
void draw(QPainter& p, OutcomeMark mark) {
  p.setPen(Qt::NoPen);
  p.setBrush(disc_colour(mark));
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  QPen pen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (mark) {
    case OutcomeMark::Installed: {
      QPainterPath tick;
      tick.moveTo(4.2, 8.4);
      tick.lineTo(6.9, 11.0);
      tick.lineTo(11.8, 5.2);
      p.drawPath(tick);
      return;
    }
    case OutcomeMark::AlreadyInstalled:
      p.drawLine(QPointF(4.5, 6.3), QPointF(11.5, 6.3));
      p.drawLine(QPointF(4.5, 9.7), QPointF(11.5, 9.7));
      return;
    case OutcomeMark::Failed:
      p.drawLine(QPointF(5.2, 5.2), QPointF(10.8, 10.8));
      p.drawLine(QPointF(10.8, 5.2), QPointF(5.2, 10.8));
      return;
  }
}

}  // namespace

std::optional<OutcomeMark> mark_for(tavrin::Outcome outcome) {
  if (outcome == tavrin::Outcome::Cancelled) return std::nullopt;
  if (outcome == tavrin::Outcome::Installed) return OutcomeMark::Installed;
  if (outcome == tavrin::Outcome::AlreadyInstalled) return OutcomeMark::AlreadyInstalled;
  // Fetched is a success only for a fetch, which the window never runs: a
  // window batch that ends a device without its IODD on the master failed.
  return OutcomeMark::Failed;
}

static QIcon draw_icon(OutcomeMark mark) {
  QIcon icon;
  for (const int size : kSizes) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);
    draw(painter, mark);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QIcon mark_icon(OutcomeMark mark) {
  // Drawn once, on the UI thread's first mark, not for every finished
  // device. Never destroyed: a pixmap may not outlive the application object,
  // and the program leaves without running static destructors anyway.
  static const auto* const icons = new std::array<QIcon, 3>{
      draw_icon(OutcomeMark::Installed), draw_icon(OutcomeMark::AlreadyInstalled), draw_icon(OutcomeMark::Failed)};
  return (*icons)[static_cast<std::size_t>(mark)];
}

QString mark_words(OutcomeMark mark, const QString& reason) {
  switch (mark) {
    case OutcomeMark::Installed:
      return QStringLiteral("Installed");
    case OutcomeMark::AlreadyInstalled:
      return QStringLiteral("Already installed");
    case OutcomeMark::Failed:
      break;
  }
  if (reason.isEmpty()) return QStringLiteral("Failed");
  // The reason may be a master's own text, up to a reply's size cap; the
  // status log keeps all of it.
  if (reason.size() <= kMaxReasonChars) return QStringLiteral("Failed: %1").arg(reason);
  return QStringLiteral("Failed: %1%2").arg(reason.left(kMaxReasonChars), QChar(0x2026));
}

void set_mark(QListWidgetItem& entry, tavrin::Outcome outcome, const QString& reason) {
  const std::optional<OutcomeMark> marked = mark_for(outcome);
  if (!marked) {
    clear_mark(entry);
    return;
  }
  const OutcomeMark mark = *marked;
  const QString words = mark_words(mark, reason);
  entry.setIcon(mark_icon(mark));
  // A tooltip that looks like markup is shown as markup; a reason such as
  // "<br>" or "<b>" from a master is shown as it was written.
  entry.setToolTip(Qt::mightBeRichText(words) ? Qt::convertFromPlainText(words) : words);
  entry.setData(Qt::AccessibleDescriptionRole, words);
}

void clear_mark(QListWidgetItem& entry) {
  entry.setIcon(QIcon());
  entry.setToolTip(QString());
  entry.setData(Qt::AccessibleDescriptionRole, QVariant());
}
