// The device list's two modes ("remote": product names from discovery;
// "local": archive files) and the action bar that follows the mode.

#include <QBoxLayout>
#include <QFrame>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>

#include "app/flow_layout.h"
#include "app/iodd_gui.h"
#include "app/list_entries.h"
#include "app/local_archives.h"
#include "app/outcome_marks.h"
#include "app/status_log.h"

void IoddGui::update_action_buttons() {
  const QList<QWidget*> old_children = action_frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  const auto* focused = qobject_cast<const QPushButton*>(focusWidget());
  const bool focus_in_bar = focused != nullptr && old_children.contains(focused);
  const QString focused_text = focus_in_bar ? focused->text() : QString();

  QList<QPushButton*> buttons;
  if (mode == QLatin1String("remote")) {
    buttons << add_action_button(QStringLiteral("Download and Upload IODD for Selected Device(s)"),
                                 &IoddGui::threaded_download_and_upload)
            << add_action_button(QStringLiteral("Show Local IODD Files"), &IoddGui::show_local_files);
  } else if (mode == QLatin1String("local")) {
    buttons << add_action_button(QStringLiteral("Upload Selected Local File(s)"),
                                 &IoddGui::threaded_upload_selected_local)
            << add_action_button(QStringLiteral("Browse and Load Files"), &IoddGui::browse_and_load_files)
            << add_action_button(QStringLiteral("Back to Devices"), &IoddGui::show_remote_devices);
  }
  // A keyboard user who pressed a button of the bar stays in the bar, on the
  // same button when the new bar has it: hiding a focused button would send
  // the focus on to the status log, and a screen reader there. The focus
  // moves before the old buttons go, so it never passes through the log.
  if (focus_in_bar && !buttons.isEmpty()) {
    QPushButton* target = buttons.first();
    for (QPushButton* button : buttons) {
      if (button->text() == focused_text) target = button;
    }
    target->setFocus(Qt::OtherFocusReason);
  }
  // Whatever the bar held goes. The old buttons are taken out at once but
  // deleted later: this may run from one of their own clicks.
  for (QWidget* child : old_children) {
    action_layout->removeWidget(child);
    child->hide();
    child->deleteLater();
  }
  // New buttons come last in the focus chain by creation; put them where
  // they sit on screen, between the list's buttons and the status log.
  QWidget* previous = select_all_btn;
  for (QPushButton* button : buttons) {
    setTabOrder(previous, button);
    previous = button;
  }
  if (status_box != nullptr) setTabOrder(previous, status_box);
  if (status_box != nullptr && cancel_btn != nullptr) setTabOrder(status_box, cancel_btn);
}

QPushButton* IoddGui::add_action_button(const QString& text, void (IoddGui::*action)()) {
  auto* button = new QPushButton(text, action_frame);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setAccessibleName(text);
  connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
  action_layout->addWidget(button);
  // Shown now rather than when the layout gets round to it, so the button
  // is in the focus chain straight away.
  button->show();
  return button;
}

QList<QPushButton*> IoddGui::action_buttons() const {
  QList<QPushButton*> buttons;
  for (int i = 0; i < action_layout->count(); ++i) {
    if (auto* button = qobject_cast<QPushButton*>(action_layout->itemAt(i)->widget())) buttons << button;
  }
  return buttons;
}

void IoddGui::show_local_files() {
  mode = QStringLiteral("local");
  set_list_title(QStringLiteral("Local IODD Files"));
  listbox->clear();
  const std::optional<std::vector<LocalArchive>> archives = list_local_iodd_archives(std::filesystem::path("."));
  // A directory that cannot be listed ends the switch here, silently, and
  // the bar keeps its remote buttons so the switch can be tried again.
  if (!archives) return;
  if (archives->empty()) {
    log_error("No local IODD files found in the current directory.");
  } else {
    for (const LocalArchive& archive : *archives) append_path_entry(*listbox, archive.shown, archive.name);
    log_success("Local IODD files loaded.");
  }
  update_action_buttons();
}

void IoddGui::browse_and_load_files() {
  const QStringList paths =
      dialogs_->open_files(this, QStringLiteral("Select IODD ZIP Files"), QStringLiteral("ZIP files (*.zip)"));
  if (paths.isEmpty()) return;
  // Appended as chosen: nothing removed, de-duplicated or checked.
  for (const QString& path : paths) append_chosen_path(*listbox, path);
  log_message("Files loaded from browser.", tavrin::kInfo);
}

void IoddGui::show_remote_devices() {
  mode = QStringLiteral("remote");
  set_list_title(QStringLiteral("Valid Device Names"));
  listbox->clear();
  update_action_buttons();
  threaded_get_devices();
}

void IoddGui::reset_device_list(std::optional<MasterTarget> listed) {
  listed_master_ = std::move(listed);
  mode = QStringLiteral("remote");
  set_list_title(QStringLiteral("Valid Device Names"));
  listbox->clear();
}

void IoddGui::append_device(const QString& name) {
  listbox->addItem(name);
}

void IoddGui::mark_entry(int entry_id, tavrin::Outcome outcome, const QString& reason,
                         const std::optional<QString>& iodd_version) {
  if (QListWidgetItem* entry = find_entry(*listbox, entry_id)) set_mark(*entry, outcome, reason, iodd_version);
}

void IoddGui::clear_entry_mark(int entry_id) {
  if (QListWidgetItem* entry = find_entry(*listbox, entry_id)) clear_mark(*entry);
}
