#pragma once

// The window's modal boxes and its file dialogs, behind a seam so widget
// tests can record them instead of blocking on a nested event loop.

#include <QString>
#include <QStringList>

class QWidget;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  // A question with two buttons: true for `accept_text`; false for
  // `reject_text`, Escape and closing the box.
  virtual bool question(QWidget* parent, const QString& title, const QString& text, const QString& accept_text,
                        const QString& reject_text) = 0;
  // Several files may be chosen; empty when the user cancels.
  virtual QStringList open_files(QWidget* parent, const QString& title, const QString& filter) = 0;
  // The file to write; empty when the user cancels.
  virtual QString save_file(QWidget* parent, const QString& title, const QString& filter) = 0;
};

// The toolkit's own message boxes and file dialogs.
class QtDialogs : public Dialogs {
 public:
  void error(QWidget* parent, const QString& title, const QString& text) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  bool question(QWidget* parent, const QString& title, const QString& text, const QString& accept_text,
                const QString& reject_text) override;
  QStringList open_files(QWidget* parent, const QString& title, const QString& filter) override;
  QString save_file(QWidget* parent, const QString& title, const QString& filter) override;
};
