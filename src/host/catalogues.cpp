/*
 * Turns the catalogue messages for manufacturers, lines and models into three catalogue tables,
 * then copies the names they give into the machine table. addRoutes registers one handler per
 * catalogue topic, and each payload replaces its whole table. Every machine row whose ID is found
 * then gets the catalogue's name. TCatalogueLayout holds, for each catalogue, the record positions
 * and the matching pair of row fields.
 */
#include "host/catalogues.h"

#include "agents/cloud_routes.h"
#include "host/quit_watch.h"
#include "messaging/payloads.h"
#include "publishing/topics.h"
#include "settings/machine_table.h"

#include <optional>

namespace {

// Where a catalogue list's fields sit in each record, and what it names in a machine row.
struct TCatalogueLayout {
    QString (*topic)();
    qsizetype fieldCount;
    qsizetype idField;
    qsizetype parentField;  // -1: none
    qsizetype nomeField;
    QString TMachineRow::*rowId;
    QString TMachineRow::*rowName;
};

const TCatalogueLayout FabricanteLayout{&topics::Fabricantes,    2, 0, -1, 1, &TMachineRow::IDFabricante,
                                        &TMachineRow::Fabricante};
// Example: a line record with fields p, i, n gives an entry with ID i, parent p and name n.
const TCatalogueLayout LinhaLayout{&topics::Linhas, 3, 1, 0, 2, &TMachineRow::IDLinha, &TMachineRow::Linha};
// The first field of a model record is not read.
const TCatalogueLayout ModeloLayout{&topics::Modelos, 4, 2, 1, 3, &TMachineRow::IDModelo, &TMachineRow::Modelo};

const TCatalogueLayout& LayoutOf(TCatalogues::TCatalogo catalogo) {
    switch (catalogo) {
        case TCatalogues::TCatalogo::Fabricante: return FabricanteLayout;
        case TCatalogues::TCatalogo::Linha: return LinhaLayout;
        case TCatalogues::TCatalogo::Modelo: break;
    }
    // Any value other than Fabricante and Linha falls back to the model layout; table() does the
    // same.
    return ModeloLayout;
}

}  // namespace

TCatalogues::TCatalogues(TMachineTable& machines, TProcRegLog3 log, const TQuitWatch& quit)
    : FMaquinas(machines), FLog(std::move(log)), FQuit(quit) {}

TCatalogueTable& TCatalogues::table(TCatalogo catalogo) {
    switch (catalogo) {
        case TCatalogo::Fabricante: return FFabricante;
        case TCatalogo::Linha: return FLinha;
        case TCatalogo::Modelo: break;
    }
    return FModelo;
}

void TCatalogues::addRoutes(TCloudRoutes& routes) {
    for (const TCatalogo catalogo : {TCatalogo::Fabricante, TCatalogo::Linha, TCatalogo::Modelo})
        routes.add(LayoutOf(catalogo).topic(),
                   [this, catalogo](const QString& payload) { replace(catalogo, payload); });
}

void TCatalogues::replace(TCatalogo catalogo, const QString& payload) {
    const TCatalogueLayout& layout = LayoutOf(catalogo);
    QList<TCatalogueEntry> entries;
    for (const QStringList& record : payloads::CatalogueRecords(payload)) {
        // A record shorter than fieldCount is logged and skipped; any extra fields in a longer
        // record are ignored.
        if (record.size() < layout.fieldCount) {
            FLog(QStringLiteral("[TFormPrincipal.Catalogo] Registro incompleto ignorado em ") + layout.topic() +
                     QStringLiteral(": ") + record.join(u';'),
                 true);
            continue;
        }
        entries.append({record[layout.idField], layout.parentField >= 0 ? record[layout.parentField] : QString(),
                        record[layout.nomeField]});
    }
    // The table is replaced even when every record was skipped, which leaves it empty.
    table(catalogo).replaceAll(std::move(entries));
    refreshNames(catalogo);
}

void TCatalogues::refreshNames(TCatalogo catalogo) {
    const TCatalogueLayout& layout = LayoutOf(catalogo);
    const TCatalogueTable& names = table(catalogo);
    for (int position = 0; position < FMaquinas.count() && !FQuit.quitting(); ++position) {
        TMachineRow row = FMaquinas.at(position);
        const std::optional<QString> nome = names.NomeOf(row.*layout.rowId);
        // Rows whose ID is unknown keep their name, and unchanged names are not written back.
        if (!nome || *nome == row.*layout.rowName) continue;
        row.*layout.rowName = *nome;
        FMaquinas.update(position, row);
    }
    // This runs even when quitting cut the loop short.
    FMaquinas.setCurrentRow(0);
}
