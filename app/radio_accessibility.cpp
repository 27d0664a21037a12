#include "app/radio_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QRadioButton>

namespace {

// A button's text as it is said: "&x" is the mnemonic marker before x,
// "&&" a literal "&".
QString without_mnemonic(const QString& text) {
  QString said;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    said += text[i];
  }
  return said;
}

class AccessibleRadioButton : public QAccessibleWidget {
 public:
  explicit AccessibleRadioButton(QRadioButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

  QString text(QAccessible::Text t) const override {
    QString text = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && text.isEmpty()) text = without_mnemonic(button()->text());
    return text;
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = button()->isChecked();
    state.pressed = button()->isDown();
    return state;
  }

  QStringList actionNames() const override {
    QStringList names;
    if (widget()->isEnabled()) names << toggleAction() << pressAction();
    return names + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& action) override {
    if (action == toggleAction() || action == pressAction()) {
      // A click, as a mouse or the space bar gives it, so the bound value
      // and its rules follow.
      if (widget()->isEnabled()) button()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  QRadioButton* button() const { return static_cast<QRadioButton*>(widget()); }
};

QAccessibleInterface* radio_button_factory(const QString& class_name, QObject* object) {
  // Asked once per class of the object's chain, most derived first.
  if (class_name != QLatin1String("QRadioButton")) return nullptr;
  auto* button = qobject_cast<QRadioButton*>(object);
  return button != nullptr ? new AccessibleRadioButton(button) : nullptr;
}

}  // namespace

void install_radio_button_accessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(radio_button_factory);
    return true;
  }();
  (void)installed;
}
