// The machine editor, opened by the main window's actions, over a real controller and broker.
#include "window_fixture.h"

#include "configui/machine_editor.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

namespace {

QStringList Items(const QComboBox& box) {
    QStringList items;
    for (int index = 0; index < box.count(); ++index) items << box.itemText(index);
    return items;
}

void Press(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    dialog.findChild<QDialogButtonBox*>()->button(which)->click();
}

class MachineEditorTest : public WindowFixture {
protected:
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
    const auto answered = AnswerNextModal([](QWidget& modal) {
        auto& editor = dynamic_cast<TFormMaquina&>(modal);
        EXPECT_EQ(editor.windowTitle(), "New machine");
        EXPECT_EQ(editor.findChild<QLineEdit*>("edtEndereco")->text(), "127.0.0.1");
        EXPECT_EQ(editor.findChild<QSpinBox*>("spnPorta")->value(), 7878);
        EXPECT_TRUE(editor.findChild<QLineEdit*>("edtSerial")->isReadOnly());
        EXPECT_FALSE(editor.findChild<QWidget*>("btnTrocarSerial")->isVisibleTo(&editor));
        EXPECT_EQ(editor.findChild<QComboBox*>("cbbFabricante")->count(), 0);  // no catalogue yet
        EXPECT_EQ(editor.focusWidget(), editor.findChild<QLineEdit*>("edtEndereco"));
        SaveScreenshot(editor, "machine_editor_new");
        QTest::keyClicks(editor.findChild<QLineEdit*>("edtDescricao"), "Drill");
        Press(editor, QDialogButtonBox::Ok);
    });
    window->acnMaquinaCrudNovo->trigger();
    ASSERT_TRUE(*answered);

    const int position = table().currentRow();
    ASSERT_GE(position, 0);
    const TMachineRow added = table().at(position);
    EXPECT_EQ(added.Nome, "Drill");
    EXPECT_EQ(added.Endereco, "127.0.0.1");
    EXPECT_EQ(added.Porta, 7878);
    EXPECT_EQ(added.Protocolo, "MTConnect");
    EXPECT_EQ(added.Serial, "");
    EXPECT_EQ(added.IDFabricante, "");

    // The cloud answers the serial request; the machine list is saved with it.
    ASSERT_TRUE(cloud.waitForMessageOn("/IoT/GETSERIAL"));
    const QString key = cloud.messagesOn("/IoT/GETSERIAL").first().payload;
    observer->publish("/IoT/SERIALGERADO/" + key, "ab12");
    ASSERT_TRUE(SpinUntil([&] { return table().indexOfSerial("AB12") >= 0; }));
    QFile list(app_paths::ListFile());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.readAll().contains("AB12:127.0.0.1:7878:MTConnect:Drill"));
}

TEST_F(MachineEditorTest, TheListsFollowTheChosenManufacturerAndLineAndTheirNamesAreStored) {
    openWindow();
    fillCatalogue();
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
        EXPECT_EQ(Items(*line), QStringList({"Centres"}));
        manufacturer->setCurrentIndex(manufacturer->findText("Brelk"));
        EXPECT_EQ(Items(*line), QStringList({"Lathes", "Mills"}));
        line->setCurrentIndex(line->findText("Lathes"));
        EXPECT_EQ(Items(*model), QStringList({"T300", "T500"}));
        model->setCurrentIndex(model->findText("T500"));
        SaveScreenshot(editor, "machine_editor_edit");
        Press(editor, QDialogButtonBox::Ok);
    });
    window->acnMaquinaCrudEditar->trigger();
    ASSERT_TRUE(*answered);
    const TMachineRow edited = table().at(table().indexOfSerial("SN1"));
    EXPECT_EQ(QStringList({edited.IDFabricante, edited.IDLinha, edited.IDModelo}), QStringList({"1", "10", "101"}));
    EXPECT_EQ(QStringList({edited.Fabricante, edited.Linha, edited.Modelo}), QStringList({"Brelk", "Lathes", "T500"}));
    QFile list(app_paths::ListFile());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.readAll().contains("SN1:10.0.0.5:7878:MTConnect:Lathe:1:10:101"));
}

TEST_F(MachineEditorTest, CancelLeavesTheTableAsItWas) {
    openWindow();
    const TMachineRow before = table().at(0);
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

TEST_F(MachineEditorTest, ValuesTheMachineListCannotHoldAreRefusedBeforeAnythingIsStored) {
    openWindow();
    table().setCurrentRow(0);
    QString refusal;
    bool stillOpen = false;
    const auto answered = AnswerNextModal([&](QWidget& modal) {
        auto& editor = dynamic_cast<TFormMaquina&>(modal);
        QTest::keyClicks(editor.findChild<QLineEdit*>("edtDescricao"), "A:B");
        AnswerNextMessage(QMessageBox::Ok, &refusal);
        Press(editor, QDialogButtonBox::Ok);
        stillOpen = editor.isVisible();
        Press(editor, QDialogButtonBox::Cancel);
    });
    window->acnMaquinaCrudEditar->trigger();
    ASSERT_TRUE(*answered);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(refusal.contains("\"Machine description\" cannot hold")) << refusal.toStdString();
    EXPECT_EQ(table().at(0).Nome, "Lathe");
}
