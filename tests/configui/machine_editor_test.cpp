// The machine editor, opened by the main window's actions, over a real controller and broker.
#include "window_fixture.h"

#include "configui/machine_editor.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace {

// Returns the texts of a combo box in display order, so a test can compare a whole list, including
// its sort order, in one check.
QStringList Items(const QComboBox& box) {
    QStringList items;
    for (int index = 0; index < box.count(); ++index) items << box.itemText(index);
    return items;
}

// Clicks the standard button through the dialog's button box, the same path a user takes; the
// dialog must hold a button box with that button.
void Press(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    dialog.findChild<QDialogButtonBox*>()->button(which)->click();
}

class MachineEditorTest : public WindowFixture {
protected:
    // Fills the three cloud catalogues as {identifier, parent identifier, name}: each line names
    // its manufacturer's identifier and each model its line's. For example, manufacturer "1" owns
    // lines "10" and "11", and line "10" owns models "100" and "101". Manufacturers are given out
    // of order, so the editor's own sorting shows in the lists.
    void fillCatalogue() {
        controller->mtbFabricante().replaceAll({{"2", {}, "Romi"}, {"1", {}, "Brelk"}});
        controller->mtbLinha().replaceAll({{"10", "1", "Lathes"}, {"11", "1", "Mills"}, {"20", "2", "Centres"}});
        controller->mtbModelo().replaceAll({{"100", "10", "T300"}, {"101", "10", "T500"}, {"110", "11", "M1"}});
    }
};

}  // namespace

TEST_F(MachineEditorTest, ANewMachineTakesTheDefaultsAndReceivesItsSerialFromTheCloud) {
    openWindow();
    MqttObserver cloud(broker, "/IoT/GETSERIAL");
    ASSERT_TRUE(cloud.waitUntilSubscribed());
    // The handler runs when the next modal dialog opens; the returned value, dereferenced after
    // the action returns, tells whether it ran.
    const auto answered = AnswerNextModal([](QWidget& modal) {
        auto& editor = dynamic_cast<TFormMaquina&>(modal);
        EXPECT_EQ(editor.windowTitle(), "New machine");
        EXPECT_EQ(editor.findChild<QLineEdit*>("edtEndereco")->text(), "127.0.0.1");
        EXPECT_EQ(editor.findChild<QSpinBox*>("spnPorta")->value(), 7878);
        EXPECT_TRUE(editor.findChild<QLineEdit*>("edtSerial")->isReadOnly());
        // isVisibleTo checks the button against its dialog rather than the screen, so the check
        // holds although the tests run offscreen.
        EXPECT_FALSE(editor.findChild<QWidget*>("btnTrocarSerial")->isVisibleTo(&editor));
        EXPECT_EQ(editor.findChild<QComboBox*>("cbbFabricante")->count(), 0);  // no catalogue yet
        EXPECT_EQ(editor.focusWidget(), editor.findChild<QLineEdit*>("edtEndereco"));
        SaveScreenshot(editor, "machine_editor_new");
        QTest::keyClicks(editor.findChild<QLineEdit*>("edtDescricao"), "Drill");
        Press(editor, QDialogButtonBox::Ok);
    });
    // The action opens the editor modally and returns only after the handler above has closed it
    // with OK.
    window->acnMaquinaCrudNovo->trigger();
    ASSERT_TRUE(*answered);

    // After OK the new machine is expected to be the table's current row.
    const int position = table().currentRow();
    ASSERT_GE(position, 0);
    const TMachineRow added = table().at(position);
    EXPECT_EQ(added.Nome, "Drill");
    EXPECT_EQ(added.Endereco, "127.0.0.1");
    EXPECT_EQ(added.Porta, 7878);
    EXPECT_EQ(added.Protocolo, "MTConnect");
    // The serial is still empty here: it is filled in only when the cloud answers the request
    // checked below.
    EXPECT_EQ(added.Serial, "");
    EXPECT_EQ(added.IDFabricante, "");

    // The cloud answers the serial request; the machine list is saved with it.
    ASSERT_TRUE(cloud.waitForMessageOn("/IoT/GETSERIAL"));
    // The request's payload is the key that the answer's topic must end with; the reply "ab12" is
    // stored upper-cased as "AB12".
    const QString key = cloud.messagesOn("/IoT/GETSERIAL").first().payload;
    observer->publish("/IoT/SERIALGERADO/" + key, "ab12");
    ASSERT_TRUE(SpinUntil([&] { return table().indexOfSerial("AB12") >= 0; }));
    // Each record in the list file begins serial:address:port:protocol:description, so the new
    // machine is looked for in that form.
    QFile list(app_paths::ListFile());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.readAll().contains("AB12:127.0.0.1:7878:MTConnect:Drill"));
}

TEST_F(MachineEditorTest, TheListsFollowTheChosenManufacturerAndLineAndTheirNamesAreStored) {
    openWindow();
    fillCatalogue();
    // Editing acts on the current row, so SN1 is selected before the action is triggered.
    table().setCurrentRow(table().indexOfSerial("SN1"));
    const auto answered = AnswerNextModal([](QWidget& modal) {
        auto& editor = dynamic_cast<TFormMaquina&>(modal);
        EXPECT_EQ(editor.windowTitle(), "Editing machine");
        EXPECT_TRUE(editor.findChild<QWidget*>("btnTrocarSerial")->isVisibleTo(&editor));
        auto* manufacturer = editor.findChild<QComboBox*>("cbbFabricante");
        auto* line = editor.findChild<QComboBox*>("cbbLinha");
        auto* model = editor.findChild<QComboBox*>("cbbModelo");
        EXPECT_EQ(Items(*manufacturer), QStringList({"Brelk", "Romi"}));  // by name
        manufacturer->setCurrentIndex(manufacturer->findText("Romi"));
        // Choosing a manufacturer refills the line list with that manufacturer's lines only:
        // identifier "2" owns just "Centres".
        EXPECT_EQ(Items(*line), QStringList({"Centres"}));
        manufacturer->setCurrentIndex(manufacturer->findText("Brelk"));
        EXPECT_EQ(Items(*line), QStringList({"Lathes", "Mills"}));
        line->setCurrentIndex(line->findText("Lathes"));
        // The model list follows the chosen line: line "10" owns the first two models, and model
        // "110" of line "11" is left out.
        EXPECT_EQ(Items(*model), QStringList({"T300", "T500"}));
        model->setCurrentIndex(model->findText("T500"));
        SaveScreenshot(editor, "machine_editor_edit");
        Press(editor, QDialogButtonBox::Ok);
    });
    window->acnMaquinaCrudEditar->trigger();
    ASSERT_TRUE(*answered);
    const TMachineRow edited = table().at(table().indexOfSerial("SN1"));
    // The stored identifiers are the ones behind the chosen names: "Brelk" → "1", "Lathes" → "10",
    // "T500" → "101".
    EXPECT_EQ(QStringList({edited.IDFabricante, edited.IDLinha, edited.IDModelo}), QStringList({"1", "10", "101"}));
    EXPECT_EQ(QStringList({edited.Fabricante, edited.Linha, edited.Modelo}), QStringList({"Brelk", "Lathes", "T500"}));
    QFile list(app_paths::ListFile());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    // The identifiers follow the description in the list file, in the order manufacturer, line,
    // model.
    EXPECT_TRUE(list.readAll().contains("SN1:10.0.0.5:7878:MTConnect:Lathe:1:10:101"));
}

TEST_F(MachineEditorTest, CancelLeavesTheTableAsItWas) {
    openWindow();
    const TMachineRow before = table().at(0);
    // The fixture's table holds two machines; each action's dialog is cancelled after typing, and
    // the count and first row must stay as they were.
    for (QAction* action : {window->acnMaquinaCrudNovo, window->acnMaquinaCrudEditar}) {
        table().setCurrentRow(0);
        const auto answered = AnswerNextModal([](QWidget& modal) {
            QTest::keyClicks(modal.findChild<QLineEdit*>("edtDescricao"), "changed");
            Press(dynamic_cast<QDialog&>(modal), QDialogButtonBox::Cancel);
        });
        action->trigger();
        ASSERT_TRUE(*answered) << action->objectName().toStdString();
        EXPECT_EQ(table().count(), 2);
        EXPECT_EQ(table().at(0), before);
    }
}

// Nothing typed is lost: the dialog stays open with its values until they can be stored.
TEST_F(MachineEditorTest, ValuesTheMachineListCannotHoldAreRefusedBeforeTheDialogCloses) {
    // Each case has a name for failure messages, an edit that makes a value unstorable, and the
    // start of the refusal text expected.
    struct Case {
        const char* name;
        std::function<void(TFormMaquina&)> edit;
        const char* refusal;
    };
    const Case cases[] = {
        {"typed description",
         [](TFormMaquina& editor) { QTest::keyClicks(editor.findChild<QLineEdit*>("edtDescricao"), "A:B"); },
         "\"Machine description\" cannot hold"},
        {"identifier the cloud sent",
         [](TFormMaquina& editor) {
             // The manufacturer shown as "Colon" has the identifier "9:1", set below; the colon is
             // the list file's field separator, so the identifier is refused although the user
             // typed nothing.
             auto* manufacturer = editor.findChild<QComboBox*>("cbbFabricante");
             manufacturer->setCurrentIndex(manufacturer->findText("Colon"));
         },
         "\"Manufacturer\" (the identifier the cloud sent) cannot hold"},
    };
    openWindow();
    // The catalogue is replaced before the loop, so both cases see the same manufacturer list.
    controller->mtbFabricante().replaceAll({{"9:1", {}, "Colon"}});
    for (const Case& c : cases) {
        table().setCurrentRow(table().indexOfSerial("SN1"));
        QString refusal;
        bool stillOpen = false;
        const auto answered = AnswerNextModal([&](QWidget& modal) {
            auto& editor = dynamic_cast<TFormMaquina&>(modal);
            // The changed address is the value that stillOpen later checks, to show that the
            // refusal kept what was typed.
            editor.findChild<QLineEdit*>("edtEndereco")->setText("10.0.0.59");
            c.edit(editor);
            // The message box answer is registered before OK, since the refusal opens modally
            // inside the click; its text is put into refusal.
            AnswerNextMessage(QMessageBox::Ok, &refusal);
            Press(editor, QDialogButtonBox::Ok);
            // Read between the two presses: the refused OK must leave the dialog shown with the
            // typed address.
            stillOpen = editor.isVisible() && editor.findChild<QLineEdit*>("edtEndereco")->text() == "10.0.0.59";
            // Cancel closes the dialog, so the next case opens a new editor over the same stored
            // row.
            Press(editor, QDialogButtonBox::Cancel);
        });
        window->acnMaquinaCrudEditar->trigger();
        ASSERT_TRUE(*answered) << c.name;
        EXPECT_TRUE(stillOpen) << c.name;
        EXPECT_TRUE(refusal.contains(c.refusal)) << c.name << ": " << refusal.toStdString();
        // After the cancel, the row keeps the fixture's description and manufacturer identifier.
        const TMachineRow stored = table().at(table().indexOfSerial("SN1"));
        EXPECT_EQ(stored.Nome, "Lathe") << c.name;
        EXPECT_EQ(stored.IDFabricante, "F1") << c.name;
    }
}

// OK on a machine the user did not change stores it as it was, whatever the cloud's lists
// hold, and announces the stored identifiers.
TEST_F(MachineEditorTest, OkWithoutChangingAnythingKeepsTheStoredManufacturerLineAndModel) {
    // Each case gives catalogues that may or may not hold the machine's stored identifiers F1, L1
    // and M1.
    struct Case {
        const char* name;
        QList<TCatalogueEntry> manufacturers, lines, models;
    };
    // The three cases: no lists at all, lists with other identifiers, and lists whose identifiers
    // differ from the stored ones only in letter case.
    const Case cases[] = {
        {"no lists yet", {}, {}, {}},
        {"lists without the machine's entries", {{"F7", {}, "Romi"}}, {{"L7", "F7", "Centres"}}, {{"M7", "L7", "GL"}}},
        {"identifiers in another case", {{"f1", {}, "Romi"}}, {{"l1", "f1", "Centres"}}, {{"m1", "l1", "GL"}}},
    };
    openWindow();
    // Subscribes to every topic under SN1, so the manufacturer, line and model announcements of
    // each OK are seen.
    MqttObserver announced(broker, "/IoT/SN1/#");
    ASSERT_TRUE(announced.waitUntilSubscribed());
    for (const Case& c : cases) {
        controller->mtbFabricante().replaceAll(c.manufacturers);
        controller->mtbLinha().replaceAll(c.lines);
        controller->mtbModelo().replaceAll(c.models);
        table().setCurrentRow(table().indexOfSerial("SN1"));
        // Counting before each case lets the wait below tell this case's model announcement from
        // those of earlier cases; the last payload of each topic is then checked.
        const qsizetype announcedBefore = announced.messagesOn("/IoT/SN1/MODELO").size();
        const auto answered = AnswerNextModal([](QWidget& modal) {
            SaveScreenshot(modal, "machine_editor_stored_entries");
            Press(dynamic_cast<QDialog&>(modal), QDialogButtonBox::Ok);
        });
        window->acnMaquinaCrudEditar->trigger();
        ASSERT_TRUE(*answered) << c.name;

        QFile list(app_paths::ListFile());
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        // In every case the record is written back with F1, L1 and M1; the lower-case "f1" of the
        // third case does not replace "F1".
        EXPECT_TRUE(list.readAll().contains("SN1:10.0.0.5:7878:MTConnect:Lathe:F1:L1:M1:False|")) << c.name;
        ASSERT_TRUE(SpinUntil([&] { return announced.messagesOn("/IoT/SN1/MODELO").size() > announcedBefore; }))
            << c.name;
        for (const auto& [topic, id] : {std::pair{"/IoT/SN1/FABRICANTE", "F1"}, std::pair{"/IoT/SN1/LINHA", "L1"},
                                        std::pair{"/IoT/SN1/MODELO", "M1"}}) {
            ASSERT_FALSE(announced.messagesOn(topic).isEmpty()) << c.name << " " << topic;
            EXPECT_EQ(announced.messagesOn(topic).last().payload, id) << c.name << " " << topic;
        }
    }
}

// A damaged record's protocol or port is shown as such and must be chosen; nothing is invented.
TEST_F(MachineEditorTest, AStoredProtocolOrPortTheAgentsCannotUseMustBeChosenAgain) {
    // Each case gives a damaged list record, the start of the label text about it, the refusal to
    // the first OK, the choice that repairs it, and the record expected afterwards.
    struct Case {
        const char* record;
        const char* shown;
        const char* refusal;
        std::function<void(TFormMaquina&)> choose;
        const char* stored;
    };
    // One record holds the protocol in lower case, the other port 0; neither is replaced by a
    // default.
    const Case cases[] = {
        {"SN1:10.0.0.5:7878:mtconnect:Lathe:F1:L1:M1:False|\r\n", "The stored protocol \"mtconnect\"",
         "Choose a protocol.",
         [](TFormMaquina& editor) {
             // Protocols are offered as radio buttons, so the chosen one is found by its text and
             // clicked.
             for (QRadioButton* choice : editor.findChildren<QRadioButton*>())
                 if (choice->text() == "BrelkProtocol") choice->click();
         },
         "SN1:10.0.0.5:7878:BrelkProtocol:Lathe"},
        {"SN1:10.0.0.5:0:MTConnect:Lathe:F1:L1:M1:False|\r\n", "The stored port 0",
         "\"Port\" must be between 1 and 65535.",
         [](TFormMaquina& editor) { editor.findChild<QSpinBox*>("spnPorta")->setValue(7000); },
         "SN1:10.0.0.5:7000:MTConnect:Lathe"},
    };
    // Each case writes its own list and opens a new window; the resets at the end of the loop
    // clear this case's window, controller and machines instance before the next list is written.
    for (const Case& c : cases) {
        writeMachineList(QString::fromLatin1(c.record));
        openWindow();
        QString shown;
        QString refusal;
        const auto answered = AnswerNextModal([&](QWidget& modal) {
            auto& editor = dynamic_cast<TFormMaquina&>(modal);
            // The label is read as the dialog opens, before any choice is made.
            shown = editor.findChild<QLabel*>("lblStoredProblems")->text();
            SaveScreenshot(editor, "machine_editor_stored_problem");
            AnswerNextMessage(QMessageBox::Ok, &refusal);
            // The first OK is refused with the message answered above; the choice is then made and
            // the second OK is accepted.
            Press(editor, QDialogButtonBox::Ok);
            c.choose(editor);
            Press(editor, QDialogButtonBox::Ok);
        });
        window->acnMaquinaCrudEditar->trigger();
        ASSERT_TRUE(*answered) << c.record;
        EXPECT_TRUE(shown.startsWith(c.shown)) << shown.toStdString();
        EXPECT_EQ(refusal, c.refusal);
        QFile list(app_paths::ListFile());
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        EXPECT_TRUE(list.readAll().contains(c.stored)) << c.record;
        // The window is reset before the controller it was built over, and then the machines
        // instance.
        window.reset();
        controller.reset();
        TMachines::resetInstance();
    }
}

// The connection can drop while the editor is open: the new machine waits in the dialog.
TEST_F(MachineEditorTest, ANewMachineConfirmedOfflineIsKeptInTheDialogUntilTheCloudIsBack) {
    openWindow();
    QString warning;
    bool keptOpen = false;
    const auto answered = AnswerNextModal([&](QWidget& modal) {
        auto& editor = dynamic_cast<TFormMaquina&>(modal);
        QTest::keyClicks(editor.findChild<QLineEdit*>("edtDescricao"), "Drill");
        // The connection is dropped after the editor has opened, so the dialog was built while
        // online.
        controller->DesconectarMQTT();
        AnswerNextMessage(QMessageBox::Ok, &warning);
        // This OK only warns: the dialog must stay open and keep the typed description.
        Press(editor, QDialogButtonBox::Ok);
        keptOpen = editor.isVisible() && editor.findChild<QLineEdit*>("edtDescricao")->text() == "Drill";
        // Once the controller reports the connection again, the second OK adds the machine.
        controller->ConectarMQTT();
        ASSERT_TRUE(SpinUntil([&] { return controller->Conectado(); }));
        Press(editor, QDialogButtonBox::Ok);
    });
    window->acnMaquinaCrudNovo->trigger();
    ASSERT_TRUE(*answered);
    EXPECT_EQ(warning, "A new serial needs the connection to the cloud.");
    EXPECT_TRUE(keptOpen);
    // The fixture's two machines plus the new one.
    ASSERT_EQ(table().count(), 3);
    // The new machine waits for its serial in the controller's list of requests: one entry.
    EXPECT_EQ(controller->NewSerialWaitList().size(), 1);
}

TEST_F(MachineEditorTest, TheSerialIsTypedInUpperCaseAndAChangedSerialShowsInTheOpenEditor) {
    openWindow();
    table().setCurrentRow(table().indexOfSerial("SN1"));
    MqttObserver cloud(broker, "/IoT/GETSERIAL");
    ASSERT_TRUE(cloud.waitUntilSubscribed());
    QString typed;
    QString fromTheCloud;
    const auto answered = AnswerNextModal([&](QWidget& modal) {
        auto& editor = dynamic_cast<TFormMaquina&>(modal);
        auto* serial = editor.findChild<QLineEdit*>("edtSerial");
        // The serial request goes out on GETSERIAL; the answer, published on SERIALGERADO followed
        // by the request's payload, reaches the open editor upper-cased: "new9" → "NEW9".
        editor.findChild<QToolButton*>("btnTrocarSerial")->click();
        ASSERT_TRUE(cloud.waitForMessageOn("/IoT/GETSERIAL"));
        observer->publish("/IoT/SERIALGERADO/" + cloud.messagesOn("/IoT/GETSERIAL").first().payload, "new9");
        ASSERT_TRUE(SpinUntil([&] { return serial->text() == "NEW9"; }));
        fromTheCloud = serial->text();
        // After this button the serial is typed by hand; lower-case keys come out upper-case:
        // "ab12c" → "AB12C".
        editor.findChild<QToolButton*>("btnDefinirSerial")->click();
        serial->clear();
        QTest::keyClicks(serial, "ab12c");
        typed = serial->text();
        Press(editor, QDialogButtonBox::Ok);
    });
    window->acnMaquinaCrudEditar->trigger();
    ASSERT_TRUE(*answered);
    EXPECT_EQ(fromTheCloud, "NEW9");
    EXPECT_EQ(typed, "AB12C");
    EXPECT_GE(table().indexOfSerial("AB12C"), 0);
}
