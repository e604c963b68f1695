// Every test process gets its own application object and private folders: the base folder
// (MELTRIX_HOME) and the user data folder (change histories) live in a temporary folder
// that is removed when the process ends.
#include "util/format_settings.h"
#include "util/timing.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#ifdef MELTRIX_WITH_UI
#include <QApplication>
#endif

#include <gtest/gtest.h>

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

#ifdef MELTRIX_WITH_UI
    // Widget tests need a GUI application; without a display they draw offscreen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
#else
    QCoreApplication application(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TimingReset);
    return RUN_ALL_TESTS();
}
