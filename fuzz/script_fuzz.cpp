// Rule scripts: lexer, parser and interpreter, with the step budget that keeps an endless
// loop from hanging the agent.
#include "fuzz_input.h"
#include "pipeline/script/script_engine.h"
#include "pipeline/script/script_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScriptEngine engine;
    engine.defineConstant(QStringLiteral("VALOR"), ScriptValue::String(QStringLiteral("12,5")));
    engine.setSource(FuzzText(data, size));
    try {
        engine.execute();
    } catch (const MeltrixError&) {
    }
    return 0;
}
