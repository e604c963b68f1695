// The settings file.
#include "fuzz_home.h"
#include "fuzz_input.h"
#include "settings/settings.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static: one temporary home serves every input, and each input overwrites the settings file
    // there.
    static FuzzHome home;
    FuzzHome::write(app_paths::SettingsFile(), FuzzBytes(data, size));
    // Construction, Load and Broker all run inside the try, so a MeltrixError from any of them
    // counts as rejected input.
    try {
        TSettings settings;
        settings.Load();
        settings.Broker();
    } catch (const MeltrixError&) {
    }
    return 0;
}
