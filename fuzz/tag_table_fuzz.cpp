// The tag table document (TABREFERENCIA).
#include "fuzz_input.h"
#include "pipeline/tag_table_reader.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TTagMTConnectDict table;
    try {
        // Whatever the reader reports through the callback is discarded; only a crash or an
        // exception other than MeltrixError fails the input.
        readTabReferencia(FuzzText(data, size), table, [](const QString&, bool) {});
    } catch (const MeltrixError&) {
    }
    return 0;
}
