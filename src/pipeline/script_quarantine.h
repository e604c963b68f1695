#pragma once

#include <QString>
#include <QStringList>

#include <unordered_map>
#include <vector>

class TRegra;

// The rules of a machine whose scripts run away. A script that ends at a limit of the script
// engine (time, statements, recursion, memory) on ConsecutiveLimitRuns runs in a row puts its
// rule in quarantine: its script is not run again until the rules are replaced. Any other end
// of a run starts the count again. The rules are known by address, so the owner lifts the
// quarantine whenever it replaces them; it keeps it under its rules mutex.
class TScriptQuarantine {
public:
    static constexpr int ConsecutiveLimitRuns = 3;

    // Asked before every script run: nothing to look up while no rule is in quarantine.
    bool holds(const TRegra& regra) const { return !FQuarantined.empty() && quarantined(regra); }
    // A run that ended at a limit; true when it is the run that puts the rule in quarantine.
    bool endedAtLimit(const TRegra& regra);
    void endedWithinLimits(const TRegra& regra) {
        if (!FLimitRuns.empty()) FLimitRuns.erase(&regra);
    }
    // The rules are replaced: every count and every quarantine ends.
    void lift();

    // The names of the rules in quarantine, in the order they went there.
    QStringList names() const;

private:
    bool quarantined(const TRegra& regra) const;

    std::unordered_map<const TRegra*, int> FLimitRuns;  // consecutive runs that ended at a limit
    std::vector<const TRegra*> FQuarantined;            // a few at most: a plain search finds them
};
