#pragma once

#include "configui/telnet_client.h"

#include <QDialog>
#include <QTimer>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// "Test uplink": a raw connection to a machine's address and port that shows every event
// and every block received as a new first line (newest on top).
class TFormTesteConexao : public QDialog {
    Q_OBJECT

public:
    static constexpr int ConnectTimeoutMs = 500;

    explicit TFormTesteConexao(QWidget* parent = nullptr);
    ~TFormTesteConexao() override;

    void setEndereco(const QString& endereco);
    void setPorta(int porta);
    const QString& Endereco() const { return FEndereco; }
    int Porta() const { return FPorta; }

    // The lines shown, newest first.
    QStringList lines() const;

private:
    void toggleConnection();
    void addLine(const QString& line);
    void refreshControls();

    QString FEndereco;
    int FPorta = 0;
    TTelnetClient Telnet;
    QTimer TimerStatus;
    QLineEdit* edtEndereco = nullptr;
    QSpinBox* spnPorta = nullptr;
    QPushButton* btnConectar = nullptr;
    QPlainTextEdit* Memo = nullptr;
};
