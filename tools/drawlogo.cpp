// Draws the logo: a chip with a rail track across it. assets/logo.png is
// drawn once when the artwork changes (drawlogo <output.png>); the build
// draws the desktop icons at their sizes (drawlogo <output.png> <pixels>).
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("logo.png");
    const int size = 256; // the drawing's own units
    const int pixels = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : size;
    if (pixels < 8 || pixels > 1024)
        return 2;
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(qreal(pixels) / size, qreal(pixels) / size);

    // Background tile.
    QLinearGradient sky(0, 0, 0, size);
    sky.setColorAt(0, QColor(0x1f, 0x4e, 0x79));
    sky.setColorAt(1, QColor(0x0b, 0x25, 0x3d));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRoundedRect(QRectF(8, 8, size - 16, size - 16), 40, 40);

    // The chip: a dark square with pins on every side.
    const QRectF chip(68, 52, 120, 120);
    p.setBrush(QColor(0xe8, 0xa3, 0x3d));
    for (int i = 0; i < 5; ++i) {
        const qreal offset = chip.top() + 14 + i * 22;
        p.drawRoundedRect(QRectF(chip.left() - 18, offset, 20, 8), 2, 2);
        p.drawRoundedRect(QRectF(chip.right() - 2, offset, 20, 8), 2, 2);
        const qreal across = chip.left() + 14 + i * 22;
        p.drawRoundedRect(QRectF(across, chip.top() - 18, 8, 20), 2, 2);
    }
    p.setBrush(QColor(0x22, 0x22, 0x22));
    p.drawRoundedRect(chip, 12, 12);
    p.setPen(QPen(QColor(0xe8, 0xa3, 0x3d), 6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(chip.adjusted(14, 14, -14, -14), 6, 6);

    // A lightning bolt: the firmware going in.
    QPainterPath bolt;
    bolt.moveTo(136, 70);
    bolt.lineTo(104, 118);
    bolt.lineTo(128, 118);
    bolt.lineTo(116, 156);
    bolt.lineTo(154, 102);
    bolt.lineTo(130, 102);
    bolt.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xd8, 0x4a));
    p.drawPath(bolt);

    // Rails and sleepers along the bottom.
    p.setBrush(QColor(0x8a, 0x6a, 0x4a));
    for (int x = 30; x < size - 30; x += 24)
        p.drawRect(QRectF(x, 196, 12, 34));
    p.setBrush(QColor(0xd0, 0xd6, 0xdc));
    p.drawRect(QRectF(22, 202, size - 44, 7));
    p.drawRect(QRectF(22, 218, size - 44, 7));
    p.end();
    return image.save(out) ? 0 : 1;
}
