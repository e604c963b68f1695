/*
 * Keeps the machine rows in a vector of entries ordered by NOME and serves them to Qt views as a
 * flat, read-only table model. Every change passes through applyBeforePost, then sortedPosition
 * picks the place, and the model's begin/end notifications bracket the vector edit so views never
 * see it half done. The current row is held as an entry key rather than a position, so it follows
 * its machine through moves. Each call that changes rows or the current row captures cursor()
 * first and calls notifyCursor last, which emits currentRowChanged only when key or position
 * differ.
 */
#include "settings/machine_table.h"

#include "util/error.h"
#include "util/text.h"

#include <QMetaEnum>

#include <algorithm>

namespace {

// Ordering and placement both use this, so "torno" and "Torno" count as equal names and keep their
// relative order.
int CompareNames(const QString& left, const QString& right) {
    return QString::compare(left, right, Qt::CaseInsensitive);
}

// The stored text columns, each with its field of the row.
constexpr std::pair<TMachineTable::Column, QString TMachineRow::*> StoredTexts[] = {
    {TMachineTable::SERIAL, &TMachineRow::Serial},
    {TMachineTable::ENDERECO, &TMachineRow::Endereco},
    {TMachineTable::PROTOCOLO, &TMachineRow::Protocolo},
    {TMachineTable::NOME, &TMachineRow::Nome},
    {TMachineTable::ID_FABRICANTE, &TMachineRow::IDFabricante},
    {TMachineTable::ID_LINHA, &TMachineRow::IDLinha},
    {TMachineTable::ID_MODELO, &TMachineRow::IDModelo},
};

}  // namespace

// The list file is one line, separates fields with ":" and records with "|" and has no escaping.
bool TMachineTable::FitsTheListFile(const QString& value) {
    return !value.contains(u':') && !value.contains(u'|') && !value.contains(u'\r') && !value.contains(u'\n');
}

std::optional<TMachineTable::Column> TMachineTable::ColumnThatDoesNotFit(const TMachineRow& row) {
    // Goes in StoredTexts order, so a row with both a bad SERIAL and a bad NOME reports SERIAL.
    // The row is checked as given; SERIAL is not trimmed first.
    for (const auto& [column, field] : StoredTexts)
        if (!FitsTheListFile(row.*field)) return column;
    return std::nullopt;
}

TMachineRow TMachineRow::NewMachine() {
    TMachineRow row;
    row.Endereco = QStringLiteral("127.0.0.1");
    row.Porta = 7878;
    row.Protocolo = QStringLiteral("MTConnect");
    return row;
}

QString TMachineRow::EnderecoDesc() const {
    return Protocolo + QStringLiteral(" - ") + Endereco + u':' + QString::number(Porta);
}

// The comparison is case-sensitive: only exactly "MQTT" selects MqttStatus, so "mqtt" shows
// TelnetStatus.
QString TMachineRow::MaquinaStatus() const { return Protocolo == u"MQTT" ? MqttStatus : TelnetStatus; }

TMaquina TMachineRow::toMaquina() const {
    TMaquina maquina;
    maquina.setNome(Nome);
    maquina.setSerial(Serial);
    maquina.setEndereco(Endereco);
    maquina.setPorta(Porta);
    maquina.setProtocolo(Protocolo);
    maquina.setIDFabricante(IDFabricante);
    maquina.setIDLinha(IDLinha);
    maquina.setIDModelo(IDModelo);
    maquina.setEnviarStorage(EnviarStorage);
    return maquina;
}

TMachineTable::TMachineTable(QObject* parent) : QAbstractTableModel(parent) {}

QString TMachineTable::columnName(int column) {
    if (column < 0 || column >= ColumnCount) return {};
    // The header is the enumerator's identifier read through Qt's meta-object, so renaming an
    // enumerator renames its header; the range check keeps negatives and ColumnCount out.
    return QString::fromLatin1(QMetaEnum::fromType<Column>().valueToKey(column));
}

// A valid parent would mean a child of a row; the model is flat, so only the invisible root has
// rows and columns.
int TMachineTable::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

int TMachineTable::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TMachineTable::data(const QModelIndex& index, int role) const {
    // Indexes from another model are refused because their row numbers mean nothing here; at()
    // would throw for a row out of range.
    if (!index.isValid() || index.model() != this) return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    const TMachineRow& row = at(index.row());
    switch (index.column()) {
        case ID: return row.ID;
        case NOME: return row.Nome;
        case SERIAL: return row.Serial;
        case ENDERECO: return row.Endereco;
        case PORTA: return row.Porta;
        case PROTOCOLO: return row.Protocolo;
        // Derived columns are computed on each read, which is why emitRowChanged covers the whole
        // row.
        case MAQUINA_STATUS: return row.MaquinaStatus();
        case MQTT_STATUS: return row.MqttStatus;
        case TELNET_STATUS: return row.TelnetStatus;
        case ID_FABRICANTE: return row.IDFabricante;
        case ID_LINHA: return row.IDLinha;
        case ID_MODELO: return row.IDModelo;
        case FABRICANTE: return row.Fabricante;
        case LINHA: return row.Linha;
        case MODELO: return row.Modelo;
        case INFO: return row.Info;
        case ENDERECO_DESC: return row.EnderecoDesc();
        case ENVIAR_STORAGE: return row.EnviarStorage;
        default: return {};
    }
}

QVariant TMachineTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return columnName(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

int TMachineTable::count() const { return static_cast<int>(FRows.size()); }

void TMachineTable::checkPosition(int position) const {
    // Negative positions and count() itself are both out of range, so an empty table refuses every
    // position.
    if (position < 0 || position >= count())
        throw MeltrixError(QStringLiteral("[TMachineTable] Linha inexistente: %1").arg(position));
}

const TMachineRow& TMachineTable::at(int position) const {
    checkPosition(position);
    return FRows[position].row;
}

int TMachineTable::indexOfSerial(const QString& serial) const {
    // The comparison is exact and case-sensitive; stored serials are already trimmed and
    // upper-cased, so callers must normalise the same way to find one.
    const auto found =
        std::find_if(FRows.begin(), FRows.end(), [&](const Entry& entry) { return entry.row.Serial == serial; });
    return found == FRows.end() ? -1 : static_cast<int>(found - FRows.begin());
}

int TMachineTable::indexOfID(int id) const {
    const auto found = std::find_if(FRows.begin(), FRows.end(), [&](const Entry& entry) { return entry.row.ID == id; });
    return found == FRows.end() ? -1 : static_cast<int>(found - FRows.begin());
}

void TMachineTable::applyBeforePost(TMachineRow& row) {
    // Trimming and upper-casing happen before the check, so " abc " is stored as "ABC"; the row is
    // a copy, so a refusal leaves the table untouched.
    row.Serial = text::Trim(row.Serial).toUpper();
    for (const auto& [column, field] : StoredTexts)
        if (!FitsTheListFile(row.*field))
            throw MeltrixError(QStringLiteral("O campo %1 não pode conter \":\", \"|\" nem quebra de linha: %2")
                                   .arg(columnName(column), row.*field));
}

// Where a row named `nome` belongs among the other rows (the row at `keep` left out):
// its old place while that is still in order, else after the rows of the same name.
int TMachineTable::sortedPosition(const QString& nome, int keep) const {
    // lower counts the other rows that sort strictly before nome, upper those that sort before or
    // equal; any position from lower to upper keeps the order.
    int lower = 0;
    int upper = 0;
    for (int position = 0; position < count(); ++position) {
        if (position == keep) continue;
        const int order = CompareNames(FRows[position].row.Nome, nome);
        if (order < 0) ++lower;
        if (order <= 0) ++upper;
    }
    // Example: names A, B, B, C with keep -1 and nome "B" give lower 1 and upper 3, so the new row
    // goes to 3, after both Bs. Renaming the second B (keep 2) to "D" gives lower = upper = 3, so
    // it moves to 3; renaming it to "b" gives lower 1, upper 2, and it stays at 2.
    return (keep >= lower && keep <= upper) ? keep : upper;
}

void TMachineTable::moveEntry(int from, int to) {
    if (from == to) return;
    // The target is a position in the list without the moved row, but Qt wants the destination in
    // the old numbering, hence to + 1 when moving down: moving row 2 to 3 passes destination 4.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    Entry entry = std::move(FRows[from]);
    FRows.erase(FRows.begin() + from);
    FRows.insert(FRows.begin() + to, std::move(entry));
    endMoveRows();
}

void TMachineTable::emitRowChanged(int position) {
    emit dataChanged(index(position, 0), index(position, ColumnCount - 1));
}

TMachineTable::Cursor TMachineTable::cursor() const { return {FCurrentKey, currentRow()}; }

// Views follow the current row only through this signal: a different row at the same
// position counts as a change.
void TMachineTable::notifyCursor(const Cursor& before) {
    // Both parts matter: replaceAll changes the key even when position 0 stays current, and a move
    // changes only the position.
    if (cursor() != before) emit currentRowChanged(currentRow());
}

int TMachineTable::append(TMachineRow row) {
    applyBeforePost(row);
    const Cursor before = cursor();
    const int target = sortedPosition(row.Nome, -1);
    beginInsertRows(QModelIndex(), target, target);
    // Keys come from a counter that only grows, so a key names one row for the table's whole life
    // and is never reused after a removal.
    FRows.insert(FRows.begin() + target, Entry{FNextKey++, std::move(row)});
    endInsertRows();
    notifyCursor(before);
    return target;
}

int TMachineTable::update(int position, TMachineRow row) {
    checkPosition(position);
    applyBeforePost(row);
    const Cursor before = cursor();
    const int target = sortedPosition(row.Nome, position);
    // The entry moves first and the new values are written at its final place; moveEntry does
    // nothing when the row keeps its position.
    moveEntry(position, target);
    FRows[target].row = std::move(row);
    emitRowChanged(target);
    notifyCursor(before);
    return target;
}

void TMachineTable::setStatus(int position, const QString& mqttStatus, const QString& telnetStatus,
                              const QString& info) {
    checkPosition(position);
    TMachineRow& row = FRows[position].row;
    row.MqttStatus = mqttStatus;
    row.TelnetStatus = telnetStatus;
    row.Info = info;
    emitRowChanged(position);
}

void TMachineTable::clearStatuses() {
    for (Entry& entry : FRows) {
        entry.row.MqttStatus.clear();
        entry.row.TelnetStatus.clear();
        entry.row.Info.clear();
    }
    // An empty table is skipped because index(-1, ...) would be an invalid index.
    if (!FRows.empty()) emit dataChanged(index(0, 0), index(count() - 1, ColumnCount - 1));
}

void TMachineTable::removeAt(int position) {
    checkPosition(position);
    const Cursor before = cursor();
    if (before.second == position) {
        // The successor is chosen before removal: the next row, which then slides into this
        // position, or the previous one when the last row goes. Removing the only row leaves no
        // current row.
        const int successor = position + 1 < count() ? position + 1 : position - 1;
        FCurrentKey = successor >= 0 ? FRows[successor].key : 0;
    }
    beginRemoveRows(QModelIndex(), position, position);
    FRows.erase(FRows.begin() + position);
    endRemoveRows();
    notifyCursor(before);
}

void TMachineTable::replaceAll(std::vector<TMachineRow> rows) {
    // Every row is checked before the model is reset, so a refused row throws while the old rows
    // are still in place.
    for (TMachineRow& row : rows) applyBeforePost(row);
    // stable_sort keeps the given order among equal names, matching how append puts a new row
    // after its equals.
    std::stable_sort(rows.begin(), rows.end(), [](const TMachineRow& left, const TMachineRow& right) {
        return CompareNames(left.Nome, right.Nome) < 0;
    });
    const Cursor before = cursor();
    beginResetModel();
    FRows.clear();
    for (TMachineRow& row : rows) FRows.push_back(Entry{FNextKey++, std::move(row)});
    // The fresh keys make any non-empty replacement change the cursor, so currentRowChanged fires.
    FCurrentKey = FRows.empty() ? 0 : FRows.front().key;
    endResetModel();
    notifyCursor(before);
}

void TMachineTable::clear() { replaceAll({}); }

int TMachineTable::currentRow() const {
    // A linear search on each call; key 0 and a key whose row is gone both give -1.
    if (FCurrentKey == 0) return -1;
    const auto found =
        std::find_if(FRows.begin(), FRows.end(), [&](const Entry& entry) { return entry.key == FCurrentKey; });
    return found == FRows.end() ? -1 : static_cast<int>(found - FRows.begin());
}

void TMachineTable::setCurrentRow(int position) {
    const Cursor before = cursor();
    FCurrentKey = (position >= 0 && position < count()) ? FRows[position].key : 0;
    notifyCursor(before);
}
