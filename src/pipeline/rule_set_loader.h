#pragma once

#include "util/log_types.h"

#include <QString>

class TMaquina;
class TPreProcessor;
class TRegras;

// Puts a rule set in place: the one cached on disk when the data process starts, then each
// one received from the cloud, which is cached in its turn. Every rule gets the machine's
// serial (its change history comes with it) and the preprocessor learns the special tags,
// whether or not the set loaded. install runs under the rules mutex; the cache file is
// written by cache, after it is released.
class TRuleSetLoader {
public:
    // The references must outlive the loader.
    TRuleSetLoader(const TMaquina& maquina, TRegras& regras, TPreProcessor& preProcessor, TProcRegLog3 log);

    // Before any other thread can reach the rules: takes no lock.
    void loadRegrasFromDisk();
    // The document to cache on disk; empty when nothing is to be written (a set that failed to
    // load, an empty one, a machine without serial).
    QString install(const QString& jsonContent);
    void cache(const QString& document) const;

private:
    void setMaquinaSerialRegras();
    void setPreProcessor();
    void log(const QString& message, bool danger) const;

    const TMaquina& maquina;
    TRegras& regras;
    TPreProcessor& preProcessor;
    TProcRegLog3 FLog;
};
