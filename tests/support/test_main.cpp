// Every test process gets its own application object and private folders: the base folder
// (MELTRIX_HOME) and the user data folder (change histories) live in a temporary folder
// that is removed when the process ends. With MELTRIX_TEST_EVENT_DISPATCHER=epoll the process
// runs on the service's own event loop instead of Qt's (ctest label "epoll").
#include "host/epoll_event_dispatcher.h"
#include "util/format_settings.h"
#include "util/timing.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#ifdef MELTRIX_WITH_UI
#include <QApplication>
#endif

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Tests shorten the timing constants as they need; every test starts from the defaults.
// Google Test calls this once the test's fixture is gone.
class TimingReset : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { Timing::reset(); }
};

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir sandbox;
    if (!sandbox.isValid()) return 2;
    qputenv("MELTRIX_HOME", sandbox.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_DATA_HOME", sandbox.filePath(QStringLiteral("data")).toUtf8());
    qputenv("TZ", "America/Sao_Paulo");
    // The process-wide number formats, as the program sets them in main.
    format_settings::SetDecimalSeparator(u',');
    format_settings::SetThousandSeparator(u'.');

    // The dispatcher must be in place before the application object exists.
    const QString dispatcher = qEnvironmentVariable("MELTRIX_TEST_EVENT_DISPATCHER");
    const bool onEpoll = dispatcher == QLatin1String("epoll");
    if (!dispatcher.isEmpty() && !onEpoll) {
        std::fprintf(stderr, "MELTRIX_TEST_EVENT_DISPATCHER: unknown loop '%s' (epoll or unset)\n",
                     qPrintable(dispatcher));
        return 2;
    }
    if (onEpoll) QCoreApplication::setEventDispatcher(new TEpollEventDispatcher);

#ifdef MELTRIX_WITH_UI
    // Widget tests need a GUI application; without a display they draw offscreen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
#else
    QCoreApplication application(argc, argv);
#endif
    // A run labelled epoll that ran on Qt's loop would prove nothing.
    if (onEpoll && !qobject_cast<TEpollEventDispatcher*>(QCoreApplication::eventDispatcher())) {
        std::fprintf(stderr, "the epoll event dispatcher was not installed\n");
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TimingReset);
    return RUN_ALL_TESTS();
}
