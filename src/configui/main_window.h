#pragma once

#include "configui/service_installer.h"
#include "host/log_screen_feed.h"
#include "settings/machine_table.h"
#include "settings/settings.h"

#include <QMainWindow>
#include <QMap>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSortFilterProxyModel;
class QStackedWidget;
class QTabWidget;
class QTableView;
class QTextEdit;
class TInstallationController;

// The configuration window: the screen of the installation controller. It shows the machine
// grid with its status as it changes, edits the machine list and the broker settings, starts
// and stops the agents, installs the system service, opens the test and debug windows and,
// with "LOGTELA", shows the log. Every action's enabled state follows the controller.
class TFormPrincipal : public QMainWindow {
    Q_OBJECT

public:
    static constexpr char HelpPage[] = "https://www.meltrix.com.br/ajuda";
    static constexpr char ProductPage[] = "https://www.meltrix.com.br";

    TFormPrincipal(TInstallationController& controller, bool logTela, QWidget* parent = nullptr);
    ~TFormPrincipal() override;

    // "Meltrix <version>", or "Quorinview <version>" for the client brand.
    static QString Caption(const QString& version);

    QAction* acnServicoIniciar = nullptr;
    QAction* acnServicoParar = nullptr;
    QAction* acnMaquinaCrudNovo = nullptr;
    QAction* acnMaquinaCrudEditar = nullptr;
    QAction* acnMaquinaCrudDelete = nullptr;
    QAction* acnMaquinaQRCodeCopiar = nullptr;
    QAction* acnMaquinaQRCodeShow = nullptr;
    QAction* acnMaquinaTesteConectar = nullptr;
    QAction* acnMaquinaTesteTelnet = nullptr;
    QAction* acnServicoInstalar = nullptr;
    QAction* acnServicoRemover = nullptr;
    QAction* actSalvarConfig = nullptr;

    // Enabled states from the controller's state (also run whenever the application is idle).
    void updateActions();

    // What "Install/Remove system service" run (tests point it at another unit folder).
    TServiceInstaller& serviceInstaller() { return *FServiceInstaller; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildMachinesTab();
    QWidget* buildLogTab();
    QWidget* buildConfigurationsTab();
    QWidget* buildSidePanel();
    void buildActions();
    void buildMenuAndStatusBar();
    void attachController();

    // actions
    void iniciar();
    void parar();
    void novaMaquina();
    void editarMaquina();
    void removerMaquina();
    void copiarQRCode();
    void mostrarQRCode();
    void testarConexao();
    void abrirLogTelnet();
    void instalarServico();
    void removerServico();
    void runServiceScript(TServiceInstaller::TAction action);
    void showServiceOutcome(bool succeeded, const QString& message);
    void salvarConfig();
    void escolherServidor(int index);
    bool cloudConfirmed(const TServerConfig& cloud);
    void carregarConfig(const TServerConfig& config);
    TServerConfig configDaTela() const;

    // indicators and log
    void setCloudOnline(bool online);
    void setAgentsStarted(bool started);
    void showLogLines(const TLogScreenBatch& lines);
    void showLogOf(const QString& entry);
    QTextEdit* logViewOf(const QString& serial);
    void runReportingErrors(const std::function<void()>& action);
    // The table's current row, which the grid's selection follows; null when there is none
    // or the filter hides it.
    const TMachineRow* selectedMachine() const;
    void selectCurrentMachine();

    TInstallationController& FController;
    const bool FLogTela;
    std::unique_ptr<TServiceInstaller> FServiceInstaller;

    QTabWidget* tabs = nullptr;
    QWidget* tabLog = nullptr;
    QTableView* grid = nullptr;
    QSortFilterProxyModel* gridFilter = nullptr;
    QLineEdit* edtPesquisa = nullptr;

    QComboBox* cbbServidor = nullptr;
    QGroupBox* grpStateConfig = nullptr;
    QLineEdit* edtServidor = nullptr;
    QLineEdit* edtUsuario = nullptr;
    QLineEdit* edtSenha = nullptr;
    QLineEdit* edtPorta = nullptr;
    QCheckBox* chkUseSsl = nullptr;
    QLineEdit* edtDescricao = nullptr;
    QCheckBox* chkAutoStart = nullptr;

    QFrame* shpServico = nullptr;
    QFrame* shpCloud = nullptr;
    QLabel* pnlCloud = nullptr;
    QLabel* pnlServico = nullptr;
    QLabel* pnlInfo = nullptr;

    QTextEdit* reLogMain = nullptr;
    QMap<QString, QTextEdit*> FListLog;
    QListWidget* lstMaquinasLog = nullptr;
    QStackedWidget* logViews = nullptr;
    QLabel* lblLogCaption = nullptr;
};
