#pragma once

// The one window: connection settings, the device list and its two modes,
// the action bar, the status log and the progress panel, and the starters of
// the background jobs.
//
// Threads: the UI thread owns every widget, the five settings values and
// `mode`. Workers get copies of what they need and reach the window only
// through the operations marked "any thread", which post their change to the
// UI thread; posted changes run there in the order posted.

#include <QMainWindow>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/observable_value.h"
#include "app/target_master.h"
#include "app/window_clock.h"
#include "core/log.h"
#include "jobs/batch_jobs.h"
#include "jobs/discovery.h"
#include "jobs/events.h"

class FlowLayout;
class QBoxLayout;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QVBoxLayout;
class StatusLog;
class UiQueue;
class WindowColumn;

class IoddGui : public QMainWindow {
  Q_OBJECT

 public:
  // `clock` runs the window's timed steps (the panel's delayed hide).
  explicit IoddGui(std::unique_ptr<Dialogs> dialogs = std::make_unique<QtDialogs>(),
                   std::unique_ptr<WindowClock> clock = std::make_unique<QtClock>(), QWidget* parent = nullptr);
  ~IoddGui() override;

  // "remote" or "local"; set before any widget exists because building the
  // action bar reads it.
  QString mode;

  // The connection settings, bound to the widgets below.
  ObservableValue orvel_type;        // "2" ORVEL4/5, "1" ORVEL20
  ObservableValue ip_address;        // as typed
  ObservableValue admin_password;    // ORVEL20 Digest retry of device listing
  ObservableValue orvel45_applied;   // "y" / "n"
  ObservableValue orvel45_password;  // ORVEL4/5 Digest retry of device listing

  // Widgets, owned by the window.
  QVBoxLayout* root_layout = nullptr;  // the window's column (window_column.h)
  QGroupBox* settings_frame = nullptr;
  QVBoxLayout* settings_layout = nullptr;
  QFrame* orvel_type_frame = nullptr;
  QLabel* orvel_type_label = nullptr;
  QRadioButton* orvel45_type_radio = nullptr;
  QRadioButton* orvel20_type_radio = nullptr;
  QFrame* ip_frame = nullptr;
  QLabel* ip_label = nullptr;
  QLineEdit* ip_entry = nullptr;
  QFrame* password_frame = nullptr;
  QHBoxLayout* password_layout = nullptr;
  QLabel* default_label = nullptr;
  QRadioButton* default_radio_yes = nullptr;
  QRadioButton* default_radio_no = nullptr;
  QLabel* custom_password_label = nullptr;
  QLineEdit* custom_password_entry = nullptr;
  QFrame* orvel45_frame = nullptr;
  QHBoxLayout* orvel45_layout = nullptr;
  QLabel* orvel45_question_label = nullptr;
  QRadioButton* orvel45_radio_yes = nullptr;
  QRadioButton* orvel45_radio_no = nullptr;
  QLabel* orvel45_password_label = nullptr;
  QLineEdit* orvel45_password_entry = nullptr;
  QGroupBox* list_frame = nullptr;
  QListWidget* listbox = nullptr;
  QFrame* list_buttons_frame = nullptr;
  QPushButton* get_devices_btn = nullptr;
  QPushButton* select_all_btn = nullptr;
  QFrame* action_frame = nullptr;
  FlowLayout* action_layout = nullptr;  // wraps rather than widen the window
  QFrame* progress_frame = nullptr;
  QLabel* progress_label = nullptr;
  QProgressBar* progress_bar = nullptr;
  QPushButton* cancel_btn = nullptr;  // in the panel, shown while a batch runs
  QGroupBox* status_frame = nullptr;
  StatusLog* status_box = nullptr;
  QScrollBar* status_scrollbar = nullptr;

  // Show/hide rules (UI thread).
  void toggle_fields();
  void toggle_password_field();
  void update_orvel45_password_field();
  void select_all();

  // The status log (any thread): from the UI thread the line is appended at
  // once, from a worker the append is posted.
  void log_message(const std::string& message, const std::string& msg_type = tavrin::kInfo);
  void log_success(const std::string& message);
  void log_error(const std::string& message);
  // log_message as the protocols' callback. From a worker it touches only
  // the shared queue, never the window object.
  tavrin::LogCallback log_callback();

  // Starters (UI thread): copy the inputs, start one worker, return at once.
  void threaded_get_devices();
  void threaded_download_and_upload();
  void threaded_upload_selected_local();

  // List modes and the action bar (UI thread).
  void update_action_buttons();
  void show_local_files();
  void browse_and_load_files();
  void show_remote_devices();

  // Progress panel (any thread; always posted, in order with the log lines).
  void show_progress();
  void reset_progress(int total);
  void update_progress(int current, int total);
  void hide_progress();
  // "Completed" in green, then the panel hides 2000 ms later unless a job
  // shows or resets it before then ("Cancelled" instead, when a batch has
  // ended cancelled since the last reset).
  void complete_progress();
  static constexpr int kCompletedHideDelayMs = 2000;

  // Cancel (UI thread): asks every running batch to stop, and takes the
  // button out of use until the next batch starts. What the jobs then
  // report ends the run as usual.
  void cancel_batches();

  // Runs `change` on the UI thread, in order with everything else posted
  // (any thread).
  void post(std::function<void()> change);
  // Listing runs (UI thread). Each start of one supersedes every earlier
  // run: only the run whose generation is current may change the list or
  // the action bar, so the list never mixes two runs' devices.
  int listing_generation() const { return listing_generation_; }

  // Changes that the jobs post (UI thread).
  // Mode "remote", title "Valid Device Names", list emptied; `listed`: the
  // master whose discovery emptied it, which the list now shows.
  void reset_device_list(std::optional<MasterTarget> listed = std::nullopt);
  const std::optional<MasterTarget>& listed_master() const { return listed_master_; }
  void append_device(const QString& name);
  // The outcome mark of the entry a batch took as `entry_id` (list_entries.h);
  // nothing when that entry has left the list.
  // `iodd_version`: of the IODD the entry was given, when one was read.
  void mark_entry(int entry_id, tavrin::Outcome outcome, const QString& reason,
                  const std::optional<QString>& iodd_version = std::nullopt);
  void clear_entry_mark(int entry_id);
  void show_error_box(const QString& text);    // titled "Error"
  void show_warning_box(const QString& text);  // titled "Warning"

  // The same changes on the UI thread, as the posted operations run them.
  void apply_show_progress();
  void apply_reset_progress(int total);
  void apply_update_progress(int current, int total);
  void apply_hide_progress();
  void apply_complete_progress();
  // "Cancelled", then the same delayed hide as after "Completed".
  void apply_cancelled_progress();

  // Jobs, each run on a worker with the copies its starter took; they reach
  // the window only through the events.
  static void get_devices(const jobs::DiscoverySettings& settings, jobs::EventSink& events);
  static void download_and_upload(const jobs::BatchInputs& inputs, jobs::EventSink& events);
  static void upload_selected_local(const jobs::BatchInputs& inputs, jobs::EventSink& events);
  // What the two batch buttons start: the jobs above. A test may put in its
  // own to see what a job is handed and to report as a job would.
  using BatchJob = std::function<void(const jobs::BatchInputs&, jobs::EventSink&)>;
  BatchJob download_job = &IoddGui::download_and_upload;
  BatchJob local_upload_job = &IoddGui::upload_selected_local;

  // Reads of the window's state (UI thread).
  std::vector<std::string> selected_entries() const;
  QStringList list_entries() const;
  QList<QPushButton*> action_buttons() const;
  Dialogs& dialogs() { return *dialogs_; }
  // The progress label's colours for "black", "green" and "red", readable on
  // the window's background.
  QColor progress_colour(const QString& name) const;

  // "Save Log...": asks for a file and writes the kept log to it (UI thread).
  void save_log();
  // The road from workers to this window, for the views the jobs get.
  const std::shared_ptr<UiQueue>& ui_queue() const { return ui_queue_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void create_widgets();
  void place_on_screen();
  void set_progress_colour(const QString& name);
  // True when the batch may start: asked, when the shown list came from
  // another master than the one the batch would write to.
  bool confirm_target_master();
  // The master the settings name now.
  std::optional<MasterTarget> chosen_master() const;
  void create_settings_frame();
  void create_password_frame();
  void create_orvel45_frame();
  void create_list_frame();
  void create_progress_frame();
  void create_status_frame();
  void set_window_icon();
  void set_list_title(const QString& title);
  QPushButton* add_action_button(const QString& text, void (IoddGui::*action)());
  jobs::BatchInputs batch_inputs(const QList<QListWidgetItem*>& selected) const;
  QList<QListWidgetItem*> selected_items() const;
  void start_batch(const BatchJob& job);
  // A batch runs from its start until its worker has let go of it (the job
  // returned or threw), or until no worker could be started for it.
  // Returns the new batch's id.
  int begin_batch();
  void end_batch(int batch_id);
  void create_cancel_button();
  void hide_progress_later();

  WindowColumn* column_layout = nullptr;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<WindowClock> clock_;
  std::optional<MasterTarget> listed_master_;
  QString progress_colour_name_ = QStringLiteral("black");
  std::shared_ptr<UiQueue> ui_queue_;
  // Bumped by every show and reset, so a completion's delayed hide knows a
  // newer job has taken the panel.
  int progress_generation_ = 0;
  // Bumped by every listing run as it starts.
  int listing_generation_ = 0;
  // One stop source per running batch, by the id it was started with.
  std::map<int, std::stop_source> running_batches_;
  int last_batch_id_ = 0;
  // A batch ended cancelled since the panel was last reset.
  bool cancelled_since_reset_ = false;
};
