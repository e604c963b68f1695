/*
 * Loads rule sets into the shared TRegras and keeps dependent state in step. After every load
 * attempt, including a failed one, each rule gets the log procedure and machine serial, and the
 * preprocessor's special-tag list is rebuilt. Installing from the cloud returns the document to
 * cache. Writing it to disk is a separate call.
 */
#include "pipeline/rule_set_loader.h"

#include "preprocess/pre_processor.h"
#include "rules/regras.h"
#include "settings/maquina.h"
#include "summaries/files.h"
#include "util/error.h"

namespace {

const QString InstallFailed = QStringLiteral("Erro ao preencher regras: ");

}  // namespace

TRuleSetLoader::TRuleSetLoader(const TMaquina& maquina, TRegras& regras, TPreProcessor& preProcessor, TProcRegLog3 log)
    : maquina(maquina), regras(regras), preProcessor(preProcessor), FLog(std::move(log)) {}

void TRuleSetLoader::loadRegrasFromDisk() {
    log(QStringLiteral("Carregando regras do disco"), false);
    try {
        // A machine with an empty serial loads from an empty string instead of reading a file. A
        // load error is logged, and the steps below run anyway.
        regras.fromJSON(maquina.Serial().isEmpty() ? QString() : TFiles::readRegrasFile(maquina.Serial()));
    } catch (const std::exception& error) {
        log(QStringLiteral("Erro ao carregar regras do disco: ") + ErrorMessage(error), true);
    }
    setMaquinaSerialRegras();
    setPreProcessor();
}

QString TRuleSetLoader::install(const QString& jsonContent) {
    QString document;
    try {
        regras.fromJSON(jsonContent);
        setMaquinaSerialRegras();
        // The document is filled only after the set loaded and got its serial. An exception leaves
        // it empty, so cache writes nothing.
        if (!maquina.Serial().isEmpty()) document = regras.json();
    } catch (const std::exception& error) {
        log(InstallFailed + ErrorMessage(error), true);
        // A set installed before the failure still needs its serial for its topics.
        setMaquinaSerialRegras();
    }
    setPreProcessor();
    return document;
}

void TRuleSetLoader::cache(const QString& document) const {
    // An empty document means nothing to write, so the file on disk keeps the last good set.
    if (document.isEmpty()) return;
    try {
        TFiles::writeRegrasFile(maquina.Serial(), document);
    } catch (const std::exception& error) {
        log(InstallFailed + ErrorMessage(error), true);
    }
}

void TRuleSetLoader::setMaquinaSerialRegras() {
    regras.forEach([&](TRegra& regra) {
        // The log procedure is set before the serial, and a failure for one rule is logged without
        // stopping the others.
        regra.setLogProc(FLog);
        try {
            regra.setMaquinaSerial(maquina.Serial());
        } catch (const std::exception& error) {
            log(QStringLiteral("[TAgentDataProcess] ") + ErrorMessage(error), true);
        }
    });
}

void TRuleSetLoader::setPreProcessor() {
    // Clearing first drops special tags of rules that are no longer in the set.
    preProcessor.clearTagEspecialList();
    TRegras::forEach(regras.specialList(),
                     [&](TRegra& regra) { preProcessor.AddTagEspecialList(regra.OriginalName()); });
}

void TRuleSetLoader::log(const QString& message, bool danger) const {
    if (FLog) FLog(message, danger);
}
