// Draws the window icon, app/qzicon.ico, in the sizes a desktop asks for.
// Not part of the build; rerun by hand after changing the drawing:
//   g++ -std=c++20 -fPIC app/icon/make_qzicon.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/make_qzicon
//   QT_QPA_PLATFORM=offscreen /tmp/make_qzicon app/qzicon.ico
//
// The picture: a master's round IO-Link port socket (four pins) on a blue
// tile, with a green arrow coming down into it: something gets installed
// on the device.

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <iterator>

namespace {

QImage draw(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);

  QLinearGradient tile(0, 0, 0, 64);
  tile.setColorAt(0, QColor(0x1f, 0x5f, 0xa8));
  tile.setColorAt(1, QColor(0x12, 0x3a, 0x6b));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

  // The port socket, lower half.
  p.setBrush(QColor(0xe8, 0xee, 0xf4));
  p.drawEllipse(QPointF(32, 42), 15, 15);
  p.setBrush(QColor(0x12, 0x3a, 0x6b));
  for (const QPointF pin : {QPointF(25, 35), QPointF(39, 35), QPointF(25, 49), QPointF(39, 49)}) {
    p.drawEllipse(pin, 2.6, 2.6);
  }

  // The arrow into the socket.
  p.setBrush(QColor(0x3c, 0xc8, 0x5a));
  QPainterPath arrow;
  arrow.moveTo(28, 6);
  arrow.lineTo(36, 6);
  arrow.lineTo(36, 22);
  arrow.lineTo(44, 22);
  arrow.lineTo(32, 36);
  arrow.lineTo(20, 22);
  arrow.lineTo(28, 22);
  arrow.closeSubpath();
  p.setPen(QPen(QColor(0x12, 0x3a, 0x6b), 1.5));
  p.drawPath(arrow);
  return image;
}

// Qt's ico writer stores one image per file; a desktop wants several sizes
// in one. Each size is written as a one-image ico, and the entries are then
// joined under one header (6-byte header, 16-byte entries, then the data).
QByteArray one_image_ico(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "ico");
  if (!writer.write(image)) return {};
  return bytes;
}

void put_u16(QByteArray& out, int pos, quint16 value) {
  out[pos] = static_cast<char>(value & 0xff);
  out[pos + 1] = static_cast<char>(value >> 8);
}

void put_u32(QByteArray& out, int pos, quint32 value) {
  for (int i = 0; i < 4; ++i) out[pos + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_qzicon OUTPUT.ico\n");
    return 2;
  }
  const int sizes[] = {16, 24, 32, 48, 64, 128};
  const int count = static_cast<int>(std::size(sizes));
  QByteArray header(6 + 16 * count, '\0');
  put_u16(header, 2, 1);  // type: icon
  put_u16(header, 4, static_cast<quint16>(count));
  QByteArray data;
  for (int i = 0; i < count; ++i) {
    const QByteArray single = one_image_ico(draw(sizes[i]));
    if (single.size() < 22) return 1;
    QByteArray entry = single.mid(6, 16);
    const QByteArray image_data = single.mid(22);
    put_u32(entry, 8, static_cast<quint32>(image_data.size()));
    put_u32(entry, 12, static_cast<quint32>(header.size() + data.size()));
    header.replace(6 + 16 * i, 16, entry);
    data += image_data;
  }
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::WriteOnly) || file.write(header + data) != header.size() + data.size()) return 1;
  return 0;
}
