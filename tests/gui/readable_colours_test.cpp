// Colours that stay readable: the log's green and red lines and the
// progress label against the actual background of a light and a dark
// palette, hue kept; a palette change recolours what comes next only; and
// an outcome mark on a selected row keeps apart from the selection colour.

#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "app/list_entries.h"
#include "app/outcome_marks.h"
#include "app/readable_colour.h"
#include "app/status_log.h"
#include "gui_support.h"

using namespace gui_testing;

namespace {

// Reads the colours the window really ends up with and judges them by contrast ratio instead of by
// fixed values. The ratio function is pinned first, because the other tests lean on it. The
// palette tests run once per theme on a fresh window: set the palette, trigger log lines, progress
// states or marks, then read the colour back from the text document, the label's palette or a
// rendered icon. The last test swaps palettes within one window, so its order of writing,
// switching and writing again matters.
TEST(ContrastRatio, MatchesTheKnownFigures) {
  EXPECT_NEAR(contrast_ratio(Qt::black, Qt::white), 21.0, 0.01);
  EXPECT_NEAR(contrast_ratio(QColor("red"), Qt::white), 4.0, 0.01);
  EXPECT_NEAR(contrast_ratio(QColor("green"), Qt::white), 5.14, 0.01);
  EXPECT_DOUBLE_EQ(contrast_ratio(QColor("red"), Qt::white), contrast_ratio(Qt::white, QColor("red")));
  EXPECT_NEAR(contrast_ratio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0, 1e-9);
}

// Hue and saturation as they come back from an 8-bit colour: a step or two.
void expect_same_hue(const QColor& moved, const QColor& wanted) {
  // A grey has no hue, and QColor reports -1 for it, so a comparison would mean nothing.
  if (wanted.hslSaturation() == 0) return;
  // Hue is a circle of 360 degrees, so the shorter way round counts: 359 against 2 differs by 357,
  // and min(357, 3) gives 3, which still passes.
  const int difference = std::abs(moved.hslHue() - wanted.hslHue());
  EXPECT_LE(std::min(difference, 360 - difference), 3) << moved.name().toStdString();
}

// Window and Base hold different greys because the label is measured against Window and the log
// against Base.
QPalette dark_palette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
  p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  p.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
  p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
  p.setColor(QPalette::HighlightedText, Qt::white);
  return p;
}

QPalette light_palette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
  p.setColor(QPalette::WindowText, Qt::black);
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::Text, Qt::black);
  // A green selection, the hardest case for the installed mark.
  p.setColor(QPalette::Highlight, QColor(0x2e, 0x8b, 0x3c));
  p.setColor(QPalette::HighlightedText, Qt::white);
  return p;
}

// A palette whose background is mid-grey: neither black nor white text is
// far from it, and lightening or darkening must pick the right side.
QPalette grey_palette() {
  // Text roles stay as in the light palette; only the three backgrounds change.
  QPalette p = light_palette();
  p.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
  p.setColor(QPalette::Base, QColor(0x76, 0x76, 0x76));
  p.setColor(QPalette::Highlight, QColor(0xc6, 0x28, 0x28));
  return p;
}

// Holds a function, not a finished palette, so the palette is built when a test body asks for it
// and not when the cases are registered.
struct PaletteCase {
  const char* name;
  QPalette (*palette)();
};

void PrintTo(const PaletteCase& c, std::ostream* os) {
  *os << c.name;
}

// Counts lines from 0. An invalid colour means the text carries no foreground of its own and shows
// in the default one.
QColor colour_of_line(const QPlainTextEdit* log, int line) {
  const QTextCharFormat format = log->document()->findBlockByNumber(line).begin().fragment().charFormat();
  return format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor();
}

class Palettes : public ::testing::TestWithParam<PaletteCase> {
 protected:
  Window w;
};

TEST_P(Palettes, LogLinesAndTheProgressLabelReachTheTextContrastWithTheirHueKept) {
  w->setPalette(GetParam().palette());
  settle(0);
  const QColor base = w->status_box->palette().color(QPalette::Base);
  // Stops here on failure, since the ratios below would otherwise be taken against a background
  // the log does not have.
  ASSERT_EQ(base, GetParam().palette().color(QPalette::Base)) << "the log took the palette";
  w->log_success("ok");
  w->log_error("bad");
  for (const auto& [line, wanted] : {std::pair{0, QColor("green")}, std::pair{1, QColor("red")}}) {
    const QColor shown = colour_of_line(w->status_box, line);
    EXPECT_GE(contrast_ratio(shown, base), kTextContrast) << wanted.name().toStdString();
    expect_same_hue(shown, wanted);
  }

  const QColor window = w->palette().color(QPalette::Window);
  w->apply_reset_progress(2);
  // A lambda, so that the palette is read afresh after each change of state.
  const auto label = [&] { return w->progress_label->palette().color(QPalette::WindowText); };
  EXPECT_GE(contrast_ratio(label(), window), kTextContrast) << "counting";
  w->apply_complete_progress();
  EXPECT_GE(contrast_ratio(label(), window), kTextContrast) << "completed";
  expect_same_hue(label(), QColor("green"));
  // Counting again first lets the cancelled state start from a running count and not from the
  // completed one.
  w->apply_reset_progress(2);
  w->apply_cancelled_progress();
  EXPECT_GE(contrast_ratio(label(), window), kTextContrast) << "cancelled";
  expect_same_hue(label(), QColor("red"));
}

TEST_P(Palettes, AMarkOnASelectedRowKeepsThreeToOneAgainstTheSelection) {
  w->setPalette(GetParam().palette());
  w->reset_device_list();
  for (const char* name : {"a", "b", "c"}) w->append_device(name);
  const tavrin::Outcome outcomes[] = {tavrin::Outcome::Installed, tavrin::Outcome::AlreadyInstalled,
                                      tavrin::Outcome::Failed};
  // The row number doubles as the index into outcomes, so both need the same length and order.
  for (int row = 0; row < 3; ++row) w->mark_entry(entry_id(*w->listbox->item(row)), outcomes[row], "why");
  const QColor selection = w->listbox->palette().color(QPalette::Highlight);
  for (int row = 0; row < 3; ++row) {
    // The disc, clear of the glyph in its middle, as a selected row draws it.
    const QImage selected = w->listbox->item(row)->icon().pixmap(16, 16, QIcon::Selected).toImage();
    const QColor disc = selected.pixelColor(8, 2);
    EXPECT_GE(contrast_ratio(disc, selection), kGraphicContrast) << "row " << row;
    const QImage normal = w->listbox->item(row)->icon().pixmap(16, 16, QIcon::Normal).toImage();
    // Compared through rgb(), which leaves alpha out of the comparison.
    EXPECT_EQ(normal.pixelColor(8, 2).rgb(), disc_colour(*mark_for(outcomes[row])).rgb()) << "unselected as ever";
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, Palettes,
                         ::testing::Values(PaletteCase{"Light", light_palette}, PaletteCase{"Dark", dark_palette},
                                           PaletteCase{"Grey", grey_palette}),
                         [](const auto& info) { return info.param.name; });

TEST(PaletteChange, NewLinesAndTheLabelTakeTheNewColoursAndOldLinesKeepTheirs) {
  Window w;
  w->setPalette(light_palette());
  w->log_error("before");
  w->apply_reset_progress(1);
  // Leaves the label in a coloured state, so the palette switch below has a colour to redo.
  w->apply_complete_progress();
  const QColor light_red = colour_of_line(w->status_box, 0);

  w->setPalette(dark_palette());
  w->log_error("after");
  const QColor dark_red = colour_of_line(w->status_box, 1);
  // Without this difference the next check would pass even if old lines were recoloured.
  EXPECT_NE(dark_red, light_red);
  EXPECT_EQ(colour_of_line(w->status_box, 0), light_red) << "a line already in the log keeps its colour";
  EXPECT_GE(contrast_ratio(dark_red, dark_palette().color(QPalette::Base)), kTextContrast);
  EXPECT_GE(
      contrast_ratio(w->progress_label->palette().color(QPalette::WindowText), dark_palette().color(QPalette::Window)),
      kTextContrast)
      << "the label shown recolours at once";
  // Qt passes a parent's palette on only for roles the child has not set itself. If the label set
  // more than its text colour, it would keep the light Window here.
  EXPECT_EQ(w->progress_label->palette().color(QPalette::Window), dark_palette().color(QPalette::Window))
      << "the label still follows the window's other colours";
}

}  // namespace
