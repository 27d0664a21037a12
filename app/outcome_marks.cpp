#include "app/outcome_marks.h"

#include <array>
#include <map>

#include <QApplication>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextDocument>

#include "app/readable_colour.h"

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

namespace {

// The list's own icon size and twice that, for a high-density screen.
constexpr int kSizes[] = {16, 32};

constexpr int kMarkRole = Qt::UserRole + 2;

// The white glyph, or a black one on a disc lightened for a dark selection.
QColor glyph_colour(const QColor& disc) {
  return contrast_ratio(Qt::white, disc) >= contrast_ratio(Qt::black, disc) ? QColor(Qt::white) : QColor(Qt::black);
}

// On a 16 x 16 grid: a tick (installed), a "=" (already there: nothing
// changed) or a cross (failed) on a coloured disc.
void draw(QPainter& p, OutcomeMark mark, const QColor& disc) {
  p.setPen(Qt::NoPen);
  p.setBrush(disc);
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  QPen pen(glyph_colour(disc), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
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

QColor selected_disc_colour(OutcomeMark mark, const QColor& selection) {
  return readable_colour(disc_colour(mark), selection, kGraphicContrast);
}

static void add_pixmaps(QIcon& icon, OutcomeMark mark, const QColor& disc, QIcon::Mode mode) {
  for (const int size : kSizes) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);
    draw(painter, mark, disc);
    painter.end();
    icon.addPixmap(pixmap, mode);
  }
}

// The selected row's pixmaps keep the disc distinct from the selection
// colour, which may be close to the disc's own (a green or blue highlight).
static QIcon draw_icon(OutcomeMark mark, const QColor& selection) {
  QIcon icon;
  add_pixmaps(icon, mark, disc_colour(mark), QIcon::Normal);
  add_pixmaps(icon, mark, selected_disc_colour(mark, selection), QIcon::Selected);
  return icon;
}

QIcon mark_icon(OutcomeMark mark, const QColor& selection) {
  // Drawn once per selection colour, on the UI thread, not for every
  // finished device. Never destroyed: a pixmap may not outlive the
  // application object, and the program leaves without running static
  // destructors anyway.
  static auto* const icons = new std::map<QRgb, std::array<QIcon, 3>>();
  const QRgb key = selection.rgba();
  auto found = icons->find(key);
  if (found == icons->end()) {
    found = icons
                ->emplace(key, std::array<QIcon, 3>{draw_icon(OutcomeMark::Installed, selection),
                                                    draw_icon(OutcomeMark::AlreadyInstalled, selection),
                                                    draw_icon(OutcomeMark::Failed, selection)})
                .first;
  }
  return found->second[static_cast<std::size_t>(mark)];
}

static QColor selection_colour_of(const QListWidgetItem& entry) {
  const QListWidget* list = entry.listWidget();
  const QPalette palette = list != nullptr ? list->palette() : QApplication::palette();
  return palette.color(QPalette::Active, QPalette::Highlight);
}

// A text from a master or a file, cut for a tooltip; the status log keeps
// all of it.
static QString cut(const QString& text) {
  if (text.size() <= kMaxReasonChars) return text;
  return text.left(kMaxReasonChars) + QChar(0x2026);
}

static QString iodd_words(const QString& version) {
  return version.isEmpty() ? QStringLiteral("IODD of unknown version") : QStringLiteral("IODD %1").arg(cut(version));
}

QString mark_words(OutcomeMark mark, const QString& reason, const std::optional<QString>& iodd_version) {
  switch (mark) {
    case OutcomeMark::Installed:
      return iodd_version ? QStringLiteral("Installed: %1").arg(iodd_words(*iodd_version))
                          : QStringLiteral("Installed");
    case OutcomeMark::AlreadyInstalled:
      return iodd_version ? QStringLiteral("Already installed: %1").arg(iodd_words(*iodd_version))
                          : QStringLiteral("Already installed");
    case OutcomeMark::Failed:
      break;
  }
  const QString failed = reason.isEmpty() ? QStringLiteral("Failed") : QStringLiteral("Failed: %1").arg(cut(reason));
  return iodd_version ? QStringLiteral("%1 (%2)").arg(failed, iodd_words(*iodd_version)) : failed;
}

void set_mark(QListWidgetItem& entry, tavrin::Outcome outcome, const QString& reason,
              const std::optional<QString>& iodd_version) {
  const std::optional<OutcomeMark> marked = mark_for(outcome);
  if (!marked) {
    clear_mark(entry);
    return;
  }
  const OutcomeMark mark = *marked;
  const QString words = mark_words(mark, reason, iodd_version);
  entry.setIcon(mark_icon(mark, selection_colour_of(entry)));
  entry.setData(kMarkRole, static_cast<int>(mark));
  // A tooltip that looks like markup is shown as markup; a reason such as
  // "<br>" or "<b>" from a master is shown as it was written.
  entry.setToolTip(Qt::mightBeRichText(words) ? Qt::convertFromPlainText(words) : words);
  entry.setData(Qt::AccessibleDescriptionRole, words);
}

void clear_mark(QListWidgetItem& entry) {
  entry.setData(kMarkRole, QVariant());
  entry.setIcon(QIcon());
  entry.setToolTip(QString());
  entry.setData(Qt::AccessibleDescriptionRole, QVariant());
}

void redraw_marks(QListWidget& list) {
  for (int row = 0; row < list.count(); ++row) {
    QListWidgetItem* entry = list.item(row);
    const QVariant mark = entry->data(kMarkRole);
    if (mark.isValid()) entry->setIcon(mark_icon(static_cast<OutcomeMark>(mark.toInt()), selection_colour_of(*entry)));
  }
}
