#pragma once

#include "util/log_types.h"

#include <QObject>

#include <functional>

// The record of a machine that powered off, in three steps with a pause (Timing's
// poweroffStep) after the first and the second: the state published as powered off, then
// notified, then, when the state changed, a summary written. The pauses are timers, never a
// blocking wait; each step takes what locks it needs. Main thread only.
class TPoweroffSequence {
public:
    struct TSteps {
        std::function<bool()> publish;      // the state published; false: no state rule, nothing follows
        std::function<bool()> notify;       // the state notified; true when it changed: a summary follows
        std::function<void()> writeResumo;  // the summary written and the values posted
    };

    TPoweroffSequence(TSteps steps, TProcRegLog3 log);
    TPoweroffSequence(const TPoweroffSequence&) = delete;
    TPoweroffSequence& operator=(const TPoweroffSequence&) = delete;

    // Starts a sequence; one still pending (the link dropped twice within the pauses) is
    // completed first.
    void start();
    // Runs what is still pending at once, so that nothing is lost when the sequence cannot wait.
    void flush();

private:
    enum class Stage { None, Notify, Resumo };

    void schedule(Stage stage);
    void runStage();

    TSteps FSteps;
    TProcRegLog3 FLog;
    Stage FStage = Stage::None;
    quint64 FGeneration = 0;  // a pause of an earlier sequence must not run a newer stage
    QObject FTimers;          // context of the pending pauses: they end with the sequence
};
