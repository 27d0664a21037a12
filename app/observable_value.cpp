#include "app/observable_value.h"

#include <QLineEdit>
#include <QRadioButton>

void ObservableValue::set(const QString& value) {
  value_ = value;
  // A watcher may attach another watcher; index so growth cannot invalidate.
  for (std::size_t i = 0; i < watchers_.size(); ++i) watchers_[i](value_);
}

void ObservableValue::watch(Watcher watcher) {
  watchers_.push_back(std::move(watcher));
}

void bind_radio(QRadioButton* button, ObservableValue& value, const QString& own_value,
                std::function<void()> on_press) {
  // Not auto-exclusive: with a value that equals neither button's value
  // (typed into a bound entry) both buttons must show unselected, which an
  // exclusive group cannot do.
  button->setAutoExclusive(false);
  button->setChecked(value.value() == own_value);
  value.watch([button, own_value](const QString& now) { button->setChecked(now == own_value); });
  QObject::connect(button, &QRadioButton::clicked, button, [button, &value, own_value, on_press = std::move(on_press)] {
    value.set(own_value);
    // A press on the selected button toggled it off; the value did not change.
    button->setChecked(value.value() == own_value);
    if (on_press) on_press();
  });
}

void bind_entry(QLineEdit* entry, ObservableValue& value) {
  entry->setText(value.value());
  value.watch([entry](const QString& now) {
    // Leave the caret alone when the write came from this entry's own typing.
    if (entry->text() != now) entry->setText(now);
  });
  QObject::connect(entry, &QLineEdit::textEdited, entry, [&value](const QString& text) { value.set(text); });
}
