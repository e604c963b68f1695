// The catalogue lists of manufacturers, product lines and models.
#include "fuzz_input.h"
#include "host/catalogue_table.h"
#include "messaging/payloads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QList<TCatalogueEntry> entries;
    // Records with fewer than three fields are skipped, and fields past the third are ignored:
    // each entry is built from exactly the first three.
    for (const QStringList& record : payloads::CatalogueRecords(FuzzText(data, size)))
        if (record.size() >= 3) entries.append({record[0], record[1], record[2]});
    TCatalogueTable table(QStringLiteral("ID"));
    // The table is fed whatever survived, even an empty list.
    table.replaceAll(std::move(entries));
    return 0;
}
