// The SUBSCRIBE and SET_PARAM payloads of the cloud.
#include "fuzz_input.h"
#include "messaging/payloads.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString payload = FuzzText(data, size);
    try {
        payloads::ParseSubscribe(payload);
    } catch (const MeltrixError&) {
    }
    payloads::LogTelnetSwitch(payload);
    return 0;
}
