#pragma once
// The Repair tab's controls and their layout: the progress row on top, then the group boxes in a
// left column and one row per group in a right column, each row ending with its action button and
// a folder link. Captions are translated in the generic QObject context, except the one-key
// button, the links, the delete-backup radio and the restore types (RepairWindow context). Every
// control carries the object name its slot is named after.
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QWidget;
class ShowLabel;

namespace kivo::ui {

struct RepairControls
{
    // Cache manager
    QCheckBox* cacheBox = nullptr;
    QRadioButton* backupRadio = nullptr;
    QRadioButton* restoreRadio = nullptr;
    QRadioButton* deleteRadio = nullptr;
    QRadioButton* deleteBackupRadio = nullptr;
    QButtonGroup* cacheActions = nullptr;
    QLabel* typeLabel = nullptr;
    QComboBox* typeCombo = nullptr; // "all", "account", "smiles"
    QPushButton* processButton = nullptr;
    ShowLabel* cacheToFolder = nullptr;
    // Updates
    QCheckBox* updateBox = nullptr;
    QCheckBox* updateKivoBox = nullptr;
    QCheckBox* updateIeBox = nullptr;
    QCheckBox* updateFlashBox = nullptr;
    QPushButton* updateButton = nullptr;
    ShowLabel* updateToFolder = nullptr;
    // Browser
    QCheckBox* browserBox = nullptr;
    QCheckBox* restoreBrowserBox = nullptr;
    QPushButton* browserButton = nullptr;
    ShowLabel* browserToFolder = nullptr;
    // Hosts
    QCheckBox* hostBox = nullptr;
    QCheckBox* restoreHostBox = nullptr;
    QPushButton* hostButton = nullptr;
    ShowLabel* hostToFolder = nullptr;
    // Channel crash
    QCheckBox* crashBox = nullptr;
    QCheckBox* channelCrashBox = nullptr;
    QPushButton* crashButton = nullptr;
    ShowLabel* crashToFolder = nullptr;
    // Hung browsers
    QCheckBox* hungBox = nullptr;
    QCheckBox* killBrowserBox = nullptr;
    QPushButton* hungButton = nullptr;
    ShowLabel* hungToFolder = nullptr;
    // One key
    QCheckBox* allCheckBox = nullptr;
    QCheckBox* closeKivoBox = nullptr;
    QPushButton* onekeyButton = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* statusLabel = nullptr;
};

// Creates every control as a child of tab and lays them out.
void buildRepairLayout(QWidget* tab, RepairControls& c);

} // namespace kivo::ui
