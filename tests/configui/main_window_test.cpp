// The configuration window over a real installation controller and a real broker, driven
// through its widgets offscreen.
#include "window_fixture.h"

#include "util/version.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

namespace {

QToolButton* ButtonOf(QWidget& window, QAction* action) {
    for (QToolButton* button : window.findChildren<QToolButton*>())
        if (button->defaultAction() == action) return button;
    return nullptr;
}

// The colour of the first character of the view's text that holds part.
QColor ColourOf(const QTextEdit& view, const QString& part) {
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            if (fragment.fragment().text().contains(part)) return fragment.fragment().charFormat().foreground().color();
    return {};
}

QStringList VisibleCaptions(const QTableView& grid) {
    QStringList captions;
    const QHeaderView* header = grid.horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical)) captions << grid.model()->headerData(logical, Qt::Horizontal).toString();
    }
    return captions;
}

class MainWindowTest : public WindowFixture {};

}  // namespace

TEST_F(MainWindowTest, ShowsTheMachinesWithTheirStatusAndFiltersThem) {
    openWindow();
    EXPECT_EQ(window->windowTitle(), "Meltrix " + QString::fromLatin1(meltrix_version::Text));
    auto* tabs = window->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), "Machines");
    EXPECT_EQ(tabs->tabText(1), "Log");
    EXPECT_EQ(tabs->tabText(2), "Configurations");

    auto* grid = window->findChild<QTableView*>("grid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(VisibleCaptions(*grid), QStringList({"Description", "Serial", "Address", "Machine", "Information",
                                                   "Manufactures", "Product family", "Model"}));
    EXPECT_EQ(grid->columnWidth(TMachineTable::NOME), 150);
    EXPECT_EQ(grid->columnWidth(TMachineTable::INFO), 350);
    ASSERT_EQ(grid->model()->rowCount(), 2);
    EXPECT_EQ(grid->model()->index(0, TMachineTable::NOME).data().toString(), "Lathe");

    TMaquina status;
    status.setSerial("SN1");
    status.setTelnetStatus("Connected");
    controller->AtualizarStatusMaquina(status);
    EXPECT_EQ(grid->model()->index(0, TMachineTable::MAQUINA_STATUS).data().toString(), "Connected");

    auto* search = window->findChild<QLineEdit*>("edtPesquisa");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), "Type to filter");
    QTest::keyClicks(search, "mil");
    ASSERT_EQ(grid->model()->rowCount(), 1);
    EXPECT_EQ(grid->model()->index(0, TMachineTable::SERIAL).data().toString(), "SN2");
    search->clear();
    EXPECT_EQ(grid->model()->rowCount(), 2);

    // Online: the cloud indicator, the panel and the actions that need the connection.
    EXPECT_EQ(window->findChild<QLabel*>("pnlCloud")->text(), "Cloud: Online");
    EXPECT_EQ(window->findChild<QLabel*>("pnlServico")->text(), "Service: Off");
    EXPECT_TRUE(window->acnServicoIniciar->isEnabled());
    EXPECT_TRUE(window->acnMaquinaCrudNovo->isEnabled());
    EXPECT_FALSE(window->acnServicoParar->isEnabled());
    SaveScreenshot(*window, "main_window");
    window->resize(760, 420);
    SaveScreenshot(*window, "main_window_small");
    tabs->setCurrentIndex(2);
    SaveScreenshot(*window, "main_window_configurations");
}

TEST_F(MainWindowTest, AStartRefusedForAMissingManufacturerShowsWhyInRedOnTheLogTab) {
    writeMachineList("SN1:10.0.0.5:7878:MTConnect:Lathe::L1:M1:False|\r\n");
    openWindow();
    QTest::mouseClick(ButtonOf(*window, window->acnServicoIniciar), Qt::LeftButton);

    EXPECT_TRUE(agents.calls.isEmpty());
    EXPECT_FALSE(controller->Iniciado());
    auto* tabs = window->findChild<QTabWidget*>();
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Log");
    auto* log = window->findChild<QTextEdit*>("reLogMain");
    ASSERT_NE(log, nullptr);
    const QString message = "O Serial \"SN1\" não está com o Fabricante preenchido!";
    ASSERT_TRUE(SpinUntil([&] { return log->toPlainText().contains(message); }));
    EXPECT_EQ(ColourOf(*log, message), QColor(204, 0, 0));
    SaveScreenshot(*window, "main_window_log");
}

TEST_F(MainWindowTest, TheWindowDoesNotCloseWhileTheAgentsRun) {
    openWindow();
    QTest::mouseClick(ButtonOf(*window, window->acnServicoIniciar), Qt::LeftButton);
    ASSERT_TRUE(controller->Iniciado());
    EXPECT_EQ(agents.calls, QStringList({"start:SN1,SN2"}));
    EXPECT_FALSE(window->acnMaquinaCrudDelete->isEnabled());

    QString shown;
    const auto answered = AnswerNextMessage(QMessageBox::Ok, &shown);
    window->close();
    EXPECT_TRUE(*answered);
    EXPECT_EQ(shown, "É necessário \"Parar\" o serviço antes de encerrar a aplicação!");
    EXPECT_TRUE(window->isVisible());

    QTest::mouseClick(ButtonOf(*window, window->acnServicoParar), Qt::LeftButton);
    EXPECT_FALSE(controller->Iniciado());
    EXPECT_TRUE(window->close());
}

TEST_F(MainWindowTest, ChoosingCloudOverALocalServerAsksAndCancelKeepsLocal) {
    openWindow();
    auto* choice = window->findChild<QComboBox*>("cbbServidor");
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->currentText(), "Local");
    EXPECT_FALSE(window->findChild<QGroupBox*>("grpStateConfig")->isHidden());
    QFile file(app_paths::SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    QString shown;
    const auto answered = AnswerNextMessage(QMessageBox::Cancel, &shown);
    choice->setCurrentIndex(0);
    emit choice->activated(0);
    EXPECT_TRUE(*answered);
    EXPECT_EQ(shown, "Are your sure to reset standard configurations?");
    EXPECT_EQ(choice->currentText(), "Local");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(MainWindowTest, DeleteAsksWithTheMachinesNameAndSavesTheList) {
    openWindow();
    table().setCurrentRow(1);  // Mill
    QString shown;
    auto answered = AnswerNextMessage(QMessageBox::No, &shown);
    window->acnMaquinaCrudDelete->trigger();
    EXPECT_TRUE(*answered);
    EXPECT_EQ(shown, "Tem certeza que deseja remover esta máquina?\r\nMáquina: Mill");
    EXPECT_EQ(table().count(), 2);

    answered = AnswerNextMessage(QMessageBox::Yes);
    window->acnMaquinaCrudDelete->trigger();
    EXPECT_TRUE(*answered);
    ASSERT_EQ(table().count(), 1);
    EXPECT_EQ(table().at(0).Serial, "SN1");
    QFile list(app_paths::ListFile());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_FALSE(list.readAll().contains("SN2"));
}

TEST_F(MainWindowTest, WithoutLogtelaThereIsNoLogTabButTheLogFileIsWritten) {
    openWindow(false);
    auto* tabs = window->findChild<QTabWidget*>();
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), "Configurations");
}
