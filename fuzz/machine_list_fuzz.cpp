// The machine list file.
#include "fuzz_home.h"
#include "fuzz_input.h"
#include "settings/machine_table.h"
#include "settings/machines.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the temporary home folder and its environment setting are made once and last for
    // the whole run.
    static FuzzHome home;
    FuzzHome::write(app_paths::ListFile(), FuzzBytes(data, size));
    TMachineTable table;
    const std::shared_ptr<IMachines> machines = TMachines::initialise(table);
    try {
        machines->loadFromDisk();
    } catch (const MeltrixError&) {
    }
    // Reset so that the next input initialises a fresh instance against its own table.
    TMachines::resetInstance();
    return 0;
}
