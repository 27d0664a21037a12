#pragma once

// A text value that widgets bind to, with watchers that run on every write.
// Entries and radio buttons never hold state of their own: they show the
// value and write into it, so what the window shows always follows the value
// (a radio button is selected exactly while the value equals its own value).

#include <QString>

#include <functional>
#include <vector>

class QLineEdit;
class QRadioButton;

class ObservableValue {
 public:
  using Watcher = std::function<void(const QString& value)>;

  explicit ObservableValue(QString initial) : value_(std::move(initial)) {}
  ObservableValue(const ObservableValue&) = delete;
  ObservableValue& operator=(const ObservableValue&) = delete;

  const QString& value() const { return value_; }
  // Every write notifies, also one that leaves the text unchanged.
  void set(const QString& value);
  // Watchers run in the order they were attached.
  void watch(Watcher watcher);

 private:
  QString value_;
  std::vector<Watcher> watchers_;
};

// The button shows itself selected while the value equals `own_value`;
// pressing it writes `own_value` and then runs `on_press`.
void bind_radio(QRadioButton* button, ObservableValue& value, const QString& own_value, std::function<void()> on_press);

// The entry shows the value, and what the user types is written into it.
void bind_entry(QLineEdit* entry, ObservableValue& value);
