/*
 * Builds the uplink test dialog and ties its TTelnetClient to the log view. Each status, received
 * block and failure becomes a line put on top through log_view::PrependEntry. The button toggles
 * the connection. A 500 ms timer, not the connection signals, refreshes the button text and
 * whether address and port can be edited. FEndereco and FPorta only keep the values the caller
 * set, while connectTo uses whatever the fields hold.
 */
#include "configui/connection_test.h"

#include "configui/log_view.h"
#include "configui/named_widget.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

TFormTesteConexao::TFormTesteConexao(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Test uplink"));
    edtEndereco = Named<QLineEdit>("edtEndereco");
    spnPorta = Named<QSpinBox>("spnPorta");
    // The range leaves out 0, and every value in it fits the quint16 that connectTo takes.
    spnPorta->setRange(1, 65535);
    btnConectar = Named<QPushButton>("btnConectar", QStringLiteral("Connect"));
    Memo = Named<QPlainTextEdit>("Memo");
    Memo->setReadOnly(true);
    Memo->setUndoRedoEnabled(false);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* target = new QFormLayout;
    target->addRow(QStringLiteral("Address"), edtEndereco);
    target->addRow(QStringLiteral("Port"), spnPorta);
    auto* top = new QHBoxLayout;
    top->addLayout(target, 1);
    top->addWidget(btnConectar, 0, Qt::AlignBottom);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Memo, 1);
    resize(460, 340);

    connect(btnConectar, &QPushButton::clicked, this, &TFormTesteConexao::toggleConnection);
    connect(&Telnet, &TTelnetClient::statusChanged, this, [this](const QString& status) { addLine(status); });
    connect(&Telnet, &TTelnetClient::dataReceived, this,
            [this](const QByteArray& data) { addLine(QString::fromUtf8(data)); });
    connect(&Telnet, &TTelnetClient::failed, this,
            [this](const QString& message) { addLine(QStringLiteral("Erro: ") + message); });
    TimerStatus.setInterval(500);
    connect(&TimerStatus, &QTimer::timeout, this, &TFormTesteConexao::refreshControls);
    TimerStatus.start();
}

// The connection is closed while the client member still exists.
TFormTesteConexao::~TFormTesteConexao() { Telnet.disconnectFromHost(); }

void TFormTesteConexao::setEndereco(const QString& endereco) {
    FEndereco = endereco;
    edtEndereco->setText(endereco);
}

void TFormTesteConexao::setPorta(int porta) {
    FPorta = porta;
    spnPorta->setValue(porta);
}

QStringList TFormTesteConexao::lines() const {
    QStringList shown = Memo->toPlainText().split(u'\n');
    // Splitting an empty text gives one empty item, so an empty log yields no lines.
    if (shown.size() == 1 && shown.first().isEmpty()) shown.clear();
    return shown;
}

void TFormTesteConexao::toggleConnection() {
    if (Telnet.isConnected()) {
        Telnet.disconnectFromHost();
        return;
    }
    // ConnectTimeoutMs (500 ms) is passed to the client together with the address and port read at
    // the click.
    Telnet.connectTo(edtEndereco->text(), static_cast<quint16>(spnPorta->value()), ConnectTimeoutMs);
}

void TFormTesteConexao::addLine(const QString& line) {
    // The final line break is removed because PrependEntry puts its own newline between entries.
    log_view::PrependEntry(*Memo, log_view::WithoutFinalLineBreak(line));
}

void TFormTesteConexao::refreshControls() {
    const bool connected = Telnet.isConnected();
    btnConectar->setText(connected ? QStringLiteral("Desconectar") : QStringLiteral("Conectar"));
    edtEndereco->setEnabled(!connected);
    spnPorta->setEnabled(!connected);
}
