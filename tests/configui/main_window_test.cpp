// The configuration window over a real installation controller and a real broker, driven
// through its widgets offscreen.
#include "window_fixture.h"

#include "configui/connection_test.h"
#include "configui/log_view.h"
#include "configui/qr_code_window.h"
#include "configui/telnet_log_viewer.h"
#include "host/log_file_writer.h"
#include "util/clock.h"
#include "util/version.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include <functional>
#include <thread>
#include <vector>

namespace {

// Returns the tool button that shows the action, so a test can click it as a user would; returns
// null when no button carries it.
QToolButton* ButtonOf(QWidget& window, QAction* action) {
    for (QToolButton* button : window.findChildren<QToolButton*>())
        if (button->defaultAction() == action) return button;
    return nullptr;
}

// The colour of the first character of the view's text that holds part.
QColor ColourOf(const QTextEdit& view, const QString& part) {
    // Walks every fragment of every block in order and returns the colour of the first fragment
    // containing part; an invalid colour comes back when none does, including when part spans two
    // fragments.
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            if (fragment.fragment().text().contains(part)) return fragment.fragment().charFormat().foreground().color();
    return {};
}

// The lines of a log view: each line ends in CR LF, so the last block is empty.
QStringList ShownLines(const QTextEdit& view) {
    QStringList lines;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) lines << block.text();
    // Only one trailing empty block is removed, so empty lines inside the log still count.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Today's log file of serial ("" for the installation's).
QString LogText(const QString& serial) {
    // The file name comes from the log writer for today's date on the shared clock; an empty text
    // comes back when the file cannot be opened, so checks on a missing log fail.
    QFile file(QDir(app_paths::LogsFolder()).filePath(TLogFileWriter::FileName(serial, Clock::now().date())));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The log holds the message as one whole line, after its time stamp.
bool HasLine(const QString& log, const QString& message) {
    // The pattern is a "dd/dd dd:dd:dd " stamp, the escaped message and a CR at the end of the
    // line. Multiline mode makes ^ and $ match at every line, so a message that is only part of a
    // longer line does not match. The CR is in the pattern because lines end in CR LF and $
    // matches before the LF.
    const QRegularExpression line("^\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d " + QRegularExpression::escape(message) + "\r$",
                                  QRegularExpression::MultilineOption);
    return line.match(log).hasMatch();
}

// Returns the captions in the order the header shows them, mapping each visual position to its
// logical column and skipping hidden sections.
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
    // The title is built from the version text compiled into the program.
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

    // A status carrying only the serial and the telnet status updates that machine's status
    // column.
    TMaquina status;
    status.setSerial("SN1");
    status.setTelnetStatus("Connected");
    controller->AtualizarStatusMaquina(status);
    EXPECT_EQ(grid->model()->index(0, TMachineTable::MAQUINA_STATUS).data().toString(), "Connected");

    auto* search = window->findChild<QLineEdit*>("edtPesquisa");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), "Type to filter");
    // Typing "mil" leaves only the row of SN2.
    QTest::keyClicks(search, "mil");
    ASSERT_EQ(grid->model()->rowCount(), 1);
    EXPECT_EQ(grid->model()->index(0, TMachineTable::SERIAL).data().toString(), "SN2");
    search->clear();
    EXPECT_EQ(grid->model()->rowCount(), 2);

    // Online: the cloud indicator, the panel and the actions that need the connection.
    EXPECT_EQ(window->findChild<QLabel*>("pnlCloud")->text(), "Cloud: Online");
    // Before the service starts only Start is enabled; Stop is not.
    EXPECT_EQ(window->findChild<QLabel*>("pnlServico")->text(), "Service: Off");
    EXPECT_TRUE(window->acnServicoIniciar->isEnabled());
    EXPECT_TRUE(window->acnMaquinaCrudNovo->isEnabled());
    EXPECT_FALSE(window->acnServicoParar->isEnabled());
    SaveScreenshot(*window, "main_window");
    // Screenshots are taken at the default size, at a smaller size and on the configurations tab.
    window->resize(760, 420);
    SaveScreenshot(*window, "main_window_small");
    tabs->setCurrentIndex(2);
    SaveScreenshot(*window, "main_window_configurations");
}

TEST_F(MainWindowTest, AStartRefusedForAMissingManufacturerShowsWhyInRedOnTheLogTab) {
    // The sixth field of the record, the manufacturer, is left empty.
    writeMachineList("SN1:10.0.0.5:7878:MTConnect:Lathe::L1:M1:False|\r\n");
    openWindow();
    QTest::mouseClick(ButtonOf(*window, window->acnServicoIniciar), Qt::LeftButton);

    // No call to the agents shows the start was refused before any agent was asked to run.
    EXPECT_TRUE(agents.calls.isEmpty());
    EXPECT_FALSE(controller->Iniciado());
    auto* tabs = window->findChild<QTabWidget*>();
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Log");
    auto* log = window->findChild<QTextEdit*>("reLogMain");
    ASSERT_NE(log, nullptr);
    const QString message = "O Serial \"SN1\" não está com o Fabricante preenchido!";
    // Log lines reach the view through the event loop, hence the wait.
    ASSERT_TRUE(SpinUntil([&] { return log->toPlainText().contains(message); }));
    // Error lines are drawn in this red; the later tests check the same colour.
    EXPECT_EQ(ColourOf(*log, message), QColor(204, 0, 0));
    SaveScreenshot(*window, "main_window_log");
}

TEST_F(MainWindowTest, TheWindowDoesNotCloseWhileTheAgentsRun) {
    openWindow();
    QTest::mouseClick(ButtonOf(*window, window->acnServicoIniciar), Qt::LeftButton);
    ASSERT_TRUE(controller->Iniciado());
    // A single start call, carrying both serials in list order.
    EXPECT_EQ(agents.calls, QStringList({"start:SN1,SN2"}));
    EXPECT_FALSE(window->acnMaquinaCrudDelete->isEnabled());

    QString shown;
    // The answer is registered before close, since the refusal opens its message box inside close.
    const auto answered = AnswerNextMessage(QMessageBox::Ok, &shown);
    window->close();
    EXPECT_TRUE(*answered);
    EXPECT_EQ(shown, "É necessário \"Parar\" o serviço antes de encerrar a aplicação!");
    // The refused close leaves the window shown.
    EXPECT_TRUE(window->isVisible());

    QTest::mouseClick(ButtonOf(*window, window->acnServicoParar), Qt::LeftButton);
    EXPECT_FALSE(controller->Iniciado());
    // With the agents stopped, close is accepted.
    EXPECT_TRUE(window->close());
}

TEST_F(MainWindowTest, ChoosingCloudOverALocalServerAsksAndCancelKeepsLocal) {
    openWindow();
    auto* choice = window->findChild<QComboBox*>("cbbServidor");
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->currentText(), "Local");
    EXPECT_FALSE(window->findChild<QGroupBox*>("grpStateConfig")->isHidden());
    // The settings file bytes are kept to show that Cancel writes nothing.
    QFile file(app_paths::SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    QString shown;
    const auto answered = AnswerNextMessage(QMessageBox::Cancel, &shown);
    choice->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt sends only on user interaction, so the
    // test emits it to run the window's handler.
    emit choice->activated(0);
    EXPECT_TRUE(*answered);
    EXPECT_EQ(shown, "Are your sure to reset standard configurations?");
    // Cancel puts the choice back to Local.
    EXPECT_EQ(choice->currentText(), "Local");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    file.close();

    // A description the installation could not use is refused before the question.
    window->findChild<QLineEdit*>("edtDescricao")->setText("Plant#1");
    // Only one message box is answered: the refusal comes first and no question is asked.
    const auto refused = AnswerNextMessage(QMessageBox::Ok, &shown);
    choice->setCurrentIndex(0);
    emit choice->activated(0);
    EXPECT_TRUE(*refused);
    EXPECT_TRUE(shown.startsWith("\"Agent Description\" cannot hold")) << shown.toStdString();
    EXPECT_EQ(choice->currentText(), "Local");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(MainWindowTest, DeleteAsksWithTheMachinesNameAndSavesTheList) {
    openWindow();
    table().setCurrentRow(1);  // Mill
    QString shown;
    // No keeps the machine; the question names it by its description.
    auto answered = AnswerNextMessage(QMessageBox::No, &shown);
    window->acnMaquinaCrudDelete->trigger();
    EXPECT_TRUE(*answered);
    EXPECT_EQ(shown, "Tem certeza que deseja remover esta máquina?\r\nMáquina: Mill");
    EXPECT_EQ(table().count(), 2);

    // Yes removes the machine and saves the list without it.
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
    // Opened with false, the window has only two tabs and no log views.
    openWindow(false);
    auto* tabs = window->findChild<QTabWidget*>();
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), "Configurations");

    // A line with a serial goes to that machine's own file; the wait lets the writer finish before
    // the files are read.
    controller->RegisterLog2("SN1", "da máquina", true);
    controller->WaitUntilLogWritten();
    const QString installation = LogText("");
    // The installation's file already holds the connection lines logged while the window opened.
    EXPECT_TRUE(HasLine(installation, "MQTT Conectando...")) << installation.toStdString();
    EXPECT_TRUE(HasLine(installation, "Conectado")) << installation.toStdString();
    EXPECT_TRUE(HasLine(LogText("SN1"), "da máquina"));
    // Queued lines are delivered here, and still no log view is created.
    QApplication::processEvents();
    EXPECT_TRUE(window->findChildren<QTextEdit*>().isEmpty());
}

// A flood into two views: each keeps its last lines only, in order.
TEST_F(MainWindowTest, EveryLogViewKeepsOnlyItsLastLinesUnderAFlood) {
    openWindow();
    // 500 lines beyond the limit, so the first 500 of each source must be dropped.
    constexpr int Lines = log_view::MaxLines + 500;
    for (int number = 0; number < Lines; ++number) {
        controller->RegisterLog2("", "main " + QString::number(number), false);
        // Every other machine line is an error line, so both colours go through the trimming.
        controller->RegisterLog2("SN1", "machine " + QString::number(number), number % 2 == 0);
    }
    // The last machine line, as the view's plain text ends with it.
    const QString last = " machine " + QString::number(Lines - 1) + "\n";
    ASSERT_TRUE(SpinUntil([&] {
        auto* view = window->findChild<QTextEdit*>("re_SN1");
        return view && view->toPlainText().endsWith(last);
    }));
    for (const char* name : {"reLogMain", "re_SN1"}) {
        auto* view = window->findChild<QTextEdit*>(name);
        ASSERT_NE(view, nullptr) << name;
        const QStringList lines = ShownLines(*view);
        ASSERT_EQ(lines.size(), log_view::MaxLines) << name;
        const QString kind = QString::fromLatin1(name) == "reLogMain" ? "main " : "machine ";
        // With Lines = MaxLines + 500, the first kept line is number Lines − MaxLines = 500 and
        // the last is number Lines − 1.
        EXPECT_TRUE(lines.first().endsWith(" " + kind + QString::number(Lines - log_view::MaxLines)))
            << lines.first().toStdString();
        EXPECT_TRUE(lines.last().endsWith(" " + kind + QString::number(Lines - 1))) << lines.last().toStdString();
    }
}

// Lines of several threads and of the window's own thread reach their views in the order each
// source wrote them, each in its colour, however they were batched.
TEST_F(MainWindowTest, BatchesKeepEachSourcesOrderAndEachLinesColour) {
    openWindow();
    constexpr int Threads = 3;
    constexpr int LinesPerThread = 400;
    std::vector<std::thread> loggers;
    for (int thread = 0; thread < Threads; ++thread)
        loggers.emplace_back([&, thread] {
            for (int number = 0; number < LinesPerThread; ++number)
                controller->RegisterLog2(thread == 0 ? QString() : "SN" + QString::number(thread),
                                         QStringLiteral("t%1 n%2").arg(thread).arg(number), number % 3 == 0);
        });
    for (int number = 0; number < LinesPerThread; ++number) {
        // The window's thread writes into the main view too, with errors on odd numbers, and
        // handles events every 50 lines so its batches mix with the threads' batches.
        controller->RegisterLog2("", QStringLiteral("w n%1").arg(number), number % 2 == 1);
        if (number % 50 == 0) QApplication::processEvents();
    }
    for (std::thread& logger : loggers) logger.join();
    // Each source's last line is there: the checks below tell whether all came, in order.
    const auto allShown = [&] {
        // Each source's last line is "n399", followed by the line break.
        const QString last = " n" + QString::number(LinesPerThread - 1) + "\n";
        for (const auto& [name, source] : {std::pair{"reLogMain", "t0"}, std::pair{"re_SN1", "t1"},
                                           std::pair{"re_SN2", "t2"}, std::pair{"reLogMain", "w"}}) {
            auto* view = window->findChild<QTextEdit*>(name);
            if (!view || !view->toPlainText().contains(" " + QString::fromLatin1(source) + last)) return false;
        }
        return true;
    };
    ASSERT_TRUE(SpinUntil(allShown));

    struct Source {
        const char* view;
        QString prefix;
        int dangerEvery;  // an error line every n-th line, from the first
        // The remainder that marks an error line: with 2 and 1, the odd numbers are error lines.
        int dangerFirst;
    };
    const Source sources[] = {
        {"reLogMain", "t0 n", 3, 0}, {"re_SN1", "t1 n", 3, 0}, {"re_SN2", "t2 n", 3, 0}, {"reLogMain", "w n", 2, 1}};
    for (const Source& source : sources) {
        auto* view = window->findChild<QTextEdit*>(source.view);
        ASSERT_NE(view, nullptr) << source.view;
        int next = 0;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            const QString message = block.text().mid(15);  // after "dd/mm HH:nn:ss "
            // Lines of the other source sharing the view are skipped, so each source's order is
            // checked on its own.
            if (!message.startsWith(source.prefix)) continue;
            // The numbers must run 0, 1, 2 and so on, with no gap or swap; the first break stops
            // the test.
            ASSERT_EQ(message.mid(source.prefix.size()).toInt(), next) << block.text().toStdString();
            // Example: for "w n", n5 gives 5 % 2 = 1, an error line drawn red, while n4 is drawn
            // black.
            const bool danger = next % source.dangerEvery == source.dangerFirst;
            EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(),
                      danger ? QColor(204, 0, 0) : QColor(Qt::black))
                << block.text().toStdString();
            ++next;
        }
        // Every line of the source was found, so none was lost.
        EXPECT_EQ(next, LinesPerThread) << source.view << " " << source.prefix.toStdString();
    }
}

// The list of the log tab: "Principal" first, then each machine in the order its first line
// came; a click shows that view under its caption.
TEST_F(MainWindowTest, EachMachineHasItsOwnLogViewChosenFromTheList) {
    openWindow();
    controller->RegisterLog2("SN2", "do torno", false);
    controller->RegisterLog2("SN1", "da fresa", true);
    controller->RegisterLog2("", "da instalação", false);
    // Delivers the queued lines, so the list has its entries before it is read.
    QCoreApplication::sendPostedEvents();

    auto* list = window->findChild<QListWidget*>("lstMaquinasLog");
    auto* caption = window->findChild<QLabel*>("lblLogCaption");
    auto* views = window->findChild<QStackedWidget*>("logViews");
    ASSERT_TRUE(list && caption && views);
    QStringList entries;
    for (int row = 0; row < list->count(); ++row) entries << list->item(row)->text();
    EXPECT_EQ(entries, QStringList({"Principal", "SN2", "SN1"}));
    // Shows the log tab, so the list has a place on screen for the mouse clicks.
    window->findChild<QTabWidget*>()->setCurrentIndex(1);

    const auto click = [&](int row) {
        // Clicks the centre of the item inside the viewport, as a user selects it, rather than
        // setting the row directly.
        const QRect item = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    };
    click(2);
    EXPECT_EQ(caption->text(), "Log máquina: SN1");
    EXPECT_EQ(views->currentWidget()->objectName(), "re_SN1");
    // SN1's view holds its one line.
    EXPECT_EQ(ShownLines(*qobject_cast<QTextEdit*>(views->currentWidget())).size(), 1);
    EXPECT_EQ(ColourOf(*qobject_cast<QTextEdit*>(views->currentWidget()), "da fresa"), QColor(204, 0, 0));
    SaveScreenshot(*window, "main_window_machine_log");
    click(0);
    EXPECT_EQ(caption->text(), "Log principal");
    EXPECT_EQ(views->currentWidget()->objectName(), "reLogMain");
    click(1);
    EXPECT_EQ(caption->text(), "Log máquina: SN2");
    EXPECT_TRUE(qobject_cast<QTextEdit*>(views->currentWidget())->toPlainText().contains("do torno"));
}

namespace {

// The indicators show their state as the Window colour of a named frame's palette.
QColor ShapeColour(QWidget& window, const char* name) {
    return window.findChild<QFrame*>(name)->palette().color(QPalette::Window);
}

// An empty array comes back when the file cannot be opened.
QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Each state of the installation, as the window shows it and what it lets the user do.
TEST_F(MainWindowTest, ActionsAndIndicatorsFollowTheConnectionAndTheAgents) {
    // reach drives the installation into the state; the booleans give the indicator colours and
    // the enabled flag expected for each action and for the server choice.
    struct State {
        const char* name;
        std::function<void()> reach;
        const char* cloudPanel;
        const char* servicePanel;
        bool cloudGreen, agentsGreen;
        bool iniciar, parar, novo, editar, remover, servidor;
    };
    // The states are reached in this order, each starting from the one before: construction,
    // online, started, broker gone, stopped.
    const State states[] = {
        {"at construction", [] {}, "Offline", "Service: Off", false, false, false, false, false, false, true, true},
        {"online", [&] { ASSERT_TRUE(SpinUntil([&] { return controller->Conectado(); })); }, "Cloud: Online",
         "Service: Off", true, false, true, false, true, true, true, true},
        {"started", [&] { window->acnServicoIniciar->trigger(); }, "Cloud: Online", "Service: On", true, true, false,
         true, false, false, false, false},
        {"started, broker gone",
         [&] {
             // With the broker stopped while started, the agents stay up, so the service stays
             // green while the cloud turns red.
             broker.stop();
             ASSERT_TRUE(SpinUntil([&] { return !controller->Conectado(); }));
         },
         "Cloud: Offline", "Service: On", false, true, false, true, false, false, false, false},
        {"stopped offline", [&] { window->acnServicoParar->trigger(); }, "Cloud: Offline", "Service: Off", false, false,
         false, false, false, false, true, true},
    };
    // Opened with false as the second argument; the first state expects the panel still "Offline",
    // and the "online" state waits past it.
    openWindow(true, false);
    for (const State& state : states) {
        state.reach();
        // Pending signals are delivered and the actions recomputed before the checks.
        QApplication::processEvents();
        window->updateActions();
        EXPECT_EQ(window->findChild<QLabel*>("pnlCloud")->text(), state.cloudPanel) << state.name;
        EXPECT_EQ(window->findChild<QLabel*>("pnlServico")->text(), state.servicePanel) << state.name;
        EXPECT_EQ(ShapeColour(*window, "shpCloud"), state.cloudGreen ? QColor(Qt::green) : QColor(Qt::red))
            << state.name;
        EXPECT_EQ(ShapeColour(*window, "shpServico"), state.agentsGreen ? QColor(Qt::green) : QColor(Qt::red))
            << state.name;
        EXPECT_EQ(window->acnServicoIniciar->isEnabled(), state.iniciar) << state.name;
        EXPECT_EQ(window->acnServicoParar->isEnabled(), state.parar) << state.name;
        EXPECT_EQ(window->acnMaquinaCrudNovo->isEnabled(), state.novo) << state.name;
        EXPECT_EQ(window->acnMaquinaCrudEditar->isEnabled(), state.editar) << state.name;
        EXPECT_EQ(window->acnMaquinaCrudDelete->isEnabled(), state.remover) << state.name;
        EXPECT_EQ(window->findChild<QComboBox*>("cbbServidor")->isEnabled(), state.servidor) << state.name;
    }
}

TEST_F(MainWindowTest, SaveConfigIsEnabledByTypingThenDisabledAndReconnectsWithTheNewSettings) {
    openWindow();
    // In each box, typing enables Save; the backspace restores the text but Save stays enabled
    // until it is triggered.
    for (const char* name : {"edtServidor", "edtUsuario", "edtSenha", "edtDescricao"}) {
        auto* box = window->findChild<QLineEdit*>(name);
        EXPECT_FALSE(window->actSalvarConfig->isEnabled()) << name;
        QTest::keyClicks(box, "x");
        EXPECT_TRUE(window->actSalvarConfig->isEnabled()) << name;
        QTest::keyClick(box, Qt::Key_Backspace);
        window->actSalvarConfig->trigger();
        EXPECT_FALSE(window->actSalvarConfig->isEnabled()) << name;
    }
    MqttObserver presence(broker, "iot/agents/#");
    ASSERT_TRUE(presence.waitUntilSubscribed());
    // Appending "B" to the description "INST1" gives "INST1B"; saving reconnects, and ONLINE is
    // announced on that description's topic.
    QTest::keyClicks(window->findChild<QLineEdit*>("edtDescricao"), "B");
    window->actSalvarConfig->trigger();
    ASSERT_TRUE(presence.waitForMessageOn("iot/agents/INST1B"));
    EXPECT_EQ(presence.messagesOn("iot/agents/INST1B").last().payload, "ONLINE");
    EXPECT_EQ(TSettings().Description(), "INST1B");
}

TEST_F(MainWindowTest, SettingsTheInstallationCouldNotUseAreRefusedAndTheFileStaysAsItWas) {
    struct Case {
        const char* box;
        const char* typed;
        const char* refusal;
    };
    // The description becomes a topic level in "iot/agents/<description>", so the MQTT wildcards
    // "+" and "#" are refused, as is an empty one; the port must be a number from 1 to 65535.
    const Case cases[] = {
        {"edtDescricao", "", "\"Agent Description\" cannot be empty"},
        {"edtDescricao", "Plant+1", "\"Agent Description\" cannot hold \"+\" or \"#\""},
        {"edtDescricao", "Plant#1", "\"Agent Description\" cannot hold \"+\" or \"#\""},
        {"edtServidor", "", "\"Server\" cannot be empty"},
        {"edtPorta", "0", "\"Port\" must be a number between 1 and 65535."},
        {"edtPorta", "65536", "\"Port\" must be a number between 1 and 65535."},
        {"edtPorta", "18a3", "\"Port\" must be a number between 1 and 65535."},
    };
    openWindow();
    const QByteArray before = FileBytes(app_paths::SettingsFile());
    for (const Case& c : cases) {
        auto* box = window->findChild<QLineEdit*>(c.box);
        // The box's text is put back after each case, so the cases do not add up.
        const QString kept = box->text();
        box->setText(QString::fromUtf8(c.typed));
        // Typing "u" in the user box makes sure Save is enabled; the backspace at the end of the
        // case removes it.
        QTest::keyClicks(window->findChild<QLineEdit*>("edtUsuario"), "u");
        QString shown;
        const auto answered = AnswerNextMessage(QMessageBox::Ok, &shown);
        window->actSalvarConfig->trigger();
        EXPECT_TRUE(*answered) << c.box << " " << c.typed;
        EXPECT_TRUE(shown.startsWith(c.refusal)) << shown.toStdString();
        // A refused save leaves the file untouched and Save still enabled, so nothing typed is
        // lost.
        EXPECT_EQ(FileBytes(app_paths::SettingsFile()), before) << c.box << " " << c.typed;
        EXPECT_TRUE(window->actSalvarConfig->isEnabled()) << c.box << " " << c.typed;
        box->setText(kept);
        QTest::keyClick(window->findChild<QLineEdit*>("edtUsuario"), Qt::Key_Backspace);
    }
}

TEST_F(MainWindowTest, CloudAfterYesEmptiesTheServerAndSavesLocalOnlyShowsTheGroup) {
    openWindow();
    auto* choice = window->findChild<QComboBox*>("cbbServidor");
    auto* group = window->findChild<QGroupBox*>("grpStateConfig");
    const auto answered = AnswerNextMessage(QMessageBox::Yes);
    // Index 0 is the cloud choice: after Yes the server box is emptied and the group is hidden.
    choice->setCurrentIndex(0);
    emit choice->activated(0);
    EXPECT_TRUE(*answered);
    EXPECT_EQ(window->findChild<QLineEdit*>("edtServidor")->text(), "");
    EXPECT_TRUE(group->isHidden());
    const QByteArray cloud = FileBytes(app_paths::SettingsFile());
    // The cloud choice is stored as "Padrao=1", with no host key.
    EXPECT_TRUE(cloud.contains("Padrao=1")) << cloud.toStdString();
    EXPECT_FALSE(cloud.contains("Host=")) << cloud.toStdString();

    choice->setCurrentIndex(1);
    emit choice->activated(1);
    EXPECT_FALSE(group->isHidden());
    EXPECT_EQ(FileBytes(app_paths::SettingsFile()), cloud);  // nothing is saved before "Save config"
}

// Each click is stored at once, which a new settings object reads back.
TEST_F(MainWindowTest, AutoStartIsStoredWhenClicked) {
    openWindow();
    auto* autoStart = window->findChild<QCheckBox*>("chkAutoStart");
    ASSERT_FALSE(autoStart->isChecked());
    autoStart->click();
    EXPECT_TRUE(TSettings().AutoStart());
    autoStart->click();
    EXPECT_FALSE(TSettings().AutoStart());
}

TEST(MainWindowCaption, TheClientBrandsExecutableShowsItsOwnName) {
    app_paths::OverrideTitle("QuorinView");
    // An overridden title is shown with only its first letter upper-case, followed by the version;
    // an empty override gives back the default title.
    EXPECT_EQ(TFormPrincipal::Caption("1.2.3.4"), "Quorinview 1.2.3.4");
    app_paths::OverrideTitle({});
    EXPECT_EQ(TFormPrincipal::Caption("1.2.3.4"), "Meltrix 1.2.3.4");
}

// The row actions act on the row the grid shows selected, and on nothing when the filter hides it.
TEST_F(MainWindowTest, RowActionsActOnTheSelectedMachineAndNeverOnAHiddenOne) {
    openWindow();
    auto* grid = window->findChild<QTableView*>("grid");
    ASSERT_EQ(grid->selectionModel()->selectedRows().size(), 1);  // selected from the start
    EXPECT_EQ(grid->selectionModel()->selectedRows().first().row(), table().currentRow());

    grid->setCurrentIndex(grid->model()->index(1, TMachineTable::NOME));  // Mill: SN2 at 10.0.0.6:7000
    // Copy puts the selected machine's serial on the clipboard.
    window->acnMaquinaQRCodeCopiar->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "SN2");

    QString encoded;
    auto answered = AnswerNextModal([&](QWidget& modal) {
        // The QR window opens modally and reports the text it encodes.
        encoded = dynamic_cast<TFormQRCode&>(modal).QRCode();
        modal.close();
    });
    window->acnMaquinaQRCodeShow->trigger();
    ASSERT_TRUE(*answered);
    EXPECT_EQ(encoded, "SN2");

    QString target;
    answered = AnswerNextModal([&](QWidget& modal) {
        auto& test = dynamic_cast<TFormTesteConexao&>(modal);
        // The connection test is built with the selected row's address and port.
        target = test.Endereco() + ":" + QString::number(test.Porta());
        test.close();
    });
    window->acnMaquinaTesteConectar->trigger();
    ASSERT_TRUE(*answered);
    EXPECT_EQ(target, "10.0.0.6:7000");

    // The telnet viewer is not modal; it is found among the window's children.
    window->acnMaquinaTesteTelnet->trigger();
    const QList<TFormLogTelnet*> viewers = window->findChildren<TFormLogTelnet*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(viewers.first()->findChild<QLineEdit*>("edtEndereco")->text(), "10.0.0.6");
    viewers.first()->close();

    QTest::keyClicks(window->findChild<QLineEdit*>("edtPesquisa"), "no such machine");
    // The filter now hides every row, so the actions are recomputed and every row action must be
    // disabled.
    window->updateActions();
    for (QAction* action :
         {window->acnMaquinaCrudEditar, window->acnMaquinaCrudDelete, window->acnMaquinaQRCodeCopiar,
          window->acnMaquinaQRCodeShow, window->acnMaquinaTesteConectar, window->acnMaquinaTesteTelnet})
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    window->findChild<QLineEdit*>("edtPesquisa")->clear();
    window->updateActions();
    EXPECT_TRUE(window->acnMaquinaCrudEditar->isEnabled());
    // Clearing the filter brings the selection back.
    EXPECT_EQ(grid->selectionModel()->selectedRows().size(), 1);
}

// Once the close is accepted nothing keeps the program running: the viewers close with the window.
TEST_F(MainWindowTest, ExitClosesEveryDebugViewerWithTheWindow) {
    openWindow();
    // Two triggers open two viewers.
    window->acnMaquinaTesteTelnet->trigger();
    window->acnMaquinaTesteTelnet->trigger();
    // A QPointer becomes null when its viewer is deleted, so the waits below see each viewer
    // destroyed.
    QList<QPointer<QWidget>> viewers;
    for (QWidget* viewer : window->findChildren<TFormLogTelnet*>()) viewers << viewer;
    ASSERT_EQ(viewers.size(), 2);
    // Close is accepted because the service was never started.
    EXPECT_TRUE(window->close());
    for (const QPointer<QWidget>& viewer : viewers) EXPECT_TRUE(SpinUntil([&] { return viewer.isNull(); }));
    // What makes the application end: no window is left open.
    for (QWidget* shown : QApplication::topLevelWidgets()) EXPECT_FALSE(shown->isVisible()) << shown;
}
