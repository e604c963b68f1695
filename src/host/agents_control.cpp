/*
 * Runs an agent start in order: every machine row is validated, the row statuses are cleared, and
 * the process manager builds the agents. On the first start, a repeating timer thread also begins
 * logging the cache counters. stop and close both stop the agents; only stop changes the started
 * state and emits it, and only close ends the counter logging.
 */
#include "host/agents_control.h"

#include "host/agent_process_manager.h"
#include "host/quit_watch.h"
#include "settings/machine_table.h"
#include "util/error.h"
#include "util/text.h"
#include "util/timer_thread.h"
#include "util/timing.h"

TAgentsControl::TAgentsControl(IAgentProcessManager& agents, TMachineTable& machines, TProcRegLog3 log,
                               const TQuitWatch& quit, QObject* parent)
    : QObject(parent), FAgents(agents), FMaquinas(machines), FLog(std::move(log)), FQuit(quit) {}

TAgentsControl::~TAgentsControl() = default;

void TAgentsControl::start() {
    FLog(QStringLiteral("[TFormPrincipal.IniciarServicos] iniciando..."), false);
    // validate throws before any status or agent changes, so a refused start leaves the running
    // agents and the row statuses as they were.
    validate();
    clearStatuses();
    FLog(QStringLiteral("[TFormPrincipal.IniciarServicos] Qtde maquinas: ") + QString::number(FMaquinas.count()),
         false);
    try {
        FAgents.start(FMaquinas);
    } catch (const std::exception& error) {
        FLog(QStringLiteral("[TFormPrincipal.IniciarServicos] ") + ErrorMessage(error), true);
    }
    if (!FTimerLogCache)
        FTimerLogCache = std::make_unique<TTimerThread>(
            Timing::get().resumoCountersLog, [this](TTimerThread&) { logCounters(); }, TTimerRepeat::Repeating,
            TTimerStart::Running, FLog);
    FLog(QStringLiteral("Servidor Iniciado"), false);
    FLog(QStringLiteral("Quantidade de agents criados: ") + QString::number(FAgents.GetAgentsAmount()), false);
    FStarted = true;
    emit startedChanged(true);
}

void TAgentsControl::validate() {
    auto fail = [this](const QString& message) {
        emit startRefused();
        // The signal is emitted before the exception ends start.
        throw MeltrixError(message);
    };
    // Once quitting begins, the loop ends early without refusing, so the remaining rows go
    // unchecked.
    for (int position = 0; position < FMaquinas.count() && !FQuit.quitting(); ++position) {
        const TMachineRow& row = FMaquinas.at(position);
        const QString serial = text::Trim(row.Serial);
        const QString named = QStringLiteral("O Serial \"") + serial + u'"';
        if (serial.isEmpty()) fail(QStringLiteral("Existem máquinas sem um serial cadastrado!"));
        if (text::Trim(row.IDFabricante).isEmpty())
            fail(named + QStringLiteral(" não está com o Fabricante preenchido!"));
        if (text::Trim(row.IDLinha).isEmpty()) fail(named + QStringLiteral(" não está com a Linha preenchida!"));
        if (text::Trim(row.IDModelo).isEmpty()) fail(named + QStringLiteral(" não está com o Modelo preenchido!"));
    }
}

void TAgentsControl::clearStatuses() {
    // While quitting, the statuses and the current row are left untouched.
    if (FQuit.quitting()) return;
    FMaquinas.clearStatuses();
    FMaquinas.setCurrentRow(0);
}

void TAgentsControl::stop() {
    FAgents.stop();
    FStarted = false;
    FLog(QStringLiteral("Servidor Parado"), true);
    emit startedChanged(false);
}

void TAgentsControl::close() {
    FAgents.stop();
    FLog(QStringLiteral("[TFormPrincipal.FormCloseQuery] Desligando timer thread"), false);
    FTimerLogCache.reset();
}

QString TAgentsControl::statusLine() const {
    int linksConnected = 0;
    for (int position = 0; position < FMaquinas.count(); ++position)
        linksConnected += FMaquinas.at(position).TelnetStatus == u"Connected";
    // Batches in the in-memory array are not added. Example: 3 rows, 2 of them connected, 5
    // batches in memory and 1 on disk give "3 machines, 2 machine links connected, 6 batches
    // waiting for acknowledgement".
    const int batches = FAgents.GetAgentsAmountOfLotesInMemory() + FAgents.GetAgentsAmountOfLotesInDisk();
    return QStringLiteral("%1 machines, %2 machine links connected, %3 batches waiting for acknowledgement")
        .arg(FMaquinas.count())
        .arg(linksConnected)
        .arg(batches);
}

void TAgentsControl::logCounters() {
    FLog(QStringLiteral("[TFormPrincipal.LogCache] Resumos em memória: ") +
             QString::number(FAgents.GetAgentsAmountOfLotesInMemory()) + QStringLiteral(" Resumos em memóriaArray: ") +
             QString::number(FAgents.GetAgentsAmountOfLotesInMemoryArray()) + QStringLiteral(" Resumos em disco: ") +
             QString::number(FAgents.GetAgentsAmountOfLotesInDisk()),
         false);
}
