/*
 * Runs the main window of the configuration program: a machines tab that shows the controller's
 * machine table through a filtering proxy, a log tab that is only added to the tabs when logTela
 * is set, and a tab of broker settings, beside a side panel with service and cloud indicators.
 * Every action is made once in buildActions and runs through runReportingErrors, so an exception
 * becomes an error line in the log and the action states are worked out again. The grid's
 * selection and the table's current row follow each other both ways, and the row actions read that
 * row through selectedMachine. The controller's signals drive the indicators, status texts and log
 * views. Settings are checked by ScreenProblem before the controller saves them, and the saved
 * result is loaded back into the controls.
 */
#include "configui/main_window.h"

#include "configui/connection_test.h"
#include "configui/log_view.h"
#include "configui/machine_editor.h"
#include "configui/named_widget.h"
#include "configui/qr_code_window.h"
#include "configui/service_installer.h"
#include "configui/telnet_log_viewer.h"
#include "host/installation_controller.h"
#include "settings/brand.h"
#include "settings/machines.h"
#include "util/app_paths.h"
#include "util/error.h"
#include "util/tcp_port.h"
#include "util/text.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// First entry of the log list, standing for the main log: logViewOf adds it before the first
// machine entry, and showLogOf maps it back to the main view.
const QString Principal = QStringLiteral("Principal");
// The item texts are the values: configDaTela sets Padrao by comparing the combo's current text
// with CloudItem.
const QString CloudItem = QStringLiteral("Cloud");
const QString LocalItem = QStringLiteral("Local");

// One shown grid column: the table column it displays, its header caption and its starting width.
struct TGridColumn {
    TMachineTable::Column column;
    const char* caption;
    int width;  // 0: the view's default
};

// The visible columns, in order; every other column of the table is hidden.
constexpr TGridColumn GridColumns[] = {
    {TMachineTable::NOME, "Description", 150},      {TMachineTable::SERIAL, "Serial", 0},
    {TMachineTable::ENDERECO_DESC, "Address", 200}, {TMachineTable::MAQUINA_STATUS, "Machine", 60},
    {TMachineTable::INFO, "Information", 350},      {TMachineTable::FABRICANTE, "Manufactures", 150},
    {TMachineTable::LINHA, "Product family", 150},  {TMachineTable::MODELO, "Model", 150},
};

// The machine table as the grid shows it: the captions of the screen, filtered by the search
// box over every visible column.
class TMachineGridModel : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // The proxy filters rows only, so a section number is also the table's column number; captions
    // replace the table's own headers only for the listed columns and only for horizontal display
    // text.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            for (const TGridColumn& shown : GridColumns)
                if (shown.column == section) return QString::fromLatin1(shown.caption);
        return QSortFilterProxyModel::headerData(section, orientation, role);
    }

protected:
    // An empty pattern accepts every row; otherwise a row passes when the text of any listed
    // column contains the pattern, and hidden columns are never searched. For example, typing "ab"
    // matches a row whose serial is "XAB-01", because the expression is case-insensitive.
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override {
        const QRegularExpression& pattern = filterRegularExpression();
        if (pattern.pattern().isEmpty()) return true;
        for (const TGridColumn& shown : GridColumns) {
            const QModelIndex cell = sourceModel()->index(sourceRow, shown.column, sourceParent);
            if (sourceModel()->data(cell).toString().contains(pattern)) return true;
        }
        return false;
    }
};

// Fixed 22 by 22 box; auto-fill is needed so that the window colour Paint sets is actually drawn.
QFrame* Indicator(const char* name) {
    auto* shape = Named<QFrame>(name);
    shape->setFixedSize(22, 22);
    shape->setFrameShape(QFrame::Box);
    shape->setAutoFillBackground(true);
    return shape;
}

// Green when the flag is set, red otherwise, through the Window role that the auto-filled frame
// paints.
void Paint(QFrame& shape, bool green) {
    QPalette colours = shape.palette();
    colours.setColor(QPalette::Window, green ? QColor(Qt::green) : QColor(Qt::red));
    shape.setPalette(colours);
}

// The button takes its text, tooltip and enabled state from the action, so updateActions only has
// to touch the actions.
QToolButton* ButtonFor(QAction* action) {
    auto* button = new QToolButton;
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // A caption is never cut: the window's minimum width follows the buttons.
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return button;
}

// Why the installation could not use the settings on the screen, or an empty text: the
// description names its topics, and a local broker needs a host and a port.
QString ScreenProblem(const TServerConfig& screen) {
    // The description is checked first, so even the cloud broker is refused with an empty
    // description or one holding "+" or "#".
    switch (TSettings::CheckDescription(screen.Description)) {
        case TSettings::TDescriptionFault::Empty:
            return QStringLiteral("\"Agent Description\" cannot be empty: it names this installation on the broker.");
        case TSettings::TDescriptionFault::NotATopicLevel:
            return QStringLiteral(
                "\"Agent Description\" cannot hold \"+\" or \"#\": it names this installation's topics on the "
                "broker.");
        case TSettings::TDescriptionFault::None: break;
    }
    // The cloud broker needs nothing more; host and port matter only for a local one.
    if (screen.Padrao) return {};
    if (text::Trim(screen.Host).isEmpty()) return QStringLiteral("\"Server\" cannot be empty for a local broker.");
    bool isNumber = false;
    // The port is trimmed and read as base 10: " 8883 " passes, while "8x" fails toInt and "70000"
    // fails IsUsable, and both give the port message.
    const int port = text::Trim(screen.Port).toInt(&isNumber, 10);
    if (!isNumber || !tcp_port::IsUsable(port)) return QStringLiteral("\"Port\" must be a number between 1 and 65535.");
    return {};
}

QString UnitText() {
    // The service unit text is read from the program's Qt resources; if it cannot be opened the
    // installer is given an empty text.
    QFile unit(QStringLiteral(":/meltrix/meltrix.service"));
    return unit.open(QIODevice::ReadOnly) ? QString::fromUtf8(unit.readAll()) : QString();
}

}  // namespace

TFormPrincipal::TFormPrincipal(TInstallationController& controller, bool logTela, QWidget* parent)
    : QMainWindow(parent),
      FController(controller),
      FLogTela(logTela),
      FServiceInstaller(std::make_unique<TServiceInstaller>(UnitText())) {
    // Order matters: the actions must exist before the tabs, whose buttons and connections use
    // them, and attachController needs edtDescricao from the configurations tab.
    setObjectName(QStringLiteral("FormPrincipal"));
    buildActions();
    tabs = new QTabWidget;
    tabs->addTab(buildMachinesTab(), QStringLiteral("Machines"));
    // The log tab is built even when it is not shown, so the controller's log lines always have
    // views to go to.
    tabLog = buildLogTab();
    if (FLogTela) tabs->addTab(tabLog, QStringLiteral("Log"));
    tabs->addTab(buildConfigurationsTab(), QStringLiteral("Configurations"));

    auto* central = new QWidget;
    auto* layout = new QHBoxLayout(central);
    layout->addWidget(tabs, 1);
    layout->addWidget(buildSidePanel());
    setCentralWidget(central);
    buildMenuAndStatusBar();
    attachController();
    // setText does not emit textEdited, so loading the stored settings leaves the save action
    // disabled.
    carregarConfig(FController.ServerConfig());
    resize(1100, 600);
    // Needs the grid and its filter, so it comes after the machines tab is built.
    selectCurrentMachine();

    // Grid selection changes call no updateActions of their own; this timer picks them up, and any
    // other state change, within 100 ms.
    auto* idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, &TFormPrincipal::updateActions);
    idle->start(100);
    updateActions();
}

TFormPrincipal::~TFormPrincipal() = default;

// Window title: the brand name followed by the version text.
QString TFormPrincipal::Caption(const QString& version) {
    return (brand::IsClientBrand() ? QStringLiteral("Quorinview ") : QStringLiteral("Meltrix ")) + version;
}

// ---------------------------------------------------------------- building

void TFormPrincipal::buildActions() {
    // handler is a pointer to a member function; the tooltip falls back to the caption when no
    // hint is given, and each trigger runs the handler through runReportingErrors.
    const auto make = [this](const char* name, const QString& caption, const QString& hint, auto handler) {
        auto* action = new QAction(caption, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setToolTip(hint.isEmpty() ? caption : hint);
        connect(action, &QAction::triggered, this,
                [this, action, handler] { runReportingErrors([this, handler] { (this->*handler)(); }); });
        return action;
    };
    acnServicoIniciar = make("acnServicoIniciar", QStringLiteral("Start"), {}, &TFormPrincipal::iniciar);
    acnServicoParar = make("acnServicoParar", QStringLiteral("Stop"), {}, &TFormPrincipal::parar);
    acnMaquinaCrudNovo = make("acnMaquinaCrudNovo", QStringLiteral("Novo"), QStringLiteral("Add a machine"),
                              &TFormPrincipal::novaMaquina);
    acnMaquinaCrudEditar = make("acnMaquinaCrudEditar", QStringLiteral("Editar"), QStringLiteral("Edit a machine"),
                                &TFormPrincipal::editarMaquina);
    acnMaquinaCrudDelete = make("acnMaquinaCrudDelete", QStringLiteral("Delete"), QStringLiteral("Delete a machine"),
                                &TFormPrincipal::removerMaquina);
    acnMaquinaQRCodeCopiar = make("acnMaquinaQRCodeCopiar", QStringLiteral("Copiar QRCode"),
                                  QStringLiteral("Copy QRCode to clipboard"), &TFormPrincipal::copiarQRCode);
    acnMaquinaQRCodeShow = make("acnMaquinaQRCodeShow", QStringLiteral("Mostrar o QRCode"),
                                QStringLiteral("Show machine QRCode"), &TFormPrincipal::mostrarQRCode);
    acnMaquinaTesteConectar =
        make("acnMaquinaTesteConectar", QStringLiteral("Testar"),
             QStringLiteral("Test connection from selected machine"), &TFormPrincipal::testarConexao);
    acnMaquinaTesteTelnet = make("acnMaquinaTesteTelnet", QStringLiteral("Debug"),
                                 QStringLiteral("Debug machine connection"), &TFormPrincipal::abrirLogTelnet);
    acnServicoInstalar =
        make("acnServicoInstalar", QStringLiteral("Install system service"), {}, &TFormPrincipal::instalarServico);
    acnServicoRemover =
        make("acnServicoRemover", QStringLiteral("Remove system service"), {}, &TFormPrincipal::removerServico);
    actSalvarConfig = make("actSalvarConfig", QStringLiteral("Save config"), QStringLiteral("Salvar configuração"),
                           &TFormPrincipal::salvarConfig);
    // Saving starts disabled; only a key typed in one of the settings boxes enables it.
    actSalvarConfig->setEnabled(false);
}

QWidget* TFormPrincipal::buildMachinesTab() {
    auto* page = new QWidget;
    edtPesquisa = Named<QLineEdit>("edtPesquisa");
    edtPesquisa->setPlaceholderText(QStringLiteral("Type to filter"));
    edtPesquisa->setClearButtonEnabled(true);

    gridFilter = new TMachineGridModel(this);
    gridFilter->setSourceModel(&FController.mtbMaquinas());
    gridFilter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // The typed text is escaped, so characters such as "." or "+" match themselves; after
    // filtering, the current row is selected again and the actions follow, since the row may now
    // be hidden.
    connect(edtPesquisa, &QLineEdit::textChanged, gridFilter, [this](const QString& text) {
        gridFilter->setFilterRegularExpression(
            QRegularExpression(QRegularExpression::escape(text), QRegularExpression::CaseInsensitiveOption));
        selectCurrentMachine();
        updateActions();
    });

    grid = Named<QTableView>("grid");
    grid->setModel(gridFilter);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->verticalHeader()->hide();
    QHeaderView* header = grid->horizontalHeader();
    // Every column is hidden first, then the listed ones are shown and moved into their listed
    // order.
    for (int column = 0; column < TMachineTable::ColumnCount; ++column) grid->setColumnHidden(column, true);
    for (int position = 0; position < static_cast<int>(std::size(GridColumns)); ++position) {
        const TGridColumn& shown = GridColumns[position];
        grid->setColumnHidden(shown.column, false);
        // The visual index is looked up at each step because earlier moves shift the sections;
        // after step n, positions 0 to n hold the first n+1 listed columns.
        header->moveSection(header->visualIndex(shown.column), position);
        if (shown.width > 0) grid->setColumnWidth(shown.column, shown.width);
    }
    header->setStretchLastSection(true);
    // The grid's selection is the table's current row, which the actions work on.
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        // An invalid current index, as when the filter leaves no row, does not change the table's
        // current row.
        if (current.isValid()) FController.mtbMaquinas().setCurrentRow(gridFilter->mapToSource(current).row());
    });
    // The table-to-grid direction; selectCurrentMachine only sets the grid's index when the rows
    // differ, which ends the loop between the two connections.
    connect(&FController.mtbMaquinas(), &TMachineTable::currentRowChanged, this, &TFormPrincipal::selectCurrentMachine);
    // A double click edits through the action, so it does nothing while editing is disabled.
    connect(grid, &QTableView::doubleClicked, acnMaquinaCrudEditar, &QAction::trigger);

    auto* buttons = new QHBoxLayout;
    for (QAction* action : {acnMaquinaCrudNovo, acnMaquinaCrudEditar, acnMaquinaCrudDelete, acnMaquinaQRCodeCopiar,
                            acnMaquinaQRCodeShow, acnMaquinaTesteConectar, acnMaquinaTesteTelnet})
        buttons->addWidget(ButtonFor(action));
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(edtPesquisa);
    layout->addWidget(grid, 1);
    layout->addLayout(buttons);
    return page;
}

QWidget* TFormPrincipal::buildLogTab() {
    auto* page = new QWidget;
    reLogMain = Named<QTextEdit>("reLogMain");
    reLogMain->setReadOnly(true);
    log_view::KeepLastLines(*reLogMain->document());
    logViews = Named<QStackedWidget>("logViews");
    logViews->addWidget(reLogMain);
    lblLogCaption = Named<QLabel>("lblLogCaption", QStringLiteral("Log principal"));
    lstMaquinasLog = Named<QListWidget>("lstMaquinasLog");
    // Choosing an entry in the list switches the stacked view to that machine's log or to the main
    // log.
    connect(lstMaquinasLog, &QListWidget::currentTextChanged, this, &TFormPrincipal::showLogOf);

    auto* viewSide = new QWidget;
    auto* viewLayout = new QVBoxLayout(viewSide);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    viewLayout->addWidget(lblLogCaption);
    viewLayout->addWidget(logViews, 1);
    // Captions and frames of both sides on one line.
    auto* listSide = new QWidget;
    auto* listLayout = new QVBoxLayout(listSide);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(new QLabel(QStringLiteral("Machines")));
    listLayout->addWidget(lstMaquinasLog, 1);

    auto* splitter = new QSplitter;
    splitter->addWidget(viewSide);
    splitter->addWidget(listSide);
    // The log view gets four parts of the width for each part of the machine list.
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(splitter);
    return page;
}

QWidget* TFormPrincipal::buildConfigurationsTab() {
    auto* page = new QWidget;
    cbbServidor = Named<QComboBox>("cbbServidor");
    cbbServidor->addItems({CloudItem, LocalItem});
    // activated is emitted only for the user's choice, not for setCurrentText in carregarConfig,
    // so loading settings never runs escolherServidor.
    connect(cbbServidor, &QComboBox::activated, this,
            [this](int index) { runReportingErrors([this, index] { escolherServidor(index); }); });

    edtServidor = Named<QLineEdit>("edtServidor");
    edtUsuario = Named<QLineEdit>("edtUsuario");
    edtSenha = Named<QLineEdit>("edtSenha");
    edtSenha->setEchoMode(QLineEdit::Password);
    // 8883 stays as the port when the stored settings have an empty port, since carregarConfig
    // then leaves this box alone.
    edtPorta = Named<QLineEdit>("edtPorta", QStringLiteral("8883"));
    chkUseSsl = Named<QCheckBox>("chkUseSsl", QStringLiteral("Use SSL"));
    grpStateConfig = Named<QGroupBox>("grpStateConfig", QStringLiteral("State config"));
    auto* stateLayout = new QFormLayout(grpStateConfig);
    stateLayout->addRow(QStringLiteral("Server"), edtServidor);
    stateLayout->addRow(QStringLiteral("Username"), edtUsuario);
    stateLayout->addRow(QStringLiteral("Password"), edtSenha);
    stateLayout->addRow(QStringLiteral("Port"), edtPorta);
    stateLayout->addRow(QString(), chkUseSsl);

    edtDescricao = Named<QLineEdit>("edtDescricao");
    chkAutoStart = Named<QCheckBox>("chkAutoStart", QStringLiteral("Auto Start"));
    // Auto Start is written to the settings as soon as it is clicked; it does not wait for Save.
    chkAutoStart->setChecked(FController.Settings().AutoStart());
    connect(chkAutoStart, &QCheckBox::clicked, this, [this](bool checked) {
        runReportingErrors([this, checked] { FController.Settings().setAutoStart(checked); });
    });
    // A key typed in one of these boxes makes the settings worth saving.
    for (QLineEdit* box : {edtServidor, edtUsuario, edtSenha, edtDescricao})
        connect(box, &QLineEdit::textEdited, actSalvarConfig, [this] { actSalvarConfig->setEnabled(true); });
    auto* save = Named<QPushButton>("btnSalvarConfig", QStringLiteral("Save config"));
    connect(save, &QPushButton::clicked, actSalvarConfig, &QAction::trigger);
    // The button follows the action's enabled state, and clicking it triggers the action.
    connect(actSalvarConfig, &QAction::enabledChanged, save, &QPushButton::setEnabled);
    save->setEnabled(false);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Server options"), cbbServidor);
    form->addRow(grpStateConfig);
    form->addRow(QStringLiteral("Agent Description"), edtDescricao);
    form->addRow(QString(), chkAutoStart);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(form);
    layout->addWidget(save, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return page;
}

QWidget* TFormPrincipal::buildSidePanel() {
    auto* panel = new QWidget;
    auto* monitoring = new QGroupBox(QStringLiteral("Monitoring"));
    auto* monitoringLayout = new QHBoxLayout(monitoring);
    shpServico = Indicator("shpServico");
    monitoringLayout->addWidget(ButtonFor(acnServicoIniciar));
    monitoringLayout->addWidget(ButtonFor(acnServicoParar));
    monitoringLayout->addWidget(shpServico);

    auto* cloud = new QGroupBox(QStringLiteral("Cloud"));
    auto* cloudLayout = new QHBoxLayout(cloud);
    shpCloud = Indicator("shpCloud");
    cloudLayout->addWidget(shpCloud);
    cloudLayout->addStretch(1);

    auto* help = new QGroupBox(QStringLiteral("Help"));
    auto* helpLayout = new QVBoxLayout(help);
    auto* helpLink = new QLabel(QStringLiteral("<a href=\"%1\">Help page</a>").arg(QLatin1String(HelpPage)));
    helpLink->setOpenExternalLinks(true);
    helpLayout->addWidget(helpLink);

    auto* logo = new QLabel(QStringLiteral("<a href=\"%1\"><b>%2</b></a>")
                                .arg(QLatin1String(ProductPage), brand::IsClientBrand() ? QStringLiteral("Quorinview")
                                                                                        : QStringLiteral("Meltrix")));
    logo->setOpenExternalLinks(true);
    logo->setAlignment(Qt::AlignCenter);

    // Both indicators start red until the controller reports the cloud online or the agents
    // started.
    Paint(*shpServico, false);
    Paint(*shpCloud, false);
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(logo);
    layout->addWidget(monitoring);
    layout->addWidget(cloud);
    layout->addWidget(help);
    layout->addStretch(1);
    // Fixed width, so that the tabs take any width the window gains.
    panel->setFixedWidth(200);
    return panel;
}

void TFormPrincipal::buildMenuAndStatusBar() {
    QMenu* options = menuBar()->addMenu(QStringLiteral("Options"));
    options->addAction(acnServicoIniciar);
    options->addAction(acnServicoParar);
    options->addSeparator();
    options->addAction(acnServicoInstalar);
    options->addAction(acnServicoRemover);
    options->addSeparator();
    QAction* exit = options->addAction(QStringLiteral("Exit application"));
    // Exit goes through close, so closeEvent can still refuse to end while the service runs.
    connect(exit, &QAction::triggered, this, &QWidget::close);

    pnlCloud = Named<QLabel>("pnlCloud", QStringLiteral("Offline"));
    pnlServico = Named<QLabel>("pnlServico", QStringLiteral("Service: Off"));
    pnlInfo = new QLabel;
    // Three status panels, each at least 200 pixels wide: cloud state, service state, and a free
    // one.
    for (QLabel* panel : {pnlCloud, pnlServico, pnlInfo}) {
        panel->setMinimumWidth(200);
        statusBar()->addWidget(panel);
    }
}

void TFormPrincipal::attachController() {
    connect(&FController, &TInstallationController::cloudOnlineChanged, this, &TFormPrincipal::setCloudOnline);
    connect(&FController, &TInstallationController::agentsStartedChanged, this, &TFormPrincipal::setAgentsStarted);
    connect(&FController, &TInstallationController::logLinesShown, this, &TFormPrincipal::showLogLines);
    // Bringing the log to the front only switches tabs when the log tab was added.
    connect(&FController, &TInstallationController::logBroughtToFront, this, [this] {
        if (FLogTela) tabs->setCurrentWidget(tabLog);
    });
    connect(&FController, &TInstallationController::descriptionChanged, edtDescricao, &QLineEdit::setText);
    // Install and remove report their outcome asynchronously through this signal.
    connect(FServiceInstaller.get(), &TServiceInstaller::finished, this, &TFormPrincipal::showServiceOutcome);
}

// ---------------------------------------------------------------- state

// The row actions need a machine the user can see: with a filter that hides the current row
// they would act on a machine that is not shown.
void TFormPrincipal::updateActions() {
    // Example: with the agents started, Start, New, Edit and Delete are off and Stop is on;
    // stopped but not connected, Delete stays on while Start, New and Edit are off.
    const bool connected = FController.Conectado();
    const bool started = FController.Iniciado();
    const bool machineShown = selectedMachine() != nullptr;
    acnServicoIniciar->setEnabled(!started && connected);
    acnServicoParar->setEnabled(started);
    acnMaquinaCrudNovo->setEnabled(!started && connected);
    acnMaquinaCrudEditar->setEnabled(!started && connected && machineShown);
    acnMaquinaCrudDelete->setEnabled(!started && machineShown);
    for (QAction* rowAction :
         {acnMaquinaQRCodeCopiar, acnMaquinaQRCodeShow, acnMaquinaTesteConectar, acnMaquinaTesteTelnet})
        rowAction->setEnabled(machineShown);
    // The broker choice is locked while the agents run.
    cbbServidor->setEnabled(!started);
    // One service command at a time: its outcome is reported when it ends.
    for (QAction* serviceAction : {acnServicoInstalar, acnServicoRemover})
        serviceAction->setEnabled(!FServiceInstaller->running());
}

// The grid shows the table's current row as selected, so that the user sees what the row
// actions will act on.
void TFormPrincipal::selectCurrentMachine() {
    const TMachineTable& table = FController.mtbMaquinas();
    // The current row goes through the filter; a row of -1, or one the filter hides, gives an
    // invalid index and the grid is left as it is.
    const QModelIndex shown = gridFilter->mapFromSource(table.index(table.currentRow(), TMachineTable::NOME));
    if (shown.isValid() && grid->currentIndex().row() != shown.row()) grid->setCurrentIndex(shown);
}

void TFormPrincipal::setCloudOnline(bool online) {
    Paint(*shpCloud, online);
    pnlCloud->setText(online ? QStringLiteral("Cloud: Online") : QStringLiteral("Cloud: Offline"));
    updateActions();
}

void TFormPrincipal::setAgentsStarted(bool started) {
    Paint(*shpServico, started);
    pnlServico->setText(started ? QStringLiteral("Service: On") : QStringLiteral("Service: Off"));
    updateActions();
}

// Null when there is no current row or the filter hides it; otherwise a pointer into the table,
// good only until the table changes.
const TMachineRow* TFormPrincipal::selectedMachine() const {
    const TMachineTable& table = FController.mtbMaquinas();
    const int position = table.currentRow();
    if (position < 0 || !gridFilter->mapFromSource(table.index(position, TMachineTable::NOME)).isValid())
        return nullptr;
    return &table.at(position);
}

// Errors of an action are logged as error lines (and so shown in red); the window stays usable.
void TFormPrincipal::runReportingErrors(const std::function<void()>& action) {
    // Only std::exception is caught; the empty serial sends the message to the main log, and the
    // true flag marks it as an error line.
    try {
        action();
    } catch (const std::exception& error) {
        FController.RegisterLog2(QString(), ErrorMessage(error), true);
    }
    updateActions();
}

void TFormPrincipal::showEvent(QShowEvent* event) {
    // The title is set from the controller's version each time the window is shown.
    setWindowTitle(Caption(FController.MeltrixVersion()));
    QMainWindow::showEvent(event);
}

void TFormPrincipal::closeEvent(QCloseEvent* event) {
    // The controller decides whether closing is allowed; if not, the user is told to stop the
    // service and the window stays open.
    if (!FController.CanClose()) {
        QMessageBox::information(this, windowTitle(),
                                 QStringLiteral("É necessário \"Parar\" o serviço antes de encerrar a aplicação!"));
        event->ignore();
        return;
    }
    FController.Fechar();
    event->accept();
    // The viewers are windows of their own: the program ends with this window, and them with it.
    for (TFormLogTelnet* viewer : findChildren<TFormLogTelnet*>(Qt::FindDirectChildrenOnly)) viewer->close();
}

// ---------------------------------------------------------------- machine actions

void TFormPrincipal::iniciar() { FController.IniciarServicos(); }

void TFormPrincipal::parar() { FController.PararServicos(); }

void TFormPrincipal::novaMaquina() {
    // On OK the editor leaves the new row as the table's current row, and a serial is then
    // requested for that row's ID.
    if (!TFormMaquina::ShowFormMaquina(FController, true, this)) return;
    FController.SolicitarNovoSerial(selectedMachine()->ID);
}

void TFormPrincipal::editarMaquina() {
    // After an edit the machine list is written to disk and the machine information is published.
    if (!TFormMaquina::ShowFormMaquina(FController, false, this)) return;
    TMachines::instance()->saveToDisk();
    FController.PublicarInfoMaquina();
}

void TFormPrincipal::removerMaquina() {
    const TMachineRow* machine = selectedMachine();
    if (!machine) return;
    const QString question =
        QStringLiteral("Tem certeza que deseja remover esta máquina?\r\nMáquina: ") + machine->Nome;
    // Anything other than Yes, including closing the box, cancels the removal.
    if (QMessageBox::warning(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    TMachines::instance()->remove(QString());
    TMachines::instance()->saveToDisk();
}

void TFormPrincipal::copiarQRCode() {
    // The clipboard gets the serial, the same text mostrarQRCode hands to the QR window.
    if (const TMachineRow* machine = selectedMachine()) QApplication::clipboard()->setText(machine->Serial);
}

void TFormPrincipal::mostrarQRCode() {
    const TMachineRow* machine = selectedMachine();
    if (!machine) return;
    // Both the QR window and the connection test are modal and live only for this call.
    TFormQRCode window(this);
    window.SetQRCode(machine->Serial);
    window.exec();
}

void TFormPrincipal::testarConexao() {
    const TMachineRow* machine = selectedMachine();
    if (!machine) return;
    TFormTesteConexao test(this);
    test.setEndereco(machine->Endereco);
    test.setPorta(machine->Porta);
    test.exec();
}

void TFormPrincipal::abrirLogTelnet() {
    if (const TMachineRow* machine = selectedMachine())
        (new TFormLogTelnet(machine->Endereco, machine->Porta, this))->show();
}

void TFormPrincipal::instalarServico() { runServiceScript(TServiceInstaller::TAction::Install); }

void TFormPrincipal::removerServico() { runServiceScript(TServiceInstaller::TAction::Remove); }

// The script runs as the user who started the window: it only works for root. Whatever keeps
// it from starting (a refused base folder, a script still running) is shown like its outcome.
void TFormPrincipal::runServiceScript(TServiceInstaller::TAction action) {
    // The warning is always shown first, before the script is started.
    QMessageBox::warning(this, windowTitle(),
                         QStringLiteral("This command only will work if Meltrix app is in \"root\" mode!"));
    try {
        // run may throw before the script starts; that failure is reported through the same path
        // as the script's outcome.
        FServiceInstaller->run(action, QCoreApplication::applicationFilePath(), app_paths::BaseFolder());
    } catch (const std::exception& error) {
        showServiceOutcome(false, ErrorMessage(error));
    }
}

// A failure is logged as well; the log is on screen only with LOGTELA.
void TFormPrincipal::showServiceOutcome(bool succeeded, const QString& message) {
    // Actions are refreshed first, so install and remove are enabled again before any message box
    // blocks.
    updateActions();
    if (succeeded) {
        QMessageBox::information(this, windowTitle(), message);
        return;
    }
    FController.RegisterLog2(QString(), message, true);
    QMessageBox::critical(this, windowTitle(), message);
}

// ---------------------------------------------------------------- settings

TServerConfig TFormPrincipal::configDaTela() const {
    TServerConfig screen;
    // The broker choice is derived from the combo's text, so a text other than CloudItem means a
    // local broker.
    screen.Padrao = cbbServidor->currentText() == CloudItem;
    screen.Host = edtServidor->text();
    screen.User = edtUsuario->text();
    screen.Password = edtSenha->text();
    screen.Port = edtPorta->text();
    screen.UseSsl = chkUseSsl->isChecked();
    screen.Description = edtDescricao->text();
    return screen;
}

void TFormPrincipal::carregarConfig(const TServerConfig& config) {
    // Signals of the combo are blocked while its text is set from the settings.
    const QSignalBlocker quiet(cbbServidor);
    cbbServidor->setCurrentText(config.Padrao ? CloudItem : LocalItem);
    grpStateConfig->setVisible(!config.Padrao);
    edtServidor->setText(config.Host);
    edtUsuario->setText(config.User);
    edtSenha->setText(config.Password);
    // An empty stored port keeps whatever the box already holds, 8883 at first.
    if (!config.Port.isEmpty()) edtPorta->setText(config.Port);
    chkUseSsl->setChecked(config.UseSsl);
    edtDescricao->setText(config.Description);
}

void TFormPrincipal::escolherServidor(int index) {
    // Choosing Local only shows the broker fields; nothing is saved until Save is pressed.
    if (cbbServidor->itemText(index) == LocalItem) {
        grpStateConfig->setVisible(true);
        return;
    }
    TServerConfig cloud = configDaTela();
    // The cloud settings are the screen's, with the host cleared.
    cloud.Host.clear();
    // On refusal the combo goes back to Local without emitting signals, and the broker fields stay
    // as they were.
    if (!cloudConfirmed(cloud)) {
        const QSignalBlocker quiet(cbbServidor);
        cbbServidor->setCurrentText(LocalItem);
        return;
    }
    edtServidor->clear();
    // The settings the controller returns after saving are loaded back into the controls.
    carregarConfig(FController.SalvarConfig(cloud));
}

// The built-in broker replaces a local one only with a usable description and the user's consent.
bool TFormPrincipal::cloudConfirmed(const TServerConfig& cloud) {
    const QString refused = ScreenProblem(cloud);
    if (!refused.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), refused);
        return false;
    }
    // With an empty server box there is nothing to reset and no question is asked; Cancel or
    // closing the box refuses.
    return edtServidor->text().isEmpty() ||
           QMessageBox::question(this, windowTitle(), QStringLiteral("Are your sure to reset standard configurations?"),
                                 QMessageBox::Yes | QMessageBox::Cancel) == QMessageBox::Yes;
}

// Settings the installation could not use are refused before anything is written; the action
// stays enabled so that the user can mend them and save again.
void TFormPrincipal::salvarConfig() {
    const TServerConfig screen = configDaTela();
    const QString refused = ScreenProblem(screen);
    if (!refused.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), refused);
        return;
    }
    // Saving is disabled again before writing; typing in a settings box enables it anew.
    actSalvarConfig->setEnabled(false);
    carregarConfig(FController.SalvarConfig(screen));
    // The saved settings are loaded back before the connection is remade.
    FController.Reconectar();
}

// ---------------------------------------------------------------- log views

QTextEdit* TFormPrincipal::logViewOf(const QString& serial) {
    // An empty serial means the main log; a machine's view is made on its first line and kept in
    // FListLog under its serial.
    if (serial.isEmpty()) return reLogMain;
    if (QTextEdit* view = FListLog.value(serial)) return view;
    // Principal is added once, just before the first machine entry, so the list always offers a
    // way back to the main log.
    if (lstMaquinasLog->count() == 0) lstMaquinasLog->addItem(Principal);
    auto* view = new QTextEdit;
    view->setObjectName(QStringLiteral("re_") + serial);
    view->setReadOnly(true);
    log_view::KeepLastLines(*view->document());
    FListLog.insert(serial, view);
    logViews->addWidget(view);
    lstMaquinasLog->addItem(serial);
    return view;
}

// One edit per view for the whole batch; views appear in the list in the order of their
// first line.
void TFormPrincipal::showLogLines(const TLogScreenBatch& lines) {
    // Lines are grouped by serial while keeping first-seen order: a batch with serials A, B, A
    // gives the order A, B, and A's two lines go to its view in one AppendLines call.
    QList<QString> serials;
    QHash<QString, QList<log_view::TColouredLine>> linesBySerial;
    for (const TLogScreenLine& line : lines) {
        auto found = linesBySerial.find(line.serial);
        if (found == linesBySerial.end()) {
            serials.append(line.serial);
            found = linesBySerial.insert(line.serial, {});
        }
        found->append({line.line, line.danger});
    }
    for (const QString& serial : serials) log_view::AppendLines(*logViewOf(serial)->document(), linesBySerial[serial]);
}

void TFormPrincipal::showLogOf(const QString& entry) {
    // An empty entry, as when the list has no current item, or Principal shows the main log; an
    // entry with no view is ignored.
    if (entry.isEmpty() || entry == Principal) {
        logViews->setCurrentWidget(reLogMain);
        lblLogCaption->setText(QStringLiteral("Log principal"));
        return;
    }
    if (QTextEdit* view = FListLog.value(entry)) {
        logViews->setCurrentWidget(view);
        lblLogCaption->setText(QStringLiteral("Log máquina: ") + entry);
    }
}
