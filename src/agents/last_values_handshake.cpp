#include "agents/last_values_handshake.h"

#include "util/boundary.h"
#include "util/timing.h"

#include <QTimer>

#include <utility>

namespace {

const QString Origin = QStringLiteral("[TDMAgent.LAST_VALUES]");

}  // namespace

TLastValuesHandshake::TLastValuesHandshake(TSteps steps, TProcRegLog3 log)
    : FSteps(std::move(steps)), FLog(std::move(log)) {}

TLastValuesHandshake::~TLastValuesHandshake() = default;

void TLastValuesHandshake::request() {
    if (FRequested) return;
    FRequested = true;
    FSteps.request();
}

void TLastValuesHandshake::connected() {
    if (FStartTimeout || FPausing) return;
    FStartTimeout = std::make_unique<TTimerThread>(
        Timing::get().startTimeout, [this](TTimerThread&) { startMachine(); }, TTimerRepeat::OneExecution,
        TTimerStart::Running, FLog);
}

void TLastValuesHandshake::disconnected() { stopStartTimeout(); }

// A second answer during the pause adds nothing.
void TLastValuesHandshake::received(const QString& payload) {
    if (FPausing || FShutdown) return;
    stopStartTimeout();
    FPausing = true;
    boundary::AtBoundary(Origin, FLog, [&] { FSteps.apply(payload); });
    // The pause must not hold up every other agent: the event loop runs on meanwhile.
    QTimer::singleShot(Timing::get().lastValuesPause, this, [this] {
        if (!FPausing) return;  // ended by a shutdown
        FPausing = false;
        boundary::AtBoundary(Origin, FLog, [this] { FSteps.initialise(); });
        boundary::AtBoundary(Origin, FLog, [this] { startMachine(); });
        endPause();
    });
}

// Input held during the pause runs after it, as if the pause had blocked: the initialisation
// would otherwise wipe the values it brought.
void TLastValuesHandshake::input(const QString& text) {
    if (FPausing)
        FHeldInput.append(text);
    else
        FSteps.run(text);
}

void TLastValuesHandshake::shutdown() {
    FShutdown = true;
    FPausing = false;
    stopStartTimeout();
    endPause();
}

void TLastValuesHandshake::startMachine() {
    stopStartTimeout();
    FSteps.start();
}

void TLastValuesHandshake::endPause() {
    for (const QString& text : std::exchange(FHeldInput, {}))
        boundary::AtBoundary(Origin, FLog, [&] { FSteps.run(text); });
}

void TLastValuesHandshake::stopStartTimeout() { TTimerThread::Dispose(FStartTimeout); }
