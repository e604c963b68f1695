/*
 * Runs the power-off steps as a small state machine. start publishes the state and, if publish
 * succeeds, schedules Notify. Notify, if notify returns true, schedules Resumo. Each schedule sets
 * FStage and starts a single-shot timer tagged with a new generation. flush runs pending stages at
 * once in a loop.
 */
#include "pipeline/poweroff_sequence.h"

#include "util/boundary.h"
#include "util/timing.h"

#include <QTimer>

#include <utility>

TPoweroffSequence::TPoweroffSequence(TSteps steps, TProcRegLog3 log) : FSteps(std::move(steps)), FLog(std::move(log)) {}

void TPoweroffSequence::start() {
    flush();
    if (FSteps.publish()) schedule(Stage::Notify);
}

void TPoweroffSequence::flush() {
    while (FStage != Stage::None) runStage();
}

void TPoweroffSequence::schedule(Stage stage) {
    FStage = stage;
    const quint64 generation = ++FGeneration;
    // Timers are parented to FTimers, so they are discarded when the sequence is destroyed.
    QTimer::singleShot(Timing::get().poweroffStep, &FTimers, [this, generation] {
        // A timer whose generation is stale belongs to a stage that already ran or was replaced,
        // so it does nothing.
        if (generation != FGeneration || FStage == Stage::None) return;
        boundary::AtBoundary(QStringLiteral("[TAgentDataProcess.createPoweroffResumo]"), FLog, [this] { runStage(); });
    });
}

void TPoweroffSequence::runStage() {
    // Clearing the stage first ends the flush loop unless notify schedules Resumo. In that case
    // flush runs Resumo at once, and the ++FGeneration here makes the timer that schedule just
    // started stale.
    const Stage stage = std::exchange(FStage, Stage::None);
    ++FGeneration;
    if (stage == Stage::Notify) {
        if (FSteps.notify()) schedule(Stage::Resumo);
    } else if (stage == Stage::Resumo) {
        FSteps.writeResumo();
    }
}
