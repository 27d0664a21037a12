#pragma once

// The mark a device-list entry gets when a batch has finished with it: an
// icon, and the same news in words as its tooltip and as its description
// for assistive technology (a screen reader says the entry's text, then the
// description). The entry's text stays what the jobs read.

#include <QIcon>
#include <QString>

#include <optional>

#include "core/outcome.h"

class QListWidget;
class QListWidgetItem;

enum class OutcomeMark { Installed, AlreadyInstalled, Failed };

// A window batch ends a device installed, already installed or failed;
// every outcome that is not a success counts as failed, except a device cut
// off by Cancel: nobody knows what the master holds for it, so it gets no
// mark at all rather than a claim either way.
std::optional<OutcomeMark> mark_for(tavrin::Outcome outcome);

// Drawn here rather than taken from the style: a style may give no icon or
// the same one for two of these, and each differs in shape as well as in
// colour, for users who do not tell red from green. A selected row shows
// the icon's Selected pixmaps, whose disc keeps 3:1 against `selection`.
QIcon mark_icon(OutcomeMark mark, const QColor& selection);
QColor disc_colour(OutcomeMark mark);
QColor selected_disc_colour(OutcomeMark mark, const QColor& selection);

// "Installed", "Already installed", "Failed: <reason>" ("Failed" without
// one); a reason longer than kMaxReasonChars is cut there and ends in "…".
// When the device was given an IODD, its version follows: "Installed: IODD
// V1.03", "Already installed: IODD V1.03", "Failed: <reason> (IODD V1.03)";
// "" for an IODD that states no version reads "IODD of unknown version".
inline constexpr int kMaxReasonChars = 400;
QString mark_words(OutcomeMark mark, const QString& reason, const std::optional<QString>& iodd_version = std::nullopt);

// `reason`: the text of the device's last red line, for a failure;
// `iodd_version`: the version of the IODD the device was given, if any. An
// outcome without a mark leaves the entry unmarked.
void set_mark(QListWidgetItem& entry, tavrin::Outcome outcome, const QString& reason,
              const std::optional<QString>& iodd_version = std::nullopt);
void clear_mark(QListWidgetItem& entry);
// After a palette change: every marked entry's icon for the new selection
// colour.
void redraw_marks(QListWidget& list);
