#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

// "QR Code": a machine's serial as a QR code, exactly the serial's text, drawn to fill the
// window while keeping its proportions.
class TFormQRCode : public QDialog {
    Q_OBJECT

public:
    explicit TFormQRCode(QWidget* parent = nullptr);

    void SetQRCode(const QString& text);
    const QString& QRCode() const { return FQRCode; }
    // One pixel per module, quiet zone included; null when the text cannot be encoded.
    const QImage& modules() const { return FModules; }

    // The modules of a text, black on white, with a quiet zone of four modules.
    static QImage Encode(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString FQRCode;
    QImage FModules;
};
