#include "app/iodd_gui.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>

#include "app/device_list_rows.h"
#include "app/flow_layout.h"
#include "app/list_entries.h"
#include "app/log_text.h"
#include "app/outcome_marks.h"
#include "app/pack.h"
#include "app/radio_accessibility.h"
#include "app/readable_colour.h"
#include "app/screen_fit.h"
#include "app/status_log.h"
#include "app/ui_queue.h"
#include "app/window_column.h"
#include "core/startup_settings.h"
#include "jobs/family.h"

namespace {

// Spacing between neighbours in a container: the children's margins on
// facing sides add up, as 5 + 5 between two rows with margins 5/5.
constexpr int kRowMargin = 5;
// Serves both as the margin round the window's content and as the gap between its frames.
constexpr int kFrameMargin = 10;
constexpr int kEntryWidthChars = 20;
// The starting size only: it is passed to resize, so the user can still change it.
constexpr int kWindowWidth = 750;
constexpr int kWindowHeight = 800;

QString default_password() {
  return QString::fromStdString(tavrin::startup_settings().default_password);
}

// Installs the layout on `row`, which then owns it. Zero outer margins leave the space around a
// row to the layout that holds it; between children the gap is 2 * 5 = 10.
QHBoxLayout* row_layout(QWidget* row) {
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2 * kRowMargin);
  return layout;
}

// A row whose children keep to its left, as they are packed from the left.
QFrame* new_row(QWidget* parent, QHBoxLayout** layout_out) {
  auto* row = new QFrame(parent);
  QHBoxLayout* layout = row_layout(row);
  // The stretch takes the spare width, so the row's children are not spread out over it.
  layout->addStretch(1);
  if (layout_out != nullptr) *layout_out = layout;
  return row;
}

QHBoxLayout* layout_of(QWidget* row) {
  return static_cast<QHBoxLayout*>(row->layout());
}

// An entry as wide as `chars` average characters plus its frame.
void set_width_in_chars(QLineEdit* entry, int chars) {
  QStyleOptionFrame option;
  option.initFrom(entry);
  // The digit zero stands for the average character. If it is 7 pixels wide, 20 characters ask for
  // 140 pixels of text, and the style then adds its own frame and padding to that.
  const int text_width = entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
  const QSize size = entry->style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                      QSize(text_width, entry->sizeHint().height()), entry);
  entry->setFixedWidth(size.width());
}

// The echo mode masks only what is drawn; text() still returns the real password, which is what a
// binding needs.
QLineEdit* new_masked_entry(QWidget* parent) {
  auto* entry = new QLineEdit(parent);
  entry->setEchoMode(QLineEdit::Password);
  // Every typed character shows as "*" rather than the style's own dot.
  entry->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
  // Measured after the style sheet is set, because the sheet changes the style that
  // set_width_in_chars asks for the frame's size.
  set_width_in_chars(entry, kEntryWidthChars);
  return entry;
}

// Reachable by Tab, and named for assistive technology.
void make_accessible(QWidget* widget, const QString& name, const QString& description = QString()) {
  widget->setFocusPolicy(Qt::StrongFocus);
  widget->setAccessibleName(name);
  if (!description.isEmpty()) widget->setAccessibleDescription(description);
}

// The question becomes the button's description, so a screen reader can tell one row's "Yes" from
// another's.
QRadioButton* new_radio(const QString& text, QWidget* row, const QString& question) {
  auto* radio = new QRadioButton(text, row);
  make_accessible(radio, text, question);
  return radio;
}

// A row without a name of its own takes its group box's title, so a screen
// reader walking the settings would meet "Connection Settings" once per row.
void name_row(QFrame* row, const QString& question) {
  row->setAccessibleName(question);
}

// The accessible name is a copy of the label's present text. Code that changes the label later has
// to name the entry again.
void label_entry(QLabel* label, QLineEdit* entry) {
  label->setBuddy(entry);
  make_accessible(entry, label->text());
}

}  // namespace

IoddGui::IoddGui(std::unique_ptr<Dialogs> dialogs, std::unique_ptr<WindowClock> clock, QWidget* parent)
    : QMainWindow(parent),
      mode(QStringLiteral("remote")),
      orvel_type(QString::fromLatin1(jobs::kFamilyOrvel45)),
      ip_address(QString()),
      admin_password(default_password()),
      orvel45_applied(QStringLiteral("n")),
      orvel45_password(QString()),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>()),
      clock_(clock ? std::move(clock) : std::make_unique<QtClock>()) {
  install_radio_button_accessibility();
  setWindowTitle(QStringLiteral("Tavrin"));
  place_on_screen();
  ui_queue_ = UiQueue::create(this, [this](const std::vector<LogLine>& lines) { status_box->append_lines(lines); });
  create_widgets();
  set_window_icon();
}

// The queue is closed in the body, before the members and then the base class with its child
// widgets are destroyed, so a late change cannot meet a half-destroyed window. The queue is held
// by shared pointer, so it can outlive the window.
IoddGui::~IoddGui() {
  // Workers may still post; from here on their changes are dropped.
  ui_queue_->close();
}

void IoddGui::place_on_screen() {
  const QScreen* on = screen();
  // The window manager tells the frame only once the window is shown; until
  // then a common frame is assumed.
  const FirstGeometry first =
      first_geometry(QSize(kWindowWidth, kWindowHeight),
                     on != nullptr ? on->availableGeometry() : QRect(0, 0, 4096, 4096), kAssumedFrame);
  resize(first.size);
  if (first.frame_position) move(*first.frame_position);
}

void IoddGui::create_widgets() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  column_layout = new WindowColumn(central);
  root_layout = column_layout;
  root_layout->setContentsMargins(kFrameMargin, kFrameMargin, kFrameMargin, kFrameMargin);
  root_layout->setSpacing(kFrameMargin);

  create_settings_frame();
  create_password_frame();
  toggle_password_field();
  create_orvel45_frame();
  // Registered after the radio buttons' own bindings, so they already show
  // the new answer when the rule runs.
  orvel45_applied.watch([this](const QString&) { update_orvel45_password_field(); });
  update_orvel45_password_field();

  create_list_frame();

  action_frame = new QFrame(central);
  action_layout = new FlowLayout(action_frame, 2 * kRowMargin);
  pack(root_layout, action_frame);
  update_action_buttons();

  create_progress_frame();
  create_status_frame();
  column_layout->set_height_priority(list_frame, status_frame);
  column_layout->reserve_room_for(progress_frame);
  // The panel shows below the log, and is reached after it.
  setTabOrder(status_box, cancel_btn);
  toggle_fields();
}

void IoddGui::create_settings_frame() {
  settings_frame = new QGroupBox(QStringLiteral("Connection Settings"), centralWidget());
  settings_layout = new QVBoxLayout(settings_frame);
  settings_layout->setContentsMargins(kRowMargin, kRowMargin, kRowMargin, kRowMargin);
  settings_layout->setSpacing(2 * kRowMargin);
  pack(root_layout, settings_frame);

  orvel_type_frame = new_row(settings_frame, nullptr);
  const QString family_question = QStringLiteral("Select ORVEL Type:");
  name_row(orvel_type_frame, family_question);
  orvel_type_label = new QLabel(family_question, orvel_type_frame);
  orvel45_type_radio = new_radio(QStringLiteral("ORVEL4/5"), orvel_type_frame, family_question);
  orvel20_type_radio = new_radio(QStringLiteral("ORVEL20"), orvel_type_frame, family_question);
  bind_radio(orvel45_type_radio, orvel_type, QString::fromLatin1(jobs::kFamilyOrvel45), [this] { toggle_fields(); });
  bind_radio(orvel20_type_radio, orvel_type, QString::fromLatin1(jobs::kFamilyOrvel20), [this] { toggle_fields(); });
  // The casts give the braced list a single element type; the loop cannot deduce one from a mix of
  // QLabel and QRadioButton pointers.
  for (QWidget* child : {static_cast<QWidget*>(orvel_type_label), static_cast<QWidget*>(orvel45_type_radio),
                         static_cast<QWidget*>(orvel20_type_radio)}) {
    pack(layout_of(orvel_type_frame), child);
  }
  pack(settings_layout, orvel_type_frame);

  ip_frame = new_row(settings_frame, nullptr);
  ip_label = new QLabel(QStringLiteral("IP Address:"), ip_frame);
  name_row(ip_frame, ip_label->text());
  ip_entry = new QLineEdit(ip_frame);
  set_width_in_chars(ip_entry, kEntryWidthChars);
  label_entry(ip_label, ip_entry);
  bind_entry(ip_entry, ip_address);
  pack(layout_of(ip_frame), ip_label);
  pack(layout_of(ip_frame), ip_entry);
  pack(settings_layout, ip_frame);
}

void IoddGui::create_password_frame() {
  password_frame = new_row(settings_frame, &password_layout);
  // The row starts hidden and, unlike the type and IP rows, is not packed into `settings_layout`
  // here. Code that shows it must also place it; the ORVEL4/5 row is built the same way.
  password_frame->hide();
  const QString question = QStringLiteral("Admin password for ORVEL20 is default?");
  name_row(password_frame, question);
  default_label = new QLabel(question, password_frame);
  default_radio_yes = new_radio(QStringLiteral("Yes"), password_frame, question);
  default_radio_no = new_radio(QStringLiteral("No"), password_frame, question);
  // One value serves three widgets: "Yes" stands for the default password, "No" for an empty one,
  // and the entry below for whatever is typed. There is no separate flag for the answer, so a
  // write to `admin_password` concerns all three.
  bind_radio(default_radio_yes, admin_password, default_password(), [this] { toggle_password_field(); });
  bind_radio(default_radio_no, admin_password, QString(), [this] { toggle_password_field(); });
  pack(password_layout, default_label);
  pack(password_layout, default_radio_yes);
  pack(password_layout, default_radio_no);

  // The label and its entry belong to the row but are not in its layout yet, so showing them is
  // not enough: without being packed they get no position from it.
  custom_password_label = new QLabel(QStringLiteral("If no, enter password:"), password_frame);
  custom_password_label->hide();
  custom_password_entry = new_masked_entry(password_frame);
  custom_password_entry->hide();
  label_entry(custom_password_label, custom_password_entry);
  bind_entry(custom_password_entry, admin_password);
}

void IoddGui::create_orvel45_frame() {
  orvel45_frame = new_row(settings_frame, &orvel45_layout);
  orvel45_frame->hide();
  const QString question = QStringLiteral("Admin password applied for ORVEL4/5?");
  name_row(orvel45_frame, question);
  orvel45_question_label = new QLabel(question, orvel45_frame);
  orvel45_radio_yes = new_radio(QStringLiteral("Yes"), orvel45_frame, question);
  orvel45_radio_no = new_radio(QStringLiteral("No"), orvel45_frame, question);
  // The watcher on orvel45_applied runs the rule on the write; the press
  // runs it once more, with the same result.
  bind_radio(orvel45_radio_yes, orvel45_applied, QStringLiteral("y"), [this] { update_orvel45_password_field(); });
  bind_radio(orvel45_radio_no, orvel45_applied, QStringLiteral("n"), [this] { update_orvel45_password_field(); });
  orvel45_password_label = new QLabel(QStringLiteral("If yes, enter password:"), orvel45_frame);
  orvel45_password_entry = new_masked_entry(orvel45_frame);
  label_entry(orvel45_password_label, orvel45_password_entry);
  bind_entry(orvel45_password_entry, orvel45_password);
  for (QWidget* child : {static_cast<QWidget*>(orvel45_question_label), static_cast<QWidget*>(orvel45_radio_yes),
                         static_cast<QWidget*>(orvel45_radio_no), static_cast<QWidget*>(orvel45_password_label),
                         static_cast<QWidget*>(orvel45_password_entry)}) {
    pack(orvel45_layout, child);
  }
}

void IoddGui::create_list_frame() {
  list_frame = new QGroupBox(centralWidget());
  auto* layout = new QVBoxLayout(list_frame);
  layout->setContentsMargins(kRowMargin, kRowMargin, kRowMargin, kRowMargin);
  layout->setSpacing(2 * kRowMargin);

  listbox = new QListWidget(list_frame);
  listbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listbox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listbox->setFocusPolicy(Qt::StrongFocus);
  // One row height, marked or not; and never less than a few entries, so
  // the list is still a list on a short screen.
  listbox->setItemDelegate(new FixedRowDelegate(listbox));
  listbox->setMinimumHeight(list_height_for_rows(*listbox, kMinimumListEntries));
  set_list_title(QStringLiteral("Valid Device Names"));
  layout->addWidget(listbox, 1);

  list_buttons_frame = new_row(list_frame, nullptr);
  get_devices_btn = new QPushButton(QStringLiteral("Get Devices"), list_buttons_frame);
  select_all_btn = new QPushButton(QStringLiteral("Select All"), list_buttons_frame);
  for (QPushButton* button : {get_devices_btn, select_all_btn}) {
    make_accessible(button, button->text());
    pack(layout_of(list_buttons_frame), button);
  }
  connect(get_devices_btn, &QPushButton::clicked, this, [this] { threaded_get_devices(); });
  connect(select_all_btn, &QPushButton::clicked, this, [this] { select_all(); });
  layout->addWidget(list_buttons_frame);

  pack(root_layout, list_frame, 1);
}

void IoddGui::create_progress_frame() {
  // Built but not placed: show_progress places it, at the end of the stack.
  progress_frame = new QFrame(centralWidget());
  progress_frame->hide();
  QHBoxLayout* layout = row_layout(progress_frame);
  progress_label = new QLabel(QStringLiteral("Progress: 0/0"), progress_frame);
  progress_bar = new QProgressBar(progress_frame);
  progress_bar->setOrientation(Qt::Horizontal);
  // The bar runs on a fixed scale of 0 to 100, whatever the number of items; the counts go into
  // the label, so the bar's own text is turned off.
  progress_bar->setRange(0, 100);
  progress_bar->setValue(0);
  progress_bar->setTextVisible(false);
  progress_bar->setAccessibleName(QStringLiteral("Progress"));
  layout->addWidget(progress_label);
  layout->addWidget(progress_bar, 1);
  // Comes last because it adds the button to this frame's layout, which must exist by then; that
  // also puts Cancel to the right of the bar.
  create_cancel_button();
}

void IoddGui::create_status_frame() {
  status_frame = new QGroupBox(QStringLiteral("Status"), centralWidget());
  auto* layout = new QHBoxLayout(status_frame);
  layout->setContentsMargins(kRowMargin, kRowMargin, 0, kRowMargin);
  layout->setSpacing(kRowMargin);
  status_box = new StatusLog(status_frame);
  status_box->on_save_requested = [this] { save_log(); };
  make_accessible(status_box, QStringLiteral("Status"));
  status_scrollbar = new QScrollBar(Qt::Vertical, status_frame);
  status_scrollbar->setAccessibleName(QStringLiteral("Status scroll bar"));
  status_box->link_scroll_bar(status_scrollbar);
  layout->addWidget(status_box, 1);
  layout->addWidget(status_scrollbar);
  pack(root_layout, status_frame, 1);
}

void IoddGui::set_window_icon() {
  // A file beside the working directory wins, so a site can brand its copy;
  // a missing, unreadable or unsupported one is passed over silently.
  for (const char* path : {"qzicon.ico", "_internal/qzicon.ico"}) {
    const QIcon icon(QString::fromLatin1(path));
    // The null test alone is not enough: an icon made from a file name can be non-null although
    // the file is missing or unreadable. Only one that reports a size has a picture to show.
    if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
      setWindowIcon(icon);
      return;
    }
  }
  // The package installs the picture as hicolor icons named "tavrin"; an
  // icon theme may draw its own. A theme without one still hands out an
  // icon, but one that has nothing to show.
  const QIcon themed = QIcon::fromTheme(QStringLiteral("tavrin"));
  if (!themed.isNull() && !themed.availableSizes().isEmpty()) {
    setWindowIcon(themed);
    return;
  }
  // The last resort is read from the resources built into the program, so it depends on neither
  // the working directory nor the icon theme.
  setWindowIcon(QIcon(QStringLiteral(":/tavrin/qzicon.ico")));
}

// Title and accessible name change together, so a screen reader hears the same heading that is
// shown.
void IoddGui::set_list_title(const QString& title) {
  list_frame->setTitle(title);
  listbox->setAccessibleName(title);
}

// Returns the texts as shown. For an entry with a stored path these can differ from what
// selected_entries returns.
QStringList IoddGui::list_entries() const {
  QStringList entries;
  for (int row = 0; row < listbox->count(); ++row) entries << listbox->item(row)->text();
  return entries;
}

// The pointers still belong to the list and dangle once their entries are removed, so use them
// before the list can change.
QList<QListWidgetItem*> IoddGui::selected_items() const {
  QList<QListWidgetItem*> items;
  // In list order, not in the order the user selected them.
  for (int row = 0; row < listbox->count(); ++row) {
    QListWidgetItem* item = listbox->item(row);
    if (item->isSelected()) items << item;
  }
  return items;
}

// Takes each value through entry_value, so a file entry yields its exact path bytes. The strings
// are copies and stay valid after the list is emptied.
std::vector<std::string> IoddGui::selected_entries() const {
  std::vector<std::string> entries;
  for (const QListWidgetItem* item : selected_items()) entries.push_back(entry_value(*item));
  return entries;
}

void IoddGui::select_all() {
  listbox->selectAll();
}

void IoddGui::save_log() {
  const QString path =
      dialogs_->save_file(this, QStringLiteral("Save Log"), QStringLiteral("Text files (*.txt *.log);;All files (*)"));
  if (path.isEmpty()) return;
  const tavrin::Check saved = save_text_file(path, status_box->kept_text());
  if (!saved) {
    show_warning_box(
        QStringLiteral("The log could not be saved to %1: %2").arg(path, QString::fromStdString(saved.reason())));
  }
}

void IoddGui::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    set_progress_colour(progress_colour_name_);
    redraw_marks(*listbox);
  }
  QMainWindow::changeEvent(event);
}
