#pragma once

#include "host/catalogue_table.h"
#include "util/log_types.h"

#include <QString>

class TCloudRoutes;
class TMachineTable;
class TQuitWatch;

// The cloud's three catalogue lists (manufacturers, product lines, models) as the tables the
// machine editor chooses from. A list replaces its table whole each time it arrives, and every
// machine row whose identifier the new table holds takes that entry's name; the other rows
// keep the names they had. Main thread only.
class TCatalogues {
public:
    enum class TCatalogo { Fabricante, Linha, Modelo };

    // machines must outlive the catalogues.
    TCatalogues(TMachineTable& machines, TProcRegLog3 log, const TQuitWatch& quit);

    TCatalogueTable& table(TCatalogo catalogo);
    // One route per list, in the order manufacturers, lines, models: its topic, and replace.
    void addRoutes(TCloudRoutes& routes);
    // A record with too few fields is left out and logged; the rest of the list still counts.
    // The table's first row is current afterwards.
    void replace(TCatalogo catalogo, const QString& payload);

private:
    void refreshNames(TCatalogo catalogo);

    TMachineTable& FMaquinas;
    const TProcRegLog3 FLog;
    const TQuitWatch& FQuit;
    TCatalogueTable FFabricante;
    TCatalogueTable FLinha{QStringLiteral("ID_FABRICANTE")};
    TCatalogueTable FModelo{QStringLiteral("ID_LINHA")};
};
