// The connection settings: start state, the family switch and the two
// password rules, as the user drives them with clicks and typing.

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include <QScreen>

#include <gtest/gtest.h>

#include "app/screen_fit.h"
#include "app/status_log.h"
#include "core/startup_settings.h"
#include "gui_support.h"

using namespace gui_testing;

namespace {

// Clicks and types as a user would, then compares the bound values, the state of buttons and
// entries, and the widgets each layout shows. Comparing a whole row list checks presence, absence
// and order in one go. Each test gets its own window and so begins from the state that the first
// test pins down. Some tests write a value directly instead of clicking, which shows whether a
// rule hangs on the value or on the press. The expected default password is read from the startup
// settings, so the tests follow whatever is configured there.
QString default_password() {
  return QString::fromStdString(tavrin::startup_settings().default_password);
}

class Settings : public ::testing::Test {
 protected:
  QList<QWidget*> settings_rows() { return stack_of(w->settings_layout); }
  QList<QWidget*> orvel45_row() { return stack_of(w->orvel45_layout); }
  QList<QWidget*> password_row() { return stack_of(w->password_layout); }
  void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  // Adds to what the entry already holds; call clear_by_hand first to replace the text.
  void type_into(QLineEdit* entry, const QString& text) { QTest::keyClicks(entry, text); }
  // Goes through the keyboard instead of clear(). One Backspace over a full selection takes the
  // text to empty in a single edit, so no shortened password passes through the rules on the way.
  void clear_by_hand(QLineEdit* entry) {
    entry->setFocus();
    entry->selectAll();
    QTest::keyClick(entry, Qt::Key_Backspace);
  }

  Window w;
};

TEST_F(Settings, StartState) {
  EXPECT_EQ(w->windowTitle(), "Tavrin");
  // 750 x 800 where the screen holds it; the offscreen screen is smaller
  // (window_fit_test.cpp has both).
  EXPECT_EQ(w->size(), first_geometry({750, 800}, w->screen()->availableGeometry(), kAssumedFrame).size);
  EXPECT_EQ(w->mode, "remote");
  // "2" selects ORVEL4/5 and "1" ORVEL20; the family switch test shows the other half.
  EXPECT_EQ(w->orvel_type.value(), "2");
  EXPECT_EQ(w->ip_address.value(), "");
  EXPECT_EQ(w->admin_password.value(), default_password());
  EXPECT_EQ(w->orvel45_applied.value(), "n");
  EXPECT_EQ(w->orvel45_password.value(), "");

  EXPECT_TRUE(w->orvel45_type_radio->isChecked());
  EXPECT_FALSE(w->orvel20_type_radio->isChecked());
  EXPECT_EQ(settings_rows(), (QList<QWidget*>{w->orvel_type_frame, w->ip_frame, w->orvel45_frame}));
  // isHidden() asks about the widget's own hiding, so a hidden parent does not blur the answer as
  // it would with isVisible().
  EXPECT_TRUE(w->password_frame->isHidden());
  EXPECT_EQ(w->orvel45_question_label->text(), "Admin password applied for ORVEL4/5?");
  EXPECT_TRUE(w->orvel45_radio_no->isChecked());
  EXPECT_FALSE(w->orvel45_radio_yes->isChecked());
  EXPECT_EQ(orvel45_row(), (QList<QWidget*>{w->orvel45_question_label, w->orvel45_radio_yes, w->orvel45_radio_no}));
  EXPECT_TRUE(w->orvel45_password_entry->isHidden());
  // The hidden ORVEL20 frame already holds its default answer.
  EXPECT_TRUE(w->default_radio_yes->isChecked());
  EXPECT_FALSE(w->default_radio_no->isChecked());

  EXPECT_EQ(w->list_frame->title(), "Valid Device Names");
  EXPECT_EQ(w->listbox->count(), 0);
  EXPECT_EQ(widget_texts(w->action_buttons()), remote_buttons());
  EXPECT_TRUE(w->progress_frame->isHidden());
  EXPECT_EQ(w->progress_label->text(), "Progress: 0/0");
  EXPECT_EQ(w->status_box->toPlainText(), "");
  EXPECT_FALSE(w->status_box->isReadOnly());

  EXPECT_EQ(stack_of(w->root_layout),
            (QList<QWidget*>{w->settings_frame, w->list_frame, w->action_frame, w->status_frame}));
  EXPECT_EQ(w->settings_frame->title(), "Connection Settings");
  EXPECT_EQ(w->status_frame->title(), "Status");
  EXPECT_EQ(w->listbox->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(w->listbox->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(Settings, FamilySwitchKeepsTheFamilyFrameInTheThirdRow) {
  // Moves the ORVEL4/5 frame away from its defaults first; otherwise a reset during the switch
  // would go unnoticed.
  click(w->orvel45_radio_yes);
  type_into(w->orvel45_password_entry, "pw45");

  click(w->orvel20_type_radio);
  EXPECT_EQ(w->orvel_type.value(), "1");
  EXPECT_TRUE(w->orvel20_type_radio->isChecked());
  EXPECT_FALSE(w->orvel45_type_radio->isChecked());
  EXPECT_EQ(settings_rows(), (QList<QWidget*>{w->orvel_type_frame, w->ip_frame, w->password_frame}));
  EXPECT_TRUE(w->orvel45_frame->isHidden());
  EXPECT_TRUE(w->default_radio_yes->isChecked());
  EXPECT_EQ(password_row(), (QList<QWidget*>{w->default_label, w->default_radio_yes, w->default_radio_no}));
  // Laid out as a row under the address, not just listed so.
  EXPECT_GT(w->password_frame->geometry().top(), w->ip_frame->geometry().bottom());

  click(w->orvel45_type_radio);
  EXPECT_EQ(settings_rows(), (QList<QWidget*>{w->orvel_type_frame, w->ip_frame, w->orvel45_frame}));
  EXPECT_TRUE(w->password_frame->isHidden());
  // Hiding the frame changed none of its values or widgets.
  EXPECT_TRUE(w->orvel45_radio_yes->isChecked());
  // Switching family is not the same as answering No: the answer, the entry and its text all
  // survive, while No empties the password.
  EXPECT_TRUE(shown(w->orvel45_layout, w->orvel45_password_entry));
  EXPECT_EQ(w->orvel45_password_entry->text(), "pw45");
  EXPECT_EQ(w->orvel45_password.value(), "pw45");
}

TEST_F(Settings, Orvel45AnswerShowsTheMaskedEntryAndNoDiscardsThePassword) {
  click(w->orvel45_radio_yes);
  EXPECT_EQ(w->orvel45_applied.value(), "y");
  EXPECT_TRUE(w->orvel45_radio_yes->isChecked());
  EXPECT_FALSE(w->orvel45_radio_no->isChecked());
  EXPECT_EQ(orvel45_row(), (QList<QWidget*>{w->orvel45_question_label, w->orvel45_radio_yes, w->orvel45_radio_no,
                                            w->orvel45_password_label, w->orvel45_password_entry}));
  EXPECT_EQ(w->orvel45_password_label->text(), "If yes, enter password:");
  EXPECT_EQ(w->orvel45_password_entry->echoMode(), QLineEdit::Password);

  type_into(w->orvel45_password_entry, "s3cret");
  EXPECT_EQ(w->orvel45_password.value(), "s3cret");

  click(w->orvel45_radio_no);
  EXPECT_EQ(orvel45_row(), (QList<QWidget*>{w->orvel45_question_label, w->orvel45_radio_yes, w->orvel45_radio_no}));
  EXPECT_EQ(w->orvel45_password.value(), "");

  // Answering Yes again proves that the text was discarded and not just hidden with the entry.
  click(w->orvel45_radio_yes);
  EXPECT_TRUE(shown(w->orvel45_layout, w->orvel45_password_entry));
  EXPECT_EQ(w->orvel45_password_entry->text(), "");
}

TEST_F(Settings, Orvel45RuleRunsOnEveryWriteOfTheAnswer) {
  // Not only a press: any write to the value runs the rule, lower-cased.
  w->orvel45_applied.set("Y");
  EXPECT_TRUE(shown(w->orvel45_layout, w->orvel45_password_entry));
  EXPECT_FALSE(w->orvel45_radio_yes->isChecked());  // "Y" is not the button's "y"
  // The opposite direction to typing: a write to the value has to reach the entry.
  w->orvel45_password.set("typed");
  EXPECT_EQ(w->orvel45_password_entry->text(), "typed");
  // "no" is not the button's "n", yet it must hide the entry and empty it just the same.
  w->orvel45_applied.set("no");
  EXPECT_FALSE(shown(w->orvel45_layout, w->orvel45_password_entry));
  EXPECT_EQ(w->orvel45_password_entry->text(), "");
}

TEST_F(Settings, Orvel20PasswordRuleFollowsThePressesNotTheTyping) {
  // The default-password question sits in the ORVEL20 frame, which is hidden at the start.
  click(w->orvel20_type_radio);

  // Pressing No empties the admin password before anything is typed, so the default cannot linger
  // as the value.
  click(w->default_radio_no);
  EXPECT_EQ(w->admin_password.value(), "");
  EXPECT_EQ(password_row(), (QList<QWidget*>{w->default_label, w->default_radio_yes, w->default_radio_no,
                                             w->custom_password_label, w->custom_password_entry}));
  EXPECT_EQ(w->custom_password_label->text(), "If no, enter password:");
  EXPECT_EQ(w->custom_password_entry->echoMode(), QLineEdit::Password);
  EXPECT_EQ(w->custom_password_entry->text(), "");
  EXPECT_TRUE(w->default_radio_no->isChecked());

  type_into(w->custom_password_entry, "abc");
  EXPECT_EQ(w->admin_password.value(), "abc");
  // The pair mirrors the password value: the default checks Yes, an empty value checks No, and
  // anything else, such as "abc", checks neither. Both can therefore be off at once, which an
  // exclusive pair of buttons must allow for here.
  EXPECT_FALSE(w->default_radio_yes->isChecked());
  EXPECT_FALSE(w->default_radio_no->isChecked());

  clear_by_hand(w->custom_password_entry);
  // Typed one character at a time, so Yes becomes checked only when the last character completes
  // the match.
  type_into(w->custom_password_entry, default_password());
  EXPECT_TRUE(w->default_radio_yes->isChecked());
  EXPECT_FALSE(w->default_radio_no->isChecked());
  EXPECT_TRUE(shown(w->password_layout, w->custom_password_entry)) << "the rule runs only on a press";

  // Emptying the entry by hand moves the mark to No, because the value is empty again, though No
  // was not pressed.
  clear_by_hand(w->custom_password_entry);
  EXPECT_EQ(w->admin_password.value(), "");
  EXPECT_TRUE(w->default_radio_no->isChecked());
  EXPECT_FALSE(w->default_radio_yes->isChecked());

  type_into(w->custom_password_entry, "other");
  // With "other" typed neither button is checked, so this is a real press and must throw the typed
  // text away while the entry stays.
  click(w->default_radio_no);
  EXPECT_EQ(w->custom_password_entry->text(), "");
  EXPECT_TRUE(shown(w->password_layout, w->custom_password_entry));

  type_into(w->custom_password_entry, "again");
  click(w->default_radio_yes);
  EXPECT_EQ(w->admin_password.value(), default_password());
  // The entry still mirrors the value while hidden, so it holds the default password and not the
  // leftover "again".
  EXPECT_EQ(w->custom_password_entry->text(), default_password());
  EXPECT_FALSE(shown(w->password_layout, w->custom_password_label));
  EXPECT_FALSE(shown(w->password_layout, w->custom_password_entry));
}

TEST_F(Settings, PressingTheSelectedRadioButtonChangesNothing) {
  // Taken before the click, so the comparison catches a row that was added, dropped or moved by
  // running the rule a second time.
  const QList<QWidget*> rows = settings_rows();
  click(w->orvel45_type_radio);
  EXPECT_EQ(settings_rows(), rows);
  EXPECT_TRUE(w->orvel45_type_radio->isChecked()) << "a second press must not unselect it";

  const QList<QWidget*> row = orvel45_row();
  click(w->orvel45_radio_no);
  EXPECT_EQ(orvel45_row(), row);
  EXPECT_TRUE(w->orvel45_radio_no->isChecked());

  click(w->orvel20_type_radio);
  // Taken after the family switch, because the row to compare is the one the ORVEL20 frame shows
  // with Yes already checked.
  const QList<QWidget*> password = password_row();
  click(w->default_radio_yes);
  EXPECT_EQ(password_row(), password);
  EXPECT_TRUE(w->default_radio_yes->isChecked());
}

TEST_F(Settings, MaskedEntriesShowStarsAndEntriesHoldTwentyCharacters) {
  for (QLineEdit* entry : {w->custom_password_entry, w->orvel45_password_entry}) {
    EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
    // Asked with the entry itself, since a style may answer differently from widget to widget.
    EXPECT_EQ(entry->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, entry), int('*'));
  }
  for (QLineEdit* entry : {w->ip_entry, w->custom_password_entry, w->orvel45_password_entry}) {
    // The digit 0 is the measure. If it were 8 pixels wide, the entry would have to be at least
    // 160 and less than 200 pixels wide: room for twenty characters, but not for twenty-five.
    const int twenty = entry->fontMetrics().horizontalAdvance(QString(20, QLatin1Char('0')));
    EXPECT_GE(entry->width(), twenty);
    EXPECT_LT(entry->width(), twenty + entry->fontMetrics().horizontalAdvance(QString(5, QLatin1Char('0'))));
  }
}

TEST_F(Settings, TypedAddressIsTheValue) {
  type_into(w->ip_entry, " 127.0.0.1 ");
  // Outer spaces stay in the value as typed, so code that reads the address has to allow for them.
  EXPECT_EQ(w->ip_address.value(), " 127.0.0.1 ");
  w->ip_address.set("10.0.0.2");
  EXPECT_EQ(w->ip_entry->text(), "10.0.0.2");
}

// Keyboard users reach every control with Tab in screen order, and each
// control carries a name for assistive technology.
TEST_F(Settings, TabReachesEveryControlInScreenOrder) {
  QApplication::setActiveWindow(w.gui.get());
  // Without an active window QApplication::focusWidget() is null, and the key clicks below would
  // have no target.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.gui.get()));
  click(w->orvel45_radio_yes);  // so the ORVEL4/5 entry is in the chain
  w->show_local_files();        // a rebuilt action bar must still come before the log

  QList<QWidget*> expected{w->orvel45_type_radio, w->orvel20_type_radio,     w->ip_entry, w->orvel45_radio_yes,
                           w->orvel45_radio_no,   w->orvel45_password_entry, w->listbox,  w->get_devices_btn,
                           w->select_all_btn};
  // Read only after show_local_files has rebuilt the bar, so the list holds the buttons now on
  // screen.
  for (QPushButton* button : w->action_buttons()) expected << button;
  expected << w->status_box;

  w->orvel45_type_radio->setFocus(Qt::TabFocusReason);
  QList<QWidget*> reached{QApplication::focusWidget()};
  // Starts at 1 because the first control is already in the list. The whole chain is collected
  // before comparing, so a failure prints the order actually reached.
  for (int i = 1; i < expected.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached << QApplication::focusWidget();
  }
  EXPECT_EQ(reached, expected);
  // Tab leaves the log again instead of typing into it.
  QTest::keyClick(w->status_box, Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), w->status_box);

  for (QWidget* widget : expected)
    EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className();
  EXPECT_EQ(w->ip_entry->accessibleName(), "IP Address:");
  EXPECT_EQ(w->orvel45_password_entry->accessibleName(), "If yes, enter password:");
  // Not among the expected controls, as its frame is hidden while ORVEL4/5 is chosen, so its name
  // is checked by itself.
  EXPECT_EQ(w->custom_password_entry->accessibleName(), "If no, enter password:");
  // The list's name follows its contents: show_local_files above replaced the remote list.
  EXPECT_EQ(w->listbox->accessibleName(), "Local IODD Files");
}

TEST_F(Settings, SpaceOnAFocusedRadioButtonPressesIt) {
  QApplication::setActiveWindow(w.gui.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.gui.get()));
  // Focus alone must not select the button; the change of family below has to come from the key.
  w->orvel20_type_radio->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w->orvel20_type_radio, Qt::Key_Space);
  EXPECT_EQ(w->orvel_type.value(), "1");
  EXPECT_EQ(settings_rows(), (QList<QWidget*>{w->orvel_type_frame, w->ip_frame, w->password_frame}));
}

}  // namespace
