// Writes the window icon's pictures as the PNG files of a hicolor icon theme:
//   tavrin_icon_pngs ICON.ico OUTPUT_DIR NAME SIZE...
// gives OUTPUT_DIR/<SIZE>x<SIZE>/apps/NAME.png for every SIZE.
//
// The .ico stays the one drawing (app/icon/make_qzicon.cpp makes it); the
// desktop's icons are cut from it at build time so the two never drift. A
// size the .ico does not hold is an error, not a rescaled picture: the build
// lists the sizes it installs, and a silent rescale would hide a changed .ico.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QString>

#include <cstdio>

namespace {

int fail(const QString& message) {
  std::fprintf(stderr, "tavrin_icon_pngs: %s\n", message.toLocal8Bit().constData());
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The .ico reader is a Qt plugin; the plugin loader wants an application.
  QCoreApplication app(argc, argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: tavrin_icon_pngs ICON.ico OUTPUT_DIR NAME SIZE...\n");
    return 2;
  }
  const QString ico = QString::fromLocal8Bit(argv[1]);
  const QString output_dir = QString::fromLocal8Bit(argv[2]);
  const QString name = QString::fromLocal8Bit(argv[3]);

  QImageReader reader(ico, "ico");
  if (!reader.canRead()) return fail(ico + ": not a readable .ico file");
  QMap<int, QImage> square_images;
  for (int i = 0; i < reader.imageCount(); ++i) {
    if (!reader.jumpToImage(i)) return fail(ico + ": cannot reach picture " + QString::number(i));
    const QImage image = reader.read();
    if (image.isNull()) return fail(ico + ": picture " + QString::number(i) + ": " + reader.errorString());
    if (image.width() == image.height()) square_images.insert(image.width(), image);
  }

  for (int i = 4; i < argc; ++i) {
    bool ok = false;
    const int size = QString::fromLatin1(argv[i]).toInt(&ok);
    if (!ok || size <= 0) return fail(QString("not a size: ") + argv[i]);
    if (!square_images.contains(size)) {
      return fail(ico + " holds no " + QString::number(size) + "x" + QString::number(size) + " picture");
    }
    const QString dir = output_dir + "/" + QString::number(size) + "x" + QString::number(size) + "/apps";
    if (!QDir().mkpath(dir)) return fail("cannot create " + dir);
    const QString png = dir + "/" + name + ".png";
    if (!square_images.value(size).convertToFormat(QImage::Format_ARGB32).save(png, "PNG")) {
      return fail("cannot write " + png);
    }
  }
  return 0;
}
