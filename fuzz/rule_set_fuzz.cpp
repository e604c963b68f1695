// A rule-set document as the cloud publishes it, and the rule cache on disk.
#include "fuzz_input.h"
#include "rules/regras.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TRegras regras;
    try {
        regras.fromJSON(FuzzText(data, size));
    } catch (const MeltrixError&) {
    }
    return 0;
}
