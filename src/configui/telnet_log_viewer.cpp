/*
 * A top-level window that connects to a machine's address and port, sends the day's token as soon
 * as the link is up, and appends every status, failure and data chunk to a capped log. The actions
 * drive start, stop, refresh, saving and deciphering, and the buttons mirror their enabled state.
 * FExpectConnected ties these together: onStatus sets it when the link is made, start and stop
 * clear it, and the one-second checkConnection tick uses it to report a drop once.
 */
#include "configui/telnet_log_viewer.h"

#include "configui/log_view.h"
#include "configui/named_widget.h"
#include "util/cipher.h"
#include "util/code_page.h"
#include "util/error.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

const QColor ConnectedColour(217, 255, 217);
const QColor DisconnectedColour(255, 138, 138);

QPushButton* ButtonFor(QAction* action, const QString& caption) {
    auto* button = new QPushButton(caption);
    // The button triggers the action and follows its enabled state. The setEnabled below copies
    // the current state, because enabledChanged reports only later changes.
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    QObject::connect(action, &QAction::enabledChanged, button, &QPushButton::setEnabled);
    button->setEnabled(action->isEnabled());
    return button;
}

}  // namespace

TFormLogTelnet::TFormLogTelnet(const QString& AEndereco, int APorta, QWidget* parent) : QWidget(parent, Qt::Window) {
    // The window is deleted after it closes, and the destructor then drops the connection.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Log telnet"));
    acnStart = new QAction(QStringLiteral("Iniciar"), this);
    acnStop = new QAction(QStringLiteral("Parar"), this);
    acnRefresh = new QAction(QStringLiteral("Refresh"), this);
    acnSalvarLog = new QAction(QStringLiteral("Salvar log"), this);
    acnDescriptografar = new QAction(QStringLiteral("Descriptografar"), this);
    connect(acnStart, &QAction::triggered, this, &TFormLogTelnet::start);
    connect(acnStop, &QAction::triggered, this, &TFormLogTelnet::stop);
    connect(acnRefresh, &QAction::triggered, this, &TFormLogTelnet::refresh);
    connect(acnSalvarLog, &QAction::triggered, this, &TFormLogTelnet::salvarLog);
    connect(acnDescriptografar, &QAction::triggered, this, &TFormLogTelnet::Descriptografar);
    buildControls(AEndereco, APorta);

    connect(&Telnet, &TTelnetClient::connected, this,
            [this] { Telnet.send(code_page::Encode(cipher::TokenDoDia() + QStringLiteral("\r\n"))); });
    connect(&Telnet, &TTelnetClient::statusChanged, this, &TFormLogTelnet::onStatus);
    connect(&Telnet, &TTelnetClient::dataReceived, this, &TFormLogTelnet::onData);
    connect(&Telnet, &TTelnetClient::failed, this, &TFormLogTelnet::onFailure);
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, &TFormLogTelnet::checkConnection);
    // Timer1 runs for the window's whole life and drives checkConnection once per second.
    Timer1.start();
    // Sets the initial enabled state: nothing is connected yet, so Start is on and Stop is off.
    acnRefresh->trigger();
}

TFormLogTelnet::~TFormLogTelnet() { Telnet.disconnectFromHost(); }

void TFormLogTelnet::buildControls(const QString& endereco, int porta) {
    edtEndereco = Named<QLineEdit>("edtEndereco", endereco);
    edtPorta = Named<QSpinBox>("edtPorta");
    // The range keeps the quint16 cast in start lossless.
    edtPorta->setRange(1, 65535);
    edtPorta->setValue(porta);
    sh = Named<QFrame>("sh");
    sh->setFixedSize(18, 18);
    sh->setAutoFillBackground(true);
    setIndicator(false);

    auto* connection = new QGroupBox(QStringLiteral("Connection"));
    auto* connectionLayout = new QFormLayout(connection);
    connectionLayout->addRow(QStringLiteral("Address"), edtEndereco);
    connectionLayout->addRow(QStringLiteral("Port"), edtPorta);

    auto* clear = new QPushButton(QStringLiteral("Clear log"));
    auto* close = new QPushButton(QStringLiteral("Close"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(sh);
    for (QPushButton* button :
         {ButtonFor(acnStart, QStringLiteral("Start")), ButtonFor(acnStop, QStringLiteral("Stop")),
          ButtonFor(acnSalvarLog, QStringLiteral("Save log")), ButtonFor(acnDescriptografar, QStringLiteral("Decrypt")),
          clear})
        buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(close);

    mmoLog = Named<QPlainTextEdit>("mmoLog");
    mmoLog->setReadOnly(true);
    // Older lines are dropped once the log holds log_view::MaxLines blocks.
    mmoLog->setMaximumBlockCount(log_view::MaxLines);
    mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(clear, &QPushButton::clicked, mmoLog, &QPlainTextEdit::clear);
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(connection);
    layout->addLayout(buttons);
    layout->addWidget(mmoLog, 1);
    resize(640, 420);
}

void TFormLogTelnet::start() {
    // A live link is dropped first. FExpectConnected is cleared so that a failure counts as a
    // connect failure until onStatus sees the new link.
    if (Telnet.isConnected()) Telnet.disconnectFromHost();
    FExpectConnected = false;
    Telnet.connectTo(edtEndereco->text(), static_cast<quint16>(edtPorta->value()), ConnectTimeoutMs);
    // While the attempt is pending, isConnected is false, so Start stays enabled until onStatus
    // reports the connection.
    refresh();
}

void TFormLogTelnet::stop() {
    FExpectConnected = false;
    Telnet.disconnectFromHost();
    refresh();
}

// Runs at creation and after the user's start and stop only: after the server drops the
// link, "Parar" stays enabled until it is pressed.
void TFormLogTelnet::refresh() {
    const bool connected = Telnet.isConnected();
    acnStart->setEnabled(!connected && !FExpectConnected);
    // Stop is always the opposite of Start.
    acnStop->setEnabled(!acnStart->isEnabled());
    // Decrypt stays off once deciphering has been switched on.
    acnDescriptografar->setEnabled(!FDescriptografar);
}

void TFormLogTelnet::onStatus(const QString& status, bool connected) {
    append(QStringLiteral("Status : ") + status);
    setIndicator(connected);
    // Only a connected status changes the actions; a disconnect leaves them as they are.
    if (connected) {
        FExpectConnected = true;
        refresh();
    }
}

void TFormLogTelnet::onData(const QByteArray& data) {
    QString text = QString::fromUtf8(data);
    if (FDescriptografar) {
        try {
            // The whole chunk is deciphered at once. A chunk that fails is replaced in the log by
            // the error message.
            text = cipher::DecriptarTexto(text);
        } catch (const MeltrixError& error) {
            append(error.message());
            return;
        }
    }
    append(QStringLiteral("  >> ") + text);
}

// "Connect telnet: " is for an attempt that failed; once connected, an error (the server
// dropping the link) is the connection's own news.
void TFormLogTelnet::onFailure(const QString& message) {
    append(FExpectConnected ? message : QStringLiteral("Connect telnet: ") + message);
}

void TFormLogTelnet::checkConnection() {
    const bool connected = Telnet.isConnected();
    if (FExpectConnected && !connected) {
        // Logged once per drop: clearing the flag stops repeats on later ticks, and later failures
        // get the "Connect telnet: " prefix.
        append(QStringLiteral("detectado uma desconexão abrupta do servidor!"));
        FExpectConnected = false;
    }
    setIndicator(connected);
}

void TFormLogTelnet::setIndicator(bool connected) {
    QPalette colours = sh->palette();
    // The frame fills its background from the Window role, so changing that role recolours the
    // indicator.
    colours.setColor(QPalette::Window, connected ? ConnectedColour : DisconnectedColour);
    sh->setPalette(colours);
}

// appendPlainText makes each call its own paragraph in the log.
void TFormLogTelnet::append(const QString& text) { mmoLog->appendPlainText(log_view::WithoutFinalLineBreak(text)); }

QString TFormLogTelnet::logText() const { return mmoLog->toPlainText(); }

void TFormLogTelnet::Descriptografar() {
    bool answered = false;
    const QString password = QInputDialog::getText(this, QStringLiteral("Decrypt"), QStringLiteral("Password:"),
                                                   QLineEdit::Password, QString(), &answered);
    if (!answered) return;
    // The password must match the current token exactly. Once it matches, deciphering stays on for
    // the rest of the window's life.
    if (password != cipher::TokenDoDia()) {
        QMessageBox::critical(this, QStringLiteral("Decrypt"), QStringLiteral("Invalid password!"),
                              QMessageBox::Cancel);
        return;
    }
    FDescriptografar = true;
    acnDescriptografar->setEnabled(false);
}

void TFormLogTelnet::salvarLog() {
    const QString chosen =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save log"), QString(), QStringLiteral("Log file (*.log)"));
    // An empty name means the dialog was cancelled.
    if (chosen.isEmpty()) return;
    try {
        saveLogTo(chosen);
    } catch (const MeltrixError& error) {
        QMessageBox::critical(this, QStringLiteral("Save log"), error.message());
    }
}

QString TFormLogTelnet::saveLogTo(const QString& fileName) const {
    const QFileInfo chosen(fileName);
    // Only the last suffix is replaced. For example, "logs/run.txt" becomes "logs/run.log",
    // "a.b.txt" becomes "a.b.log" and "run" becomes "run.log".
    const QString path = chosen.dir().filePath(chosen.completeBaseName() + QStringLiteral(".log"));
    QString text = logText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    // Lines are written with CRLF endings, including a final one after the last line.
    code_page::WriteTextFile(path, text + QStringLiteral("\r\n"));
    return path;
}

void TFormLogTelnet::closeEvent(QCloseEvent* event) {
    // Stopping here clears FExpectConnected and drops the link before the window is deleted.
    stop();
    event->accept();
}
