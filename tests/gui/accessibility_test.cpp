// The window as assistive technology meets it: through Qt's accessibility
// interfaces, which the platform bridge hands to a screen reader, and with
// the keyboard alone.

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSet>

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "app/status_log.h"
#include "gui_support.h"
#include "support/temp_dir.h"

using namespace gui_testing;
using testing_support::ScopedWorkingDirectory;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

QAccessibleInterface* accessible(QObject* object) {
  return QAccessible::queryAccessibleInterface(object);
}

class Accessibility : public ::testing::Test {
 protected:
  void activate() {
    QApplication::setActiveWindow(w.gui.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.gui.get()));
  }
  QList<QRadioButton*> radios() {
    return {w->orvel45_type_radio, w->orvel20_type_radio, w->default_radio_yes,
            w->default_radio_no,   w->orvel45_radio_yes,  w->orvel45_radio_no};
  }
  // Each radio button as a screen reader hears it: checked or not.
  QList<bool> heard_checked() {
    QList<bool> checked;
    for (QRadioButton* radio : radios()) checked << bool(accessible(radio)->state().checked);
    return checked;
  }
  QList<bool> shown_checked() {
    QList<bool> checked;
    for (QRadioButton* radio : radios()) checked << radio->isChecked();
    return checked;
  }

  TempDir dir;
  ScopedWorkingDirectory cwd{dir.path()};
  Window w;
};

TEST_F(Accessibility, AnswerButtonsAreRadioButtonsNamedWithTheirQuestion) {
  const QString family = "Select ORVEL Type:";
  const QString orvel20 = "Admin password for ORVEL20 is default?";
  const QString orvel45 = "Admin password applied for ORVEL4/5?";
  const QList<std::pair<QString, QString>> expected{{"ORVEL4/5", family}, {"ORVEL20", family}, {"Yes", orvel20},
                                                    {"No", orvel20},      {"Yes", orvel45},    {"No", orvel45}};
  for (qsizetype i = 0; i < radios().size(); ++i) {
    QRadioButton* radio = radios()[i];
    QAccessibleInterface* iface = accessible(radio);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::RadioButton) << radio->text().toStdString();
    EXPECT_EQ(iface->text(QAccessible::Name), expected[i].first);
    EXPECT_EQ(iface->text(QAccessible::Description), expected[i].second);
    EXPECT_TRUE(iface->state().checkable);
    EXPECT_TRUE(iface->state().focusable);
    // Behaviour as before: still free of Qt's exclusive grouping.
    EXPECT_FALSE(radio->autoExclusive());
  }
  EXPECT_EQ(heard_checked(), shown_checked());
}

// With a typed password neither "Yes" nor "No" is the answer; both show
// unselected, and a screen reader hears that too.
TEST_F(Accessibility, NeitherAnswerSelectedIsHeardAsNeither) {
  QTest::mouseClick(w->orvel20_type_radio, Qt::LeftButton);
  QTest::mouseClick(w->default_radio_no, Qt::LeftButton);
  QTest::keyClicks(w->custom_password_entry, "secret");
  ASSERT_EQ(w->admin_password.value(), "secret");
  EXPECT_FALSE(w->default_radio_yes->isChecked());
  EXPECT_FALSE(w->default_radio_no->isChecked());
  EXPECT_FALSE(accessible(w->default_radio_yes)->state().checked);
  EXPECT_FALSE(accessible(w->default_radio_no)->state().checked);
  EXPECT_EQ(heard_checked(), shown_checked());
}

// A screen reader activates a button through its actions. Qt's own toggle
// action flips a button without a click, which would leave the bound value
// and the rules behind; here it is the click a mouse gives.
struct Activation {
  const char* name;
  std::function<QRadioButton*(IoddGui&)> button;
  bool toggle;  // the toggle action, else the press action
  std::function<bool(IoddGui&)> done;
};

void PrintTo(const Activation& a, std::ostream* os) {
  *os << a.name;
}

class ActivatedByAssistiveTechnology : public Accessibility, public ::testing::WithParamInterface<Activation> {};

TEST_P(ActivatedByAssistiveTechnology, IsAClick) {
  QRadioButton* button = GetParam().button(*w.gui);
  QAccessibleActionInterface* actions = accessible(button)->actionInterface();
  ASSERT_NE(actions, nullptr);
  const QString action =
      GetParam().toggle ? QAccessibleActionInterface::toggleAction() : QAccessibleActionInterface::pressAction();
  ASSERT_TRUE(actions->actionNames().contains(action));
  actions->doAction(action);
  EXPECT_TRUE(GetParam().done(*w.gui));
  EXPECT_TRUE(button->isChecked());
  EXPECT_TRUE(accessible(button)->state().checked);
  EXPECT_EQ(heard_checked(), shown_checked());
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ActivatedByAssistiveTechnology,
    ::testing::Values(Activation{"FamilyToggled", [](IoddGui& w) { return w.orvel20_type_radio; }, true,
                                 [](IoddGui& w) {
                                   return w.orvel_type.value() == "1" && shown(w.settings_layout, w.password_frame) &&
                                          !shown(w.settings_layout, w.orvel45_frame);
                                 }},
                      Activation{"AnswerPressed", [](IoddGui& w) { return w.orvel45_radio_yes; }, false,
                                 [](IoddGui& w) {
                                   return w.orvel45_applied.value() == "y" &&
                                          shown(w.orvel45_layout, w.orvel45_password_entry);
                                 }},
                      Activation{"SelectedAnswerStaysSelected", [](IoddGui& w) { return w.orvel45_type_radio; }, true,
                                 [](IoddGui& w) {
                                   return w.orvel_type.value() == "2" && shown(w.settings_layout, w.orvel45_frame);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Every node a screen reader can land on in the whole window, with a list
// entry and the progress panel showing: each control has a name, none says
// it is a check box, and no two containers share a name (rows named after
// their group box would each be heard as "Connection Settings").
TEST_F(Accessibility, EveryControlInTheTreeIsNamed) {
  w->append_device("PX-310 Pressure Sensor");
  w->reset_progress(1);
  w->show_progress();
  QTest::mouseClick(w->orvel45_radio_yes, Qt::LeftButton);
  settle();

  const QSet<QAccessible::Role> controls{QAccessible::RadioButton,  QAccessible::CheckBox, QAccessible::PushButton,
                                         QAccessible::EditableText, QAccessible::List,     QAccessible::ListItem,
                                         QAccessible::ProgressBar,  QAccessible::ScrollBar};
  QStringList unnamed, check_boxes, container_names;
  int visited = 0;
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    if (node == nullptr || node->state().invisible) return;
    ++visited;
    const QString name = node->text(QAccessible::Name);
    const QString what = QString::number(node->role()) + " " +
                         (node->object() ? node->object()->metaObject()->className() : "item") + " '" + name + "'";
    if (controls.contains(node->role()) && name.isEmpty()) unnamed << what;
    if (node->role() == QAccessible::CheckBox) check_boxes << what;
    if ((node->role() == QAccessible::Border || node->role() == QAccessible::Grouping) && !name.isEmpty()) {
      container_names << QString::number(node->role()) + " " + name;
    }
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
  };
  walk(accessible(w.gui.get()));

  EXPECT_GT(visited, 20);
  EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
  EXPECT_TRUE(check_boxes.isEmpty()) << check_boxes.join(", ").toStdString();
  EXPECT_EQ(QSet<QString>(container_names.begin(), container_names.end()).size(), container_names.size())
      << container_names.join(", ").toStdString();
}

// The ORVEL4/5 answers' place in the Tab order is checked with the other
// settings (settings_test.cpp); the ORVEL20 ones take the same place.
TEST_F(Accessibility, TabReachesTheOrvel20AnswersInScreenOrder) {
  activate();
  QTest::mouseClick(w->orvel20_type_radio, Qt::LeftButton);
  QTest::mouseClick(w->default_radio_no, Qt::LeftButton);  // so the password entry is in the chain
  const QList<QWidget*> expected{w->orvel45_type_radio, w->orvel20_type_radio,    w->ip_entry, w->default_radio_yes,
                                 w->default_radio_no,   w->custom_password_entry, w->listbox,  w->get_devices_btn};
  w->orvel45_type_radio->setFocus(Qt::TabFocusReason);
  QList<QWidget*> reached{QApplication::focusWidget()};
  for (qsizetype i = 1; i < expected.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached << QApplication::focusWidget();
  }
  EXPECT_EQ(reached, expected);
}

// Pressing a button of the action bar rebuilds the bar; the keyboard focus
// stays in it (on the same button where the new bar has it) and never
// passes through the status log on the way.
TEST_F(Accessibility, KeyboardFocusStaysInARebuiltActionBar) {
  write_file(dir / "iodd_file_a.zip", "zip");
  activate();
  QList<QWidget*> focus_went_to;
  // Disconnected at the end: the window's teardown moves the focus too.
  const QMetaObject::Connection watch = QObject::connect(qApp, &QApplication::focusChanged, w.gui.get(),
                                                         [&](QWidget*, QWidget* now) { focus_went_to << now; });
  auto press = [&](const QString& text) {
    QPushButton* button = action_button(*w.gui, text);
    ASSERT_NE(button, nullptr) << text.toStdString();
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    settle(50);
  };
  auto focused_text = [] {
    auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
    return button != nullptr ? button->text() : QString("<not a button>");
  };

  press("Show Local IODD Files");
  EXPECT_EQ(w->mode, "local");
  EXPECT_EQ(focused_text(), "Upload Selected Local File(s)");

  press("Back to Devices");
  EXPECT_EQ(w->mode, "remote");
  EXPECT_EQ(focused_text(), "Download and Upload IODD for Selected Device(s)");

  // A listing's rebuild of the same bar keeps the very button focused.
  action_button(*w.gui, "Show Local IODD Files")->setFocus(Qt::TabFocusReason);
  w->update_action_buttons();
  EXPECT_EQ(focused_text(), "Show Local IODD Files");
  EXPECT_EQ(QApplication::focusWidget(), action_button(*w.gui, "Show Local IODD Files"));

  QObject::disconnect(watch);
  EXPECT_FALSE(focus_went_to.contains(w->status_box));
  EXPECT_FALSE(focus_went_to.contains(nullptr));
}

}  // namespace
