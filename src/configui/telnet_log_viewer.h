#pragma once

#include "configui/telnet_client.h"

#include <QTimer>
#include <QWidget>

class QAction;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

// "Log telnet": watches by hand the raw stream a machine's data source sends, as an agent
// would receive it: it connects, introduces itself with the handshake token and appends
// everything that arrives. Streams of the maker's protocol are deciphered once the user has
// typed the current token. Several viewers may be open at once; each frees itself when closed.
class TFormLogTelnet : public QWidget {
    Q_OBJECT

public:
    static constexpr int ConnectTimeoutMs = 500;

    TFormLogTelnet(const QString& AEndereco, int APorta, QWidget* parent = nullptr);
    ~TFormLogTelnet() override;

    // Asks for the token (input box "Decrypt"); deciphering starts when it matches exactly.
    void Descriptografar();
    // Writes every line shown to fileName with its extension replaced by ".log"; returns the
    // path written. Throws MeltrixError when the file cannot be written.
    QString saveLogTo(const QString& fileName) const;

    bool decrypting() const { return FDescriptografar; }
    QString logText() const;

    QAction* acnStart = nullptr;
    QAction* acnStop = nullptr;
    QAction* acnRefresh = nullptr;
    QAction* acnSalvarLog = nullptr;
    QAction* acnDescriptografar = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls(const QString& endereco, int porta);
    void start();
    void stop();
    void refresh();
    void salvarLog();
    void append(const QString& text);
    void onData(const QByteArray& data);
    void onStatus(const QString& status, bool connected);
    void onFailure(const QString& message);
    void checkConnection();
    void setIndicator(bool connected);

    TTelnetClient Telnet;
    QTimer Timer1;
    bool FDescriptografar = false;
    bool FExpectConnected = false;  // a connection was made and not ended by the user
    QLineEdit* edtEndereco = nullptr;
    QSpinBox* edtPorta = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
    QFrame* sh = nullptr;
};
