// The cloud's LAST_VALUES answer.
#include "fuzz_input.h"
#include "messaging/payloads.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Only MeltrixError is expected for bad input; any other exception escapes to the fuzzer as a
    // failure.
    try {
        payloads::ParseLastValues(FuzzText(data, size));
    } catch (const MeltrixError&) {
    }
    return 0;
}
