/*
 * Builds and runs the machine editor over one row of the installation's machine table. The
 * constructor loads the current row, or TMachineRow::NewMachine, into the controls. editedRow
 * reads the controls back onto a copy of that row, writing catalogue IDs and names only for the
 * levels the user touched. The three catalogue boxes form a chain: a manufacturer refills the
 * families, and a family refills the models. accept checks the edited row before closing, and
 * ShowFormMaquina writes it into the table by ID.
 */
#include "configui/machine_editor.h"

#include "configui/named_widget.h"
#include "host/installation_controller.h"
#include "settings/machines.h"
#include "util/error.h"
#include "util/tcp_port.h"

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
#include <QValidator>

#include <algorithm>
#include <array>
#include <optional>

namespace {

// Radio button ids are positions in this list, and the row stores the text; load and editedRow
// convert between the two by index.
const QStringList Protocols = {QStringLiteral("MTConnect"), QStringLiteral("BrelkProtocol"), QStringLiteral("MQTT")};
const QString NeedsTheCloud = QStringLiteral("A new serial needs the connection to the cloud.");

// The identifier and name a catalogue level stores in a machine row.
struct TCatalogueFields {
    QString TMachineRow::*id;
    QString TMachineRow::*name;
};
// The entries are indexed by catalogue level, in the same order as catalogueBoxes: manufacturer,
// family, model.
constexpr TCatalogueFields CatalogueFields[] = {
    {&TMachineRow::IDFabricante, &TMachineRow::Fabricante},
    {&TMachineRow::IDLinha, &TMachineRow::Linha},
    {&TMachineRow::IDModelo, &TMachineRow::Modelo},
};

// The entries of a catalogue whose parent is parentId (every entry for no parent column),
// by name.
QList<TCatalogueEntry> EntriesOf(const TCatalogueTable& table, const QString& parentId, bool filtered) {
    QList<TCatalogueEntry> entries;
    for (int position = 0; position < table.count(); ++position) {
        const TCatalogueEntry& entry = table.at(position);
        // With filtered false every entry is kept whatever its ParentID. With filtered true and an
        // empty parentId, only entries with an empty ParentID match.
        if (!filtered || entry.ParentID == parentId) entries.append(entry);
    }
    // stable_sort keeps names that differ only in case in table order.
    std::stable_sort(entries.begin(), entries.end(), [](const TCatalogueEntry& left, const TCatalogueEntry& right) {
        return left.NOME.compare(right.NOME, Qt::CaseInsensitive) < 0;
    });
    return entries;
}

void Fill(QComboBox& box, const QList<TCatalogueEntry>& entries) {
    // Blocking signals keeps the clearing and refilling from running the currentIndexChanged
    // handlers, so the callers refill the lower boxes explicitly.
    const QSignalBlocker quiet(&box);
    box.clear();
    for (const TCatalogueEntry& entry : entries) box.addItem(entry.NOME, entry.ID);
    // A refilled box starts with no selection until the user or showStoredChoice picks an entry.
    box.setCurrentIndex(-1);
}

QString CaptionOf(TMachineTable::Column column) {
    switch (column) {
        case TMachineTable::SERIAL: return QStringLiteral("Serial");
        case TMachineTable::ENDERECO: return QStringLiteral("Address");
        case TMachineTable::PROTOCOLO: return QStringLiteral("Protocol");
        case TMachineTable::ID_FABRICANTE: return QStringLiteral("Manufacturer");
        case TMachineTable::ID_LINHA: return QStringLiteral("Product family");
        case TMachineTable::ID_MODELO: return QStringLiteral("Model");
        default: return QStringLiteral("Machine description");
    }
}

QString NotStorable(TMachineTable::Column column) {
    // Only the three catalogue ID columns get the note about the cloud, because their values come
    // from box data and are never typed here.
    const bool fromTheCloud = column == TMachineTable::ID_FABRICANTE || column == TMachineTable::ID_LINHA ||
                              column == TMachineTable::ID_MODELO;
    return QStringLiteral("\"%1\"%2 cannot hold \":\", \"|\" or a line break: the machine list could not store it.")
        .arg(CaptionOf(column), fromTheCloud ? QStringLiteral(" (the identifier the cloud sent)") : QString());
}

// Serials are stored upper-cased: the box shows them so while they are typed.
class TUpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // The input is upper-cased in place and always accepted, so this validator changes case but
    // never blocks input.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

}  // namespace

TFormMaquina::TFormMaquina(TInstallationController& controller, bool ExistingMachine, QWidget* parent)
    : QDialog(parent), FController(controller), FExisting(ExistingMachine) {
    setWindowTitle(FExisting ? QStringLiteral("Editing machine") : QStringLiteral("New machine"));
    buildControls();
    TMachineTable& table = FController.mtbMaquinas();
    const int current = table.currentRow();
    // An existing machine with no current row falls back to a new machine's defaults.
    load(FExisting && current >= 0 ? table.at(current) : TMachineRow::NewMachine());
    edtEndereco->setFocus();
}

void TFormMaquina::buildControls() {
    edtSerial = Named<QLineEdit>("edtSerial");
    // The field stays read-only until the ✎ button is pressed; serialTyped reads this state to
    // tell a typed serial from one the cloud sent.
    edtSerial->setReadOnly(true);
    edtSerial->setValidator(new TUpperCaseValidator(edtSerial));
    edtSerial->setStyleSheet(QStringLiteral("QLineEdit:read-only { background: palette(window); }"));
    btnDefinirSerial = Named<QToolButton>("btnDefinirSerial");
    btnDefinirSerial->setText(QStringLiteral("✎"));
    btnDefinirSerial->setToolTip(QStringLiteral("Type an existing serial"));
    btnTrocarSerial = Named<QToolButton>("btnTrocarSerial");
    btnTrocarSerial->setText(QStringLiteral("Change serial"));
    btnTrocarSerial->setToolTip(QStringLiteral("Gerar novo código"));
    // Both serial buttons are shown only for an existing machine.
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
        // The button id is the index into Protocols.
        rgpProtocolo->addButton(choice, id);
        protocolLayout->addWidget(choice);
    }

    auto* connectionBox = new QGroupBox(QStringLiteral("Connection"));
    auto* connectionLayout = new QFormLayout(connectionBox);
    edtEndereco = Named<QLineEdit>("edtEndereco");
    spnPorta = Named<QSpinBox>("spnPorta");
    // 0 stands for "no usable port": a damaged record loads so, and it must be chosen again.
    spnPorta->setRange(0, tcp_port::Highest);
    // The special value text appears at the minimum, 0.
    spnPorta->setSpecialValueText(QStringLiteral("(choose)"));
    connectionLayout->addRow(QStringLiteral("Address"), edtEndereco);
    connectionLayout->addRow(QStringLiteral("Port"), spnPorta);

    edtDescricao = Named<QLineEdit>("edtDescricao");
    cbbFabricante = Named<QComboBox>("cbbFabricante");
    cbbLinha = Named<QComboBox>("cbbLinha");
    cbbModelo = Named<QComboBox>("cbbModelo");
    for (QComboBox* box : {cbbFabricante, cbbLinha, cbbModelo}) box->setMinimumWidth(220);
    // Families and models are refilled under the new manufacturer before this level and those
    // below are marked as chosen.
    connect(cbbFabricante, &QComboBox::currentIndexChanged, this, [this] {
        fillLines();
        catalogueChosen(0);
    });
    connect(cbbLinha, &QComboBox::currentIndexChanged, this, [this] {
        fillModels();
        catalogueChosen(1);
    });
    connect(cbbModelo, &QComboBox::currentIndexChanged, this, [this] { catalogueChosen(2); });
    lblStoredProblems = Named<QLabel>("lblStoredProblems");
    lblStoredProblems->setStyleSheet(QStringLiteral("color: rgb(204, 0, 0);"));
    lblStoredProblems->setWordWrap(true);

    auto* missing = new QLabel(QStringLiteral("Did not find your Manufacturer/Model? <a href=\"%1\">Click here</a>")
                                   .arg(QLatin1String(MissingModelPage)));
    missing->setOpenExternalLinks(true);

    auto* form = new QFormLayout;
    form->addRow(lblStoredProblems);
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
    // FLoading makes catalogueChosen return while the stored choices are shown, so loading alone
    // never marks a level as chosen.
    FLoading = true;
    edtSerial->setText(row.Serial);
    // An unknown stored protocol gives index -1, for which button returns null and no radio button
    // is checked; storedProblems then reports it.
    const int protocol = static_cast<int>(Protocols.indexOf(row.Protocolo));
    if (QAbstractButton* choice = rgpProtocolo->button(protocol)) choice->setChecked(true);
    edtEndereco->setText(row.Endereco);
    // An unusable stored port shows as 0, the "(choose)" entry.
    spnPorta->setValue(tcp_port::IsUsable(row.Porta) ? row.Porta : 0);
    edtDescricao->setText(row.Nome);
    fillManufacturers();
    // Selecting the stored manufacturer fires currentIndexChanged, which refills the families
    // under it before the stored family is looked up; models follow the same way.
    for (int level = 0; level < CatalogueLevels; ++level)
        showStoredChoice(*catalogueBoxes()[level], row.*CatalogueFields[level].id, row.*CatalogueFields[level].name);
    FLoading = false;
    lblStoredProblems->setText(storedProblems());
    lblStoredProblems->setVisible(!lblStoredProblems->text().isEmpty());
    // Only an existing machine follows the table, for a serial the cloud may send while the dialog
    // is open.
    if (FExisting)
        connect(&FController.mtbMaquinas(), &QAbstractItemModel::dataChanged, this,
                &TFormMaquina::followSerialFromTheCloud);
}

void TFormMaquina::fillManufacturers() {
    Fill(*cbbFabricante, EntriesOf(FController.mtbFabricante(), {}, false));
    fillLines();
}

void TFormMaquina::fillLines() {
    // With no manufacturer selected, currentData converts to an empty string, so only families
    // with an empty ParentID are listed.
    Fill(*cbbLinha, EntriesOf(FController.mtbLinha(), cbbFabricante->currentData().toString(), true));
    fillModels();
}

void TFormMaquina::fillModels() {
    Fill(*cbbModelo, EntriesOf(FController.mtbModelo(), cbbLinha->currentData().toString(), true));
}

// IDs compare letter case ignored, as the installation matches them. An entry the list lacks
// (or a list that has not arrived) shows the stored name in grey and stays stored.
void TFormMaquina::showStoredChoice(QComboBox& box, const QString& id, const QString& name) {
    // MatchFixedString compares the strings ignoring case; an empty id selects nothing.
    const int found = id.isEmpty() ? -1 : box.findData(id, Qt::UserRole, Qt::MatchFixedString);
    box.setCurrentIndex(found);
    // The placeholder shows only while nothing is selected: the stored name, or the id when the
    // name is empty.
    box.setPlaceholderText(found < 0 ? (name.isEmpty() ? id : name) : QString());
}

std::array<QComboBox*, TFormMaquina::CatalogueLevels> TFormMaquina::catalogueBoxes() const {
    return {cbbFabricante, cbbLinha, cbbModelo};
}

void TFormMaquina::catalogueChosen(int level) {
    if (FLoading) return;
    // A choice marks its own level and every level below, because the boxes below were refilled
    // and their stored choice is gone. For example, a new family marks both family and model.
    for (int below = level; below < CatalogueLevels; ++below) {
        FChosen[below] = true;
        catalogueBoxes()[below]->setPlaceholderText(QString());
    }
}

void TFormMaquina::defineSerial() {
    edtSerial->setReadOnly(false);
    edtSerial->setFocus();
}

void TFormMaquina::requestSerial() {
    // An empty answer gets the cloud-connection warning; a serial that later changes in the table
    // is picked up by followSerialFromTheCloud.
    if (FController.SolicitarNovoSerial(FRow.ID).isEmpty()) QMessageBox::warning(this, windowTitle(), NeedsTheCloud);
}

// The cloud's answer to "Change serial" may come while the editor is open.
void TFormMaquina::followSerialFromTheCloud(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    const int position = FController.mtbMaquinas().indexOfID(FRow.ID);
    // A change outside the changed range, or after the user made the serial field editable, leaves
    // the field alone.
    if (position < topLeft.row() || position > bottomRight.row() || serialTyped()) return;
    FRow.Serial = FController.mtbMaquinas().at(position).Serial;
    edtSerial->setText(FRow.Serial);
}

bool TFormMaquina::serialTyped() const { return !edtSerial->isReadOnly(); }

TMachineRow TFormMaquina::editedRow() const {
    TMachineRow row = FRow;
    row.Serial = edtSerial->text();
    // With no protocol chosen, the loaded text stays, and problem rejects it if it is unknown.
    if (rgpProtocolo->checkedId() >= 0) row.Protocolo = Protocols[rgpProtocolo->checkedId()];
    row.Endereco = edtEndereco->text();
    row.Porta = spnPorta->value();
    row.Nome = edtDescricao->text();
    for (int level = 0; level < CatalogueLevels; ++level) {
        // Untouched levels keep the loaded IDs and names, so an entry missing from the catalogue
        // survives saving.
        if (!FChosen[level]) continue;
        const QComboBox& box = *catalogueBoxes()[level];
        row.*CatalogueFields[level].id = box.currentData().toString();
        // An empty selection gives an empty ID through currentData and an empty name here.
        row.*CatalogueFields[level].name = box.currentIndex() >= 0 ? box.currentText() : QString();
    }
    return row;
}

QString TFormMaquina::problem() const {
    const TMachineRow row = editedRow();
    // The checks run in this order, and only the first failure is returned.
    if (!Protocols.contains(row.Protocolo)) return QStringLiteral("Choose a protocol.");
    if (!tcp_port::IsUsable(row.Porta)) return QStringLiteral("\"Port\" must be between 1 and 65535.");
    if (const std::optional<TMachineTable::Column> refused = TMachineTable::ColumnThatDoesNotFit(row))
        return NotStorable(*refused);
    return {};
}

// Unlike problem, this looks at the row as loaded, so the banner explains which stored values must
// be chosen again.
QString TFormMaquina::storedProblems() const {
    QStringList problems;
    if (!Protocols.contains(FRow.Protocolo))
        problems << QStringLiteral("The stored protocol \"%1\" is not one of %2: choose one.")
                        .arg(FRow.Protocolo, Protocols.join(QStringLiteral(", ")));
    if (!tcp_port::IsUsable(FRow.Porta))
        problems << QStringLiteral("The stored port %1 is not between 1 and 65535: choose one.").arg(FRow.Porta);
    return problems.join(u'\n');
}

// Refused values keep the dialog open: nothing reaches the table before they are mended.
void TFormMaquina::accept() {
    // Without the cloud a new machine cannot get a serial, so it is refused before any other
    // check.
    if (!FExisting && !FController.Conectado()) {
        QMessageBox::warning(this, windowTitle(), NeedsTheCloud);
        return;
    }
    const QString refused = problem();
    if (!refused.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), refused);
        return;
    }
    QDialog::accept();
}

bool TFormMaquina::ShowFormMaquina(TInstallationController& controller, bool pNova, QWidget* parent) {
    TMachineTable& table = controller.mtbMaquinas();
    // Editing needs a current row; without one the dialog does not open.
    if (!pNova && table.currentRow() < 0) return false;
    TFormMaquina editor(controller, !pNova, parent);
    if (editor.exec() != QDialog::Accepted) return false;
    TMachineRow row = editor.editedRow();
    if (pNova) {
        // A new row takes the next ID from TMachines and becomes the current row.
        row.ID = TMachines::instance()->GetNextID();
        table.setCurrentRow(table.append(std::move(row)));
        return true;
    }
    // The row is found by its ID: a catalogue update may have moved the current row, and a
    // serial the cloud sent meanwhile stands unless the user typed one.
    const int position = table.indexOfID(row.ID);
    // If the row was removed while the dialog was open, nothing is written.
    if (position < 0) return false;
    if (!editor.serialTyped()) row.Serial = table.at(position).Serial;
    table.setCurrentRow(table.update(position, std::move(row)));
    return true;
}
