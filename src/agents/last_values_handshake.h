#pragma once

#include "util/log_types.h"
#include "util/timer_thread.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The last-values hand-shake of a machine agent. Once the rules are known the cloud is asked,
// once, for the machine's last values. The machine starts from them, after a pause in which
// the rules are initialised, or, when none arrive, at the start time-out of each broker
// connection; the time-out is held while the pause runs, so the machine starts once. Machine
// input that arrives during the pause is held and run after it. Main thread only.
class TLastValuesHandshake : public QObject {
    Q_OBJECT

public:
    struct TSteps {
        std::function<void()> request;                      // ask the cloud for the last values
        std::function<void(const QString& payload)> apply;  // the answer, to the rules
        std::function<void()> initialise;                   // the pause's end: rules initialised
        std::function<void()> start;                        // the machine starts
        std::function<void(const QString& text)> run;       // machine input, to the pipeline
    };

    TLastValuesHandshake(TSteps steps, TProcRegLog3 log);
    ~TLastValuesHandshake() override;

    void request();  // only the first call asks
    void connected();
    void disconnected();
    void received(const QString& payload);
    void input(const QString& text);
    // Ends a pause at once: the held input runs now, and nothing is started any more.
    void shutdown();

private:
    void startMachine();
    void endPause();
    void stopStartTimeout();

    TSteps FSteps;
    TProcRegLog3 FLog;
    bool FRequested = false;
    bool FPausing = false;
    bool FShutdown = false;
    QStringList FHeldInput;  // oldest first
    std::unique_ptr<TTimerThread> FStartTimeout;
};
