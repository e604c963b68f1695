/*
 * Keeps one TDMAgent per serial in a map ordered by serial. Each agent is made from a machine row
 * and a fresh environment from the factory. start rebuilds the set from the table after stopping
 * the old one, and the counters and health are gathered by walking the map.
 */
#include "host/agent_process_manager.h"

#include "settings/machine_table.h"
#include "summaries/resumo_mem_cache.h"
#include "util/boundary.h"
#include "util/error.h"
#include "util/text.h"

TAgentProcessManager::TAgentProcessManager(EnvironmentFactory environment) : FEnvironment(std::move(environment)) {}

TAgentProcessManager::~TAgentProcessManager() { stop(); }

// Rows are read by position, so the table's current row never moves.
void TAgentProcessManager::start(TMachineTable& machineList) {
    QString trace = QStringLiteral("1");
    QString serial;
    try {
        stop();
        trace = QStringLiteral("2");
        for (int row = 0; row < machineList.count(); ++row) {
            trace = QStringLiteral("3.1");
            const TMaquina maquina = machineList.at(row).toMaquina();
            serial = maquina.Serial();
            // The trace names the step reached, so a wrapped error shows where the row failed.
            trace = QStringLiteral("Quantidade de agents: %1").arg(agents.size());
            // After the stop above, only a second row with the same serial reaches this. For
            // example, rows A, B, A leave A and B running and fail on the third row.
            if (agents.count(serial) != 0) throw MeltrixError(QStringLiteral("Duplicates not allowed: ") + serial);
            agents.emplace(serial, std::make_unique<TDMAgent>(maquina, FEnvironment()));
            trace = QStringLiteral("3.2");
        }
    } catch (const std::exception& error) {
        // Any std::exception from a row leaves the agents built so far in the map. It is rethrown
        // with the trace, the quoted serial and the original message.
        throw MeltrixError(QStringLiteral("[TAgentProcessManager.start] Trace: ") + trace +
                           QStringLiteral(" Maquina Serial: ") + text::Quoted(serial) +
                           QStringLiteral(" Error Message ") + ErrorMessage(error));
    }
}

// Every agent begins its shutdown before the first one is freed: their broker connections
// then close side by side, and a stop takes about as long for a thousand agents as for one.
void TAgentProcessManager::stop() {
    for (auto& entry : agents)
        boundary::AtBoundary(QStringLiteral("[TAgentProcessManager.stop] ") + entry.first, {},
                             [&entry] { entry.second->Shutdown(); });
    agents.clear();
}

// Frees that serial's agent; an unknown serial does nothing.
void TAgentProcessManager::stop(const QString& serial) { agents.erase(serial); }

template <typename Counter>
int TAgentProcessManager::sum(Counter counter) const {
    int total = 0;
    // Each agent's count is cast to int and added; with no agents the sum is 0.
    for (const auto& [serial, agent] : agents) total += static_cast<int>(counter(agent->resumos()));
    return total;
}

int TAgentProcessManager::GetAgentsAmountOfLotesInMemory() const {
    return sum([](const TResumoMemCache& cache) { return cache.amountOfLotesInMemory(); });
}

int TAgentProcessManager::GetAgentsAmountOfLotesInDisk() const {
    return sum([](const TResumoMemCache& cache) { return cache.amountOfLotesInDisk(); });
}

int TAgentProcessManager::GetAgentsAmountOfLotesInMemoryArray() const {
    return sum([](const TResumoMemCache& cache) { return cache.amountOfLotesInMemoryArray(); });
}

int TAgentProcessManager::GetAgentsAmount() const { return static_cast<int>(agents.size()); }

QList<TAgentHealth> TAgentProcessManager::health() const {
    QList<TAgentHealth> all;
    all.reserve(static_cast<qsizetype>(agents.size()));
    for (const auto& [serial, agent] : agents) all.append(agent->health());
    return all;
}
