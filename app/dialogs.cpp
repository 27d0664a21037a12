/*
 * Hands each call to Qt's static modal functions, so the caller waits until the box closes while
 * other events, such as posted changes, still run.
 */
#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

QStringList QtDialogs::open_files(QWidget* parent, const QString& title, const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}
