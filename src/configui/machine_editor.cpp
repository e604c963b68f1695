#include "configui/machine_editor.h"

#include "configui/named_widget.h"
#include "host/installation_controller.h"
#include "settings/machines.h"
#include "util/error.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QStringList Protocols = {QStringLiteral("MTConnect"), QStringLiteral("BrelkProtocol"), QStringLiteral("MQTT")};

// The entries of a catalogue whose parent is parentId (every entry for no parent column),
// by name.
QList<TCatalogueEntry> EntriesOf(const TCatalogueTable& table, const QString& parentId, bool filtered) {
    QList<TCatalogueEntry> entries;
    for (int position = 0; position < table.count(); ++position) {
        const TCatalogueEntry& entry = table.at(position);
        if (!filtered || entry.ParentID == parentId) entries.append(entry);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const TCatalogueEntry& left, const TCatalogueEntry& right) {
        return left.NOME.compare(right.NOME, Qt::CaseInsensitive) < 0;
    });
    return entries;
}

void Fill(QComboBox& box, const QList<TCatalogueEntry>& entries) {
    const QSignalBlocker quiet(&box);
    box.clear();
    for (const TCatalogueEntry& entry : entries) box.addItem(entry.NOME, entry.ID);
    box.setCurrentIndex(-1);
}

}  // namespace

TFormMaquina::TFormMaquina(TInstallationController& controller, bool ExistingMachine, QWidget* parent)
    : QDialog(parent), FController(controller), FExisting(ExistingMachine) {
    setWindowTitle(FExisting ? QStringLiteral("Editing machine") : QStringLiteral("New machine"));
    buildControls();
    TMachineTable& table = FController.mtbMaquinas();
    const int current = table.currentRow();
    load(FExisting && current >= 0 ? table.at(current) : TMachineRow::NewMachine());
    edtEndereco->setFocus();
}

void TFormMaquina::buildControls() {
    edtSerial = Named<QLineEdit>("edtSerial");
    edtSerial->setReadOnly(true);
    edtSerial->setStyleSheet(QStringLiteral("QLineEdit:read-only { background: palette(window); }"));
    btnDefinirSerial = Named<QToolButton>("btnDefinirSerial");
    btnDefinirSerial->setText(QStringLiteral("✎"));
    btnDefinirSerial->setToolTip(QStringLiteral("Type an existing serial"));
    btnTrocarSerial = Named<QToolButton>("btnTrocarSerial");
    btnTrocarSerial->setText(QStringLiteral("Change serial"));
    btnTrocarSerial->setToolTip(QStringLiteral("Gerar novo código"));
    btnDefinirSerial->setVisible(FExisting);
    btnTrocarSerial->setVisible(FExisting);
    connect(btnDefinirSerial, &QToolButton::clicked, this, &TFormMaquina::defineSerial);
    connect(btnTrocarSerial, &QToolButton::clicked, this, &TFormMaquina::requestSerial);
    auto* serialRow = new QHBoxLayout;
    serialRow->addWidget(edtSerial, 1);
    serialRow->addWidget(btnDefinirSerial);
    serialRow->addWidget(btnTrocarSerial);

    auto* protocolBox = new QGroupBox(QStringLiteral("Protocol"));
    auto* protocolLayout = new QHBoxLayout(protocolBox);
    rgpProtocolo = new QButtonGroup(this);
    for (int id = 0; id < Protocols.size(); ++id) {
        auto* choice = new QRadioButton(Protocols[id]);
        rgpProtocolo->addButton(choice, id);
        protocolLayout->addWidget(choice);
    }

    auto* connectionBox = new QGroupBox(QStringLiteral("Connection"));
    auto* connectionLayout = new QFormLayout(connectionBox);
    edtEndereco = Named<QLineEdit>("edtEndereco");
    spnPorta = Named<QSpinBox>("spnPorta");
    spnPorta->setRange(1, 65535);
    connectionLayout->addRow(QStringLiteral("Address"), edtEndereco);
    connectionLayout->addRow(QStringLiteral("Port"), spnPorta);

    edtDescricao = Named<QLineEdit>("edtDescricao");
    cbbFabricante = Named<QComboBox>("cbbFabricante");
    cbbLinha = Named<QComboBox>("cbbLinha");
    cbbModelo = Named<QComboBox>("cbbModelo");
    for (QComboBox* box : {cbbFabricante, cbbLinha, cbbModelo}) box->setMinimumWidth(220);
    connect(cbbFabricante, &QComboBox::currentIndexChanged, this, [this] { fillLines(); });
    connect(cbbLinha, &QComboBox::currentIndexChanged, this, [this] { fillModels(); });

    auto* missing = new QLabel(QStringLiteral("Did not find your Manufacturer/Model? <a href=\"%1\">Click here</a>")
                                   .arg(QLatin1String(MissingModelPage)));
    missing->setOpenExternalLinks(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Serial"), serialRow);
    form->addRow(protocolBox);
    form->addRow(connectionBox);
    form->addRow(QStringLiteral("Machine description"), edtDescricao);
    form->addRow(QStringLiteral("Manufacturer"), cbbFabricante);
    form->addRow(QStringLiteral("Product family"), cbbLinha);
    form->addRow(QStringLiteral("Model"), cbbModelo);
    form->addRow(missing);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormMaquina::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFormMaquina::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
}

void TFormMaquina::load(const TMachineRow& row) {
    FRow = row;
    edtSerial->setText(row.Serial);
    const int protocol = static_cast<int>(Protocols.indexOf(row.Protocolo));
    if (QAbstractButton* choice = rgpProtocolo->button(protocol)) choice->setChecked(true);
    edtEndereco->setText(row.Endereco);
    spnPorta->setValue(row.Porta);
    edtDescricao->setText(row.Nome);
    fillManufacturers();
    selectId(*cbbFabricante, row.IDFabricante);
    selectId(*cbbLinha, row.IDLinha);
    selectId(*cbbModelo, row.IDModelo);
}

void TFormMaquina::fillManufacturers() {
    Fill(*cbbFabricante, EntriesOf(FController.mtbFabricante(), {}, false));
    fillLines();
}

void TFormMaquina::fillLines() {
    Fill(*cbbLinha, EntriesOf(FController.mtbLinha(), cbbFabricante->currentData().toString(), true));
    fillModels();
}

void TFormMaquina::fillModels() {
    Fill(*cbbModelo, EntriesOf(FController.mtbModelo(), cbbLinha->currentData().toString(), true));
}

void TFormMaquina::selectId(QComboBox& box, const QString& id) {
    if (!id.isEmpty()) box.setCurrentIndex(box.findData(id));
}

void TFormMaquina::defineSerial() {
    edtSerial->setReadOnly(false);
    edtSerial->setFocus();
}

void TFormMaquina::requestSerial() {
    if (FController.SolicitarNovoSerial(FRow.ID).isEmpty())
        QMessageBox::warning(this, windowTitle(), QStringLiteral("A new serial needs the connection to the cloud."));
}

bool TFormMaquina::serialTyped() const { return !edtSerial->isReadOnly(); }

TMachineRow TFormMaquina::editedRow() const {
    TMachineRow row = FRow;
    row.Serial = edtSerial->text();
    row.Protocolo = Protocols.value(rgpProtocolo->checkedId());
    row.Endereco = edtEndereco->text();
    row.Porta = spnPorta->value();
    row.Nome = edtDescricao->text();
    row.IDFabricante = cbbFabricante->currentData().toString();
    row.IDLinha = cbbLinha->currentData().toString();
    row.IDModelo = cbbModelo->currentData().toString();
    row.Fabricante = cbbFabricante->currentIndex() >= 0 ? cbbFabricante->currentText() : QString();
    row.Linha = cbbLinha->currentIndex() >= 0 ? cbbLinha->currentText() : QString();
    row.Modelo = cbbModelo->currentIndex() >= 0 ? cbbModelo->currentText() : QString();
    return row;
}

QString TFormMaquina::problem() const {
    const TMachineRow row = editedRow();
    for (const auto& [caption, text] :
         {std::pair{QStringLiteral("Serial"), row.Serial}, std::pair{QStringLiteral("Address"), row.Endereco},
          std::pair{QStringLiteral("Machine description"), row.Nome}}) {
        if (!TMachineTable::FitsTheListFile(text))
            return QStringLiteral(
                       "\"%1\" cannot hold \":\", \"|\" or a line break: the machine list could not "
                       "store it.")
                .arg(caption);
    }
    if (row.Porta < 1 || row.Porta > 65535) return QStringLiteral("\"Port\" must be between 1 and 65535.");
    return {};
}

// Refused values keep the dialog open: nothing reaches the table before they are mended.
void TFormMaquina::accept() {
    const QString refused = problem();
    if (!refused.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), refused);
        return;
    }
    QDialog::accept();
}

bool TFormMaquina::ShowFormMaquina(TInstallationController& controller, bool pNova, QWidget* parent) {
    TMachineTable& table = controller.mtbMaquinas();
    if (!pNova && table.currentRow() < 0) return false;
    TFormMaquina editor(controller, !pNova, parent);
    if (editor.exec() != QDialog::Accepted) return false;
    TMachineRow row = editor.editedRow();
    if (pNova) {
        row.ID = TMachines::instance()->GetNextID();
        table.setCurrentRow(table.append(std::move(row)));
        return true;
    }
    // The row is found by its ID: a catalogue update may have moved the current row, and a
    // serial the cloud sent meanwhile stands unless the user typed one.
    const int position = table.indexOfID(row.ID);
    if (position < 0) return false;
    if (!editor.serialTyped()) row.Serial = table.at(position).Serial;
    table.setCurrentRow(table.update(position, std::move(row)));
    return true;
}
