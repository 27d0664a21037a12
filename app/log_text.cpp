#include "app/log_text.h"

#include <QSaveFile>
#include <QStringList>

#include <cstdlib>

namespace {

QString kind_word(const QString& kind) {
  if (kind == QLatin1String("success")) return QStringLiteral("SUCCESS");
  if (kind == QLatin1String("error")) return QStringLiteral("ERROR");
  return QStringLiteral("INFO");
}

}  // namespace

QString iso_time_with_offset(const QDateTime& time) {
  const int offset = time.offsetFromUtc();
  const int minutes = std::abs(offset) / 60;
  return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
         QStringLiteral("%1%2:%3")
             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
             .arg(minutes / 60, 2, 10, QLatin1Char('0'))
             .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString log_file_text(const std::vector<LogRecord>& records) {
  QString text;
  // The lines of one batch share one time: formatting a time costs far more
  // than the rest of a line, so each distinct time is formatted once.
  QDateTime formatted_time;
  QString time_text;
  for (const LogRecord& record : records) {
    if (time_text.isEmpty() || record.time != formatted_time) {
      formatted_time = record.time;
      time_text = iso_time_with_offset(record.time);
    }
    const QString prefix = time_text + QLatin1Char(' ') + kind_word(record.kind) + QLatin1Char(' ');
    // A master's reply may end its lines in "\r\n"; the file ends each in "\n".
    QString message = record.message;
    message.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QString& line : message.split(QLatin1Char('\n'))) text += prefix + line + QLatin1Char('\n');
  }
  return text;
}

tavrin::Check save_text_file(const QString& path, const QString& text) {
  // QSaveFile writes a file beside the target and renames it over the
  // target on commit; never the target itself, even where that rename is
  // refused.
  QSaveFile file(path);
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly)) return tavrin::Check::fail(file.errorString().toStdString());
  const QByteArray bytes = text.toUtf8();
  if (file.write(bytes) != bytes.size()) {
    const QString why = file.errorString();
    file.cancelWriting();
    return tavrin::Check::fail(why.toStdString());
  }
  if (!file.commit()) return tavrin::Check::fail(file.errorString().toStdString());
  return tavrin::Check::pass();
}
