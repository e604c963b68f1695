#pragma once

#include "configui/main_window.h"
#include "host/installation_controller.h"
#include "settings/machines.h"
#include "support/event_loop.h"
#include "support/mqtt_observer.h"
#include "support/mqtt_test_fixture.h"
#include "support/recording_agent_process_manager.h"
#include "util/app_paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Runs answer on the next modal window to open, from inside that window's own event loop;
// gives up after timeoutMs. Returns a flag that tells whether it ran.
inline std::shared_ptr<bool> AnswerNextModal(std::function<void(QWidget&)> answer, int timeoutMs = 5'000) {
    auto answered = std::make_shared<bool>(false);
    auto* poll = new QTimer;
    const QDeadlineTimer deadline(timeoutMs);
    QObject::connect(poll, &QTimer::timeout, [poll, answer, deadline, answered] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && !deadline.hasExpired()) return;
        poll->stop();
        poll->deleteLater();
        if (!modal) return;
        *answered = true;
        answer(*modal);
    });
    poll->start(10);
    return answered;
}

// Answers the next message box with one of its buttons; keeps its text for the test.
inline std::shared_ptr<bool> AnswerNextMessage(QMessageBox::StandardButton button, QString* text = nullptr) {
    return AnswerNextModal([button, text](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr) << modal.metaObject()->className();
        if (text) *text = box->text();
        ASSERT_NE(box->button(button), nullptr);
        box->button(button)->click();
    });
}

// Renders a window offscreen into the build tree's screenshots folder, for a person to look at.
inline void SaveScreenshot(QWidget& window, const QString& name) {
#ifdef MELTRIX_SCREENSHOTS
    QDir().mkpath(QStringLiteral(MELTRIX_SCREENSHOTS));
    window.grab().save(QDir(QStringLiteral(MELTRIX_SCREENSHOTS)).filePath(name + QStringLiteral(".png")));
#else
    Q_UNUSED(window);
    Q_UNUSED(name);
#endif
}

// An installation in the configuration window: its files in the private base folder, a
// local test broker in its settings, the controller (agents recorded, not run) and the
// window over it, shown offscreen.
class WindowFixture : public MqttBrokerTest {
protected:
    static constexpr char TwoMachines[] =
        "SN2:10.0.0.6:7000:BrelkProtocol:Mill:F2:L2:M2:False|SN1:10.0.0.5:7878:MTConnect:Lathe:F1:L1:M1:False|\r\n";

    void SetUp() override {
        MqttBrokerTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(app_paths::BaseFolder()));
        RemoveInstallationFiles();
        writeSettings();
        writeMachineList(QString::fromLatin1(TwoMachines));
        observer = std::make_unique<MqttObserver>(broker);
        ASSERT_TRUE(observer->waitUntilSubscribed());
    }

    void TearDown() override {
        if (window) window->hide();
        window.reset();
        controller.reset();
        TMachines::resetInstance();
        RemoveInstallationFiles();
        MqttBrokerTest::TearDown();
    }

    static void RemoveInstallationFiles() {
        QFile::remove(app_paths::SettingsFile());
        QFile::remove(app_paths::ListFile());
        QDir(app_paths::LogsFolder()).removeRecursively();
    }

    void writeSettings(const QString& host = QStringLiteral("127.0.0.1")) const {
        TSettings settings;
        TServerConfig local;
        local.Padrao = false;
        local.Host = host;
        local.Port = QString::number(broker.port());
        local.Description = QStringLiteral("INST1");
        settings.Save(local);
    }

    static void writeMachineList(const QString& records) {
        QFile file(app_paths::ListFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(records.toUtf8());
    }

    // The window over a new controller; waits until the controller is online.
    void openWindow(bool logTela = true, bool waitOnline = true) {
        controller = std::make_unique<TInstallationController>(agents, TControllerOptions{true, logTela});
        window = std::make_unique<TFormPrincipal>(*controller, logTela);
        window->show();
        if (waitOnline) {
            ASSERT_TRUE(SpinUntil([&] { return controller->Conectado(); }));
        }
        QApplication::processEvents();
        window->updateActions();
    }

    TMachineTable& table() { return controller->mtbMaquinas(); }

    RecordingAgentProcessManager agents;
    std::unique_ptr<MqttObserver> observer;
    std::unique_ptr<TInstallationController> controller;
    std::unique_ptr<TFormPrincipal> window;
};
