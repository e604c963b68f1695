// Summary batch files as they come back from the disk.
#include "fuzz_input.h"
#include "summaries/resumo_mem_cache.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TResumoMemCache::TLoteResumo lote;
    lote.parse(FuzzText(data, size));
    for (const TResumo& resumo : lote.resumos()) {
        if (!resumo.isReadable()) continue;
        // What reads as readable must answer every question without failing.
        resumo.getDate();
        for (const QString& line : resumo.lines()) {
            TResumo::getRuleName(line);
            TResumo::getRuleValue(line);
        }
    }
    lote.text();
    return 0;
}
