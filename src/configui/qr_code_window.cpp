#include "configui/qr_code_window.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace {

constexpr int QuietZone = 4;

// Byte mode with an explicit length, so that any text is encoded exactly as it is. The
// library refuses an empty segment; the code of the empty text is a symbol without one.
QRcode* CodeOf(const QByteArray& bytes) {
    if (!bytes.isEmpty())
        return QRcode_encodeData(static_cast<int>(bytes.size()),
                                 reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M);
    const std::unique_ptr<QRinput, decltype(&QRinput_free)> empty(QRinput_new2(1, QR_ECLEVEL_M), &QRinput_free);
    return empty ? QRcode_encodeInput(empty.get()) : nullptr;
}

}  // namespace

TFormQRCode::TFormQRCode(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("QR Code"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(325, 290);
    setMinimumSize(120, 120);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
}

void TFormQRCode::SetQRCode(const QString& text) {
    FQRCode = text;
    FModules = Encode(text);
    update();
}

QImage TFormQRCode::Encode(const QString& text) {
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(CodeOf(text.toUtf8()), &QRcode_free);
    if (!code) return {};
    const int side = code->width + 2 * QuietZone;
    QImage image(side, side, QImage::Format_Mono);
    image.fill(1);
    image.setColor(0, qRgb(0, 0, 0));
    image.setColor(1, qRgb(255, 255, 255));
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1) image.setPixel(x + QuietZone, y + QuietZone, 0);
    return image;
}

void TFormQRCode::paintEvent(QPaintEvent*) {
    if (FModules.isNull()) return;
    QPainter painter(this);
    const int side = qMin(width(), height());
    // Whole pixels per module keep the modules sharp; the code is centred.
    const int scale = qMax(1, side / FModules.width());
    const int drawn = scale * FModules.width();
    const QRect target((width() - drawn) / 2, (height() - drawn) / 2, drawn, drawn);
    painter.drawImage(target, FModules);
}
