#pragma once

#include "settings/machine_table.h"

#include <QDialog>

#include <array>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QToolButton;
class TCatalogueTable;
class TInstallationController;

// "New machine" / "Editing machine": one machine of the installation's machine table, with
// its manufacturer, product family and model chosen from the lists the cloud sent. The
// dialog edits a copy of the row; the table changes only when the user confirms with OK and
// every value can be stored in the machine list file. What the user does not change keeps
// its stored value: a catalogue list that has not arrived, or lacks the stored entry, keeps
// the stored identifier and name; a stored protocol or port the agents cannot use is shown
// as such and must be chosen again.
class TFormMaquina : public QDialog {
    Q_OBJECT

public:
    static constexpr char MissingModelPage[] = "https://www.meltrix.com.br/contato";

    // ExistingMachine: edit the table's current row; otherwise a new machine with the defaults.
    TFormMaquina(TInstallationController& controller, bool ExistingMachine, QWidget* parent = nullptr);

    // Runs the editor modally (new machine when pNova). On OK the row is in the table, as its
    // current row (a new one with a fresh ID); returns whether the user confirmed.
    static bool ShowFormMaquina(TInstallationController& controller, bool pNova, QWidget* parent = nullptr);

    // The machine as the controls hold it, with the names of the chosen catalogue entries.
    TMachineRow editedRow() const;
    // Whether the user typed a serial (the define button).
    bool serialTyped() const;
    // Why the edited values cannot be stored, or an empty text.
    QString problem() const;
    // What the editor found wrong with the stored row when it opened, or an empty text.
    QString storedProblems() const;

    void accept() override;

private:
    void buildControls();
    void load(const TMachineRow& row);
    void fillManufacturers();
    void fillLines();
    void fillModels();
    static constexpr int CatalogueLevels = 3;
    // Manufacturer, product family and model, in that order.
    std::array<QComboBox*, CatalogueLevels> catalogueBoxes() const;
    void showStoredChoice(QComboBox& box, const QString& id, const QString& name);
    // The user chose another entry at this level: it and the levels below it are taken
    // from the lists from now on.
    void catalogueChosen(int level);
    void defineSerial();
    void requestSerial();
    void followSerialFromTheCloud(const QModelIndex& topLeft, const QModelIndex& bottomRight);

    TInstallationController& FController;
    const bool FExisting;
    TMachineRow FRow;
    bool FLoading = false;
    bool FChosen[CatalogueLevels] = {};  // per level: taken from the lists, not the stored row

    QLineEdit* edtSerial = nullptr;
    QToolButton* btnDefinirSerial = nullptr;
    QToolButton* btnTrocarSerial = nullptr;
    QButtonGroup* rgpProtocolo = nullptr;
    QLineEdit* edtEndereco = nullptr;
    QSpinBox* spnPorta = nullptr;
    QLineEdit* edtDescricao = nullptr;
    QComboBox* cbbFabricante = nullptr;
    QComboBox* cbbLinha = nullptr;
    QComboBox* cbbModelo = nullptr;
    QLabel* lblStoredProblems = nullptr;
};
