/*
 * Builds the Diagnose tab's controls into a DiagnoseControls and lays them out. The top row holds
 * the one-key progress bar and button. Below is a two-column grid of a title label and a control
 * row for each of ten groups, and a screenshot row comes last. Helper functions create
 * fixed-height buttons, link labels and editable combos with object names, and row() packs widgets
 * into tightly spaced horizontal layouts. The grid reads c.titles[0] through c.titles[9] and
 * c.titles[GroupScreenshot], so the titles must be appended first, in step order, with the
 * screenshot title last.
 */
#include "widgets/diagnoselayout.h"

#include "core/onekey.h"
#include "widgets/showlabel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace kivo::ui {

namespace {

// Every button, link and combo shares this height, so the rows line up.
constexpr int kRowHeight = 24;
constexpr int kButtonWidth = 80;
// Tight enough that the widest row (hung detection) fits the 750-pixel window.
constexpr int kRowSpacing = 1;
constexpr int kMargin = 2;

// Translates under the "DiagnoseWindow" context, while QObject::tr uses the QObject context. Each
// caption is therefore looked up in whichever context its call names.
QString windowText(const char* text)
{
    return QCoreApplication::translate("DiagnoseWindow", text);
}

// Most buttons use the default width; the md5 folder picker passes 29.
QPushButton* button(const char* objectName, const QString& caption, int width = kButtonWidth)
{
    auto* b = new QPushButton(caption);
    b->setObjectName(QLatin1String(objectName));
    b->setFixedSize(width, kRowHeight);
    return b;
}

ShowLabel* link(const char* objectName, const QString& caption)
{
    auto* l = new ShowLabel(caption);
    l->setObjectName(QLatin1String(objectName));
    // The caption given to the constructor is replaced by ShowLabel's link markup for the same
    // caption.
    l->setText(ShowLabel::linkMarkup(caption));
    l->setFixedSize(kButtonWidth, kRowHeight);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QComboBox* editableCombo(const char* objectName)
{
    auto* c = new QComboBox;
    c->setObjectName(QLatin1String(objectName));
    c->setEditable(true);
    // Entered text is added at the top of the list. ClickFocus keeps the combo out of the Tab
    // focus order.
    c->setInsertPolicy(QComboBox::InsertAtTop);
    c->setFixedHeight(kRowHeight);
    c->setFocusPolicy(Qt::ClickFocus);
    return c;
}

QHBoxLayout* row(std::initializer_list<QWidget*> widgets)
{
    auto* r = new QHBoxLayout;
    r->setSpacing(kRowSpacing);
    for (QWidget* w : widgets)
        r->addWidget(w);
    return r;
}

} // namespace

// Pixel size is fixed at 11, so the text does not scale with the font's point setting.
QFont layoutFont()
{
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(11);
    return font;
}

// Returns the seven runtime labels in a fixed order, with "infinite" last.
QList<QString> runtimeChoices()
{
    return {windowText("5minutes"),  windowText("10minutes"), windowText("15minutes"),
            windowText("30minutes"), windowText("60minutes"), windowText("120minutes"),
            windowText("infinite")};
}

void buildDiagnoseLayout(QWidget* tab, DiagnoseControls& c)
{
    // The one-key steps' titles, then the screenshot row's, which is no step.
    for (int step = 0; step < kivo::onekey::kStepCount; ++step)
        c.titles << new QLabel(QObject::tr(kivo::onekey::stepTitle(step)));
    // The screenshot title is appended after all step titles, so step indices and title indices
    // match.
    c.titles << new QLabel(QObject::tr("zip screenshot photo"));

    // 0 System info
    c.getUserPcInfoButton = button("getUserPcInfoButton", QObject::tr("Get"));
    c.userPcToFolder = link("userPcToFolder", windowText("CopyToClipbrd"));
    // 1 Integrity check
    c.md5LineEdit = new QLineEdit;
    c.md5LineEdit->setObjectName(QStringLiteral("md5LineEdit"));
    c.md5LineEdit->setFixedHeight(kRowHeight);
    c.md5LineEdit->setFocusPolicy(Qt::ClickFocus);
    c.md5ChangeButton = button("md5ChangeButton", QObject::tr("..."), 29);
    c.md5CheckButton = button("md5CheckButton", QObject::tr("check"));
    c.md5RepairButton = button("md5RepairButton", QObject::tr("repair files"));
    // The repair button starts disabled; nothing in this function enables it.
    c.md5RepairButton->setEnabled(false);
    c.md5ToFolder = link("md5ToFolder", windowText("OpenFolder"));
    // 2 Connect check
    c.businessComboBox = editableCombo("businessComboBox");
    c.connectCheckButton = button("connectCheckButton", QObject::tr("check"));
    c.connectToFolder = link("connectToFolder", windowText("ISP"));
    // 3 Download check
    c.urlComboBox = editableCombo("urlComboBox");
    c.downloadButton = button("downloadButton", QObject::tr("check"));
    c.downloadToFolder = link("downloadToFolder", windowText("Use Ie"));
    // 4 LogCollect
    c.kivoLogCheckBox = new QCheckBox(QObject::tr("KivoLog"));
    c.kivoLogCheckBox->setObjectName(QStringLiteral("kivoLogCheckBox"));
    // KivoLog and OtherLog start ticked, while UpdateLog starts clear.
    c.kivoLogCheckBox->setChecked(true);
    c.updateLogCheckBox = new QCheckBox(QObject::tr("UpdateLog"));
    c.updateLogCheckBox->setObjectName(QStringLiteral("updateLogCheckBox"));
    c.otherLogCheckBox = new QCheckBox(QObject::tr("OtherLog"));
    c.otherLogCheckBox->setObjectName(QStringLiteral("otherLogCheckBox"));
    c.otherLogCheckBox->setChecked(true);
    c.logButton = button("logButton", QObject::tr("Collect"));
    c.logToFolder = link("logToFolder", windowText("OpenFolder"));
    // 5 CrashCollect
    c.crashButton = button("crashButton", QObject::tr("Collect"));
    c.crashToFolder = link("crashToFolder", windowText("OpenFolder"));
    // 6 Default browser
    c.browserButton = button("browserButton", QObject::tr("detect"));
    c.browserToFolder = link("browserToFolder", windowText("OpenFolder"));
    // 7 Default host
    c.hostButton = button("hostButton", QObject::tr("detect"));
    c.hostToFolder = link("hostToFolder", windowText("Open"));
    // 8 Hung detect
    c.miniRadioButton = new QRadioButton(QObject::tr("mini"));
    c.miniRadioButton->setObjectName(QStringLiteral("miniRadioButton"));
    c.miniRadioButton->setChecked(true);
    c.fullRadioButton = new QRadioButton(QObject::tr("full"));
    c.fullRadioButton->setObjectName(QStringLiteral("fullRadioButton"));
    // QButtonGroup is not a widget, so it is given the tab as its parent. By default the group
    // makes the two radios exclusive.
    c.dumpKindGroup = new QButtonGroup(tab);
    c.dumpKindGroup->addButton(c.miniRadioButton);
    c.dumpKindGroup->addButton(c.fullRadioButton);
    auto* runtimeLabel = new QLabel(QObject::tr("set runtime"));
    c.runtimeComboBox = new QComboBox;
    c.runtimeComboBox->setObjectName(QStringLiteral("runtimeComboBox"));
    c.runtimeComboBox->setFocusPolicy(Qt::ClickFocus);
    auto* selectNumLabel = new QLabel(QObject::tr("Select Num"));
    c.kivoNumComboBox = new QComboBox;
    c.kivoNumComboBox->setObjectName(QStringLiteral("kivoNumComboBox"));
    c.kivoNumComboBox->setFixedSize(120, kRowHeight);
    c.kivoNumComboBox->setFocusPolicy(Qt::ClickFocus);
    c.hungCatchDmpButton = button("hungCatchDmpButton", QObject::tr("catch dmp"));
    c.hungButton = button("hungButton", windowText("detect"));
    c.hungToFolder = link("hungToFolder", windowText("OpenFolder"));
    // 9 BigFileScan
    c.scanButton = button("scanButton", QObject::tr("Scan"));
    c.scanToFolder = link("scanToFolder", windowText("OpenFolder"));
    // 10 Screenshot
    c.grabButton = button("grabButton", QObject::tr("Screenshot"));
    c.screenShotToFolder = link("screenShotToFolder", windowText("Open bmp"));
    // 11 One key
    c.progressBar = new QProgressBar;
    c.progressBar->setObjectName(QStringLiteral("progressBar"));
    // The 0–100 range matches the percentages the one-key run reports.
    c.progressBar->setRange(0, 100);
    c.progressBar->setValue(0);
    c.progressBar->setFixedHeight(kRowHeight);
    c.onekeyButton = button("onekeyButton", windowText("One key diag"));
    // The label is empty and has a fixed size, the same as the link labels of other rows.
    c.onekeyLink = new QLabel;
    c.onekeyLink->setFixedSize(kButtonWidth, kRowHeight);

    // The one-key row, a spacer, the groups' grid and the screenshot row.
    auto* main = new QVBoxLayout(tab);
    main->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    main->addLayout(row({c.progressBar, c.onekeyButton, c.onekeyLink}));
    main->addSpacerItem(new QSpacerItem(0, 5, QSizePolicy::Minimum, QSizePolicy::Fixed));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    QHBoxLayout* rows[] = {
        row({c.getUserPcInfoButton, c.userPcToFolder}),
        row({c.md5LineEdit, c.md5ChangeButton, c.md5CheckButton, c.md5RepairButton, c.md5ToFolder}),
        row({c.businessComboBox, c.connectCheckButton, c.connectToFolder}),
        row({c.urlComboBox, c.downloadButton, c.downloadToFolder}),
        row({c.kivoLogCheckBox, c.updateLogCheckBox, c.otherLogCheckBox, c.logButton, c.logToFolder}),
        row({c.crashButton, c.crashToFolder}),
        row({c.browserButton, c.browserToFolder}),
        row({c.hostButton, c.hostToFolder}),
        row({c.miniRadioButton, c.fullRadioButton, runtimeLabel, c.runtimeComboBox, selectNumLabel,
             c.kivoNumComboBox, c.hungCatchDmpButton, c.hungButton, c.hungToFolder}),
        row({c.scanButton, c.scanToFolder}),
    };
    // Rows of buttons only sit at the right, under the buttons of the rows with inputs.
    for (int i : {0, 5, 6, 7, 9})
        rows[i]->insertStretch(0, 1);
    // Row i is paired with title i, so rows[] must list the groups in the same order as the step
    // titles.
    for (int i = 0; i < 10; ++i) {
        grid->addWidget(c.titles[i], i, 0);
        grid->addLayout(rows[i], i, 1);
    }
    main->addLayout(grid);

    // GroupScreenshot must index the title appended after the steps. This row sits outside the
    // grid, with its button and link pushed to the right.
    QHBoxLayout* shot = row({c.titles[GroupScreenshot]});
    shot->addStretch(1);
    shot->addWidget(c.grabButton);
    shot->addWidget(c.screenShotToFolder);
    main->addLayout(shot);
}

} // namespace kivo::ui
