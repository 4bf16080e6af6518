#pragma once
// The Diagnose tab's controls and their layout: the one-key row, a 5-pixel spacer, groups 0 to 9
// (titles in a left column, rows in a right column) and the screenshot row. Group titles and
// button captions are translated in the generic QObject context, links and the run-time choices
// in the DiagnoseWindow context. Every control carries the object name its slot is named after
// (getUserPcInfoButton, userPcToFolder, ...).
#include <QList>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QFont;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QWidget;
class ShowLabel;

namespace kivo::ui {

// Group indexes, as begeinTask numbers them.
enum DiagnoseGroup {
    GroupSystemInfo = 0,
    GroupIntegrity,
    GroupConnect,
    GroupDownload,
    GroupLogCollect,
    GroupCrashCollect,
    GroupBrowser,
    GroupHost,
    GroupHung,
    GroupBigFileScan,
    GroupScreenshot,
    GroupOneKey,
};

struct DiagnoseControls
{
    QList<QLabel*> titles; // groups 0 to 10

    QPushButton* getUserPcInfoButton = nullptr;
    ShowLabel* userPcToFolder = nullptr;

    QLineEdit* md5LineEdit = nullptr;
    QPushButton* md5ChangeButton = nullptr;
    QPushButton* md5CheckButton = nullptr;
    QPushButton* md5RepairButton = nullptr; // enabled once a check found damaged or missing files
    ShowLabel* md5ToFolder = nullptr;

    QComboBox* businessComboBox = nullptr;
    QPushButton* connectCheckButton = nullptr;
    ShowLabel* connectToFolder = nullptr;

    QComboBox* urlComboBox = nullptr;
    QPushButton* downloadButton = nullptr;
    ShowLabel* downloadToFolder = nullptr;

    QCheckBox* kivoLogCheckBox = nullptr;
    QCheckBox* updateLogCheckBox = nullptr;
    QCheckBox* otherLogCheckBox = nullptr;
    QPushButton* logButton = nullptr;
    ShowLabel* logToFolder = nullptr;

    QPushButton* crashButton = nullptr;
    ShowLabel* crashToFolder = nullptr;

    QPushButton* browserButton = nullptr;
    ShowLabel* browserToFolder = nullptr;

    QPushButton* hostButton = nullptr;
    ShowLabel* hostToFolder = nullptr;

    QRadioButton* miniRadioButton = nullptr;
    QRadioButton* fullRadioButton = nullptr;
    QButtonGroup* dumpKindGroup = nullptr;
    QComboBox* runtimeComboBox = nullptr;
    QComboBox* kivoNumComboBox = nullptr;
    QPushButton* hungCatchDmpButton = nullptr;
    QPushButton* hungButton = nullptr;
    ShowLabel* hungToFolder = nullptr;

    QPushButton* scanButton = nullptr;
    ShowLabel* scanToFolder = nullptr;

    QPushButton* grabButton = nullptr;
    ShowLabel* screenShotToFolder = nullptr;

    QProgressBar* progressBar = nullptr;
    QPushButton* onekeyButton = nullptr;
    QLabel* onekeyLink = nullptr;
};

// The font the tabs are laid out for: 11 pixels (9 points at 96 dpi, the size the fixed 80-pixel
// buttons were made for), in the bundled Chinese font, whose Latin letters are narrow as well.
QFont layoutFont();

// Creates every control as a child of tab and lays them out.
void buildDiagnoseLayout(QWidget* tab, DiagnoseControls& c);

// The run-time choices of the hung detection, translated ("5minutes" ... "infinite").
QList<QString> runtimeChoices();

} // namespace kivo::ui
