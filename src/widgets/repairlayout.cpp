/*
 * Creates the Repair tab's controls into a RepairControls and lays them out: a top row with the
 * progress bar, the one-key button and the status label, then a two-column grid holding a title
 * checkbox per group on the left and that group's controls, pushed right, on the right. The
 * helpers fix most widgets to 80 by 24 pixels and set the object name each is looked up by;
 * several names differ from the member names (catchBox, cacheProcess, onekeyRepair). Captions are
 * translated in the generic QObject context or, through windowText, in the RepairWindow context.
 */
#include "widgets/repairlayout.h"

#include "widgets/showlabel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kivo::ui {

namespace {

// Every control is 24 pixels high; 80 is the default width of fixed widgets.
constexpr int kRowHeight = 24;
constexpr int kWidth = 80;
// Tight enough that the widest row (the cache manager's) fits the 750-pixel window.
constexpr int kRowSpacing = 2;
constexpr int kMargin = 2;

QString windowText(const char* text)
{
    // Translates in the RepairWindow context rather than the generic one the QObject::tr captions
    // use.
    return QCoreApplication::translate("RepairWindow", text);
}

// Returns the same widget type it is given so results can be stored straight into typed members;
// width overrides the 80-pixel default.
template <class W> W* sized(W* w, const char* objectName, int width = kWidth)
{
    w->setObjectName(QLatin1String(objectName));
    w->setFixedSize(width, kRowHeight);
    return w;
}

// With fixed false only the height is fixed, so long captions such as "Restore default browser"
// take the width they need.
QCheckBox* box(const char* objectName, const QString& caption, bool fixed = true)
{
    auto* b = new QCheckBox(caption);
    if (fixed)
        return sized(b, objectName);
    b->setObjectName(QLatin1String(objectName));
    b->setFixedHeight(kRowHeight);
    return b;
}

ShowLabel* link(const char* objectName)
{
    // Every folder link gets the same caption.
    const QString caption = windowText("OpenFolder");
    auto* l = sized(new ShowLabel(caption), objectName);
    // Built with the plain caption, then shown as link markup of that caption.
    l->setText(ShowLabel::linkMarkup(caption));
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QHBoxLayout* row(std::initializer_list<QWidget*> widgets)
{
    auto* r = new QHBoxLayout;
    r->setSpacing(kRowSpacing);
    // The stretch comes first, at index 0, so the widgets after it are pushed to the right end of
    // the row.
    r->addStretch(1);
    for (QWidget* w : widgets)
        r->addWidget(w);
    return r;
}

} // namespace

void buildRepairLayout(QWidget* tab, RepairControls& c)
{
    // Cache manager
    c.cacheBox = box("catchBox", QObject::tr("cache manager"));
    // The radios' widths follow their Chinese captions: "backup(rename)" needs 110 pixels, which
    // the two short ones and "delete backup" give up so the row still fits the window.
    c.backupRadio = sized(new QRadioButton(QObject::tr("backup(rename)")), "backupRadio", 110);
    // Backup is the chosen cache action until the user picks another.
    c.backupRadio->setChecked(true);
    c.restoreRadio = sized(new QRadioButton(QObject::tr("restore")), "restoreRadio", 50);
    c.deleteRadio = sized(new QRadioButton(QObject::tr("delete")), "deleteRadio", 50);
    c.deleteBackupRadio = sized(new QRadioButton(windowText("delete backup")), "deleteBackupRadio", 80);
    // Parented to the tab because a button group is not a widget and has no other owner;
    // exclusive, so exactly one action is chosen at a time.
    c.cacheActions = new QButtonGroup(tab);
    c.cacheActions->setExclusive(true);
    for (QRadioButton* r : {c.backupRadio, c.restoreRadio, c.deleteRadio, c.deleteBackupRadio})
        c.cacheActions->addButton(r);
    c.typeLabel = sized(new QLabel(QObject::tr("select type")), "typeLabel");
    c.typeCombo = sized(new QComboBox, "typeCombo");
    c.typeCombo->addItems({windowText("all"), windowText("account"), windowText("smiles")});
    // Index 0 selects "all".
    c.typeCombo->setCurrentIndex(0);
    // Takes focus only from a click, so the Tab key skips it.
    c.typeCombo->setFocusPolicy(Qt::ClickFocus);
    c.processButton = sized(new QPushButton(QObject::tr("process")), "cacheProcess");
    c.cacheToFolder = link("cacheToFolder");
    // Updates
    c.updateBox = box("updateBox", QObject::tr("Update"));
    c.updateKivoBox = box("updateKivoBox", QObject::tr("Update kivo"));
    // Only the client update starts ticked.
    c.updateKivoBox->setChecked(true);
    c.updateIeBox = box("updateIeBox", QObject::tr("Update ie"));
    c.updateFlashBox = box("updateFlashBox", QObject::tr("Update flash"));
    c.updateButton = sized(new QPushButton(QObject::tr("Update")), "updateButton");
    c.updateToFolder = link("updateToFolder");
    // Browser
    c.browserBox = box("browserBox", QObject::tr("Browser"));
    c.restoreBrowserBox = box("restoreBrowserBox", QObject::tr("Restore default browser"), false);
    c.browserButton = sized(new QPushButton(QObject::tr("Repire")), "browserButton");
    c.browserToFolder = link("browserToFolder");
    // Hosts
    c.hostBox = box("hostBox", QObject::tr("Host"));
    c.restoreHostBox = box("restoreHostBox", QObject::tr("Restore default host"), false);
    c.hostButton = sized(new QPushButton(QObject::tr("Repire")), "hostButton");
    c.hostToFolder = link("hostToFolder");
    // Channel crash
    c.crashBox = box("crashBox", QObject::tr("Crash"));
    c.channelCrashBox = box("channelCrashBox", QObject::tr("Enter Channel crash"), false);
    c.crashButton = sized(new QPushButton(QObject::tr("Repire")), "crashButton");
    c.crashToFolder = link("crashToFolder");
    // Hung browsers
    c.hungBox = box("hungBox", QObject::tr("Hung"));
    c.killBrowserBox = box("killBrowserBox", QObject::tr("Kill kivobrowser"), false);
    c.hungButton = sized(new QPushButton(QObject::tr("Repire")), "hungButton");
    c.hungToFolder = link("hungToFolder");
    // One key
    c.allCheckBox = box("allCheckBox", QObject::tr("Select all"));
    c.closeKivoBox = box("closeKivoBox", QObject::tr("close Kivo"));
    c.onekeyButton = sized(new QPushButton(windowText("One key repair")), "onekeyRepair");
    // The one-key button starts disabled.
    c.onekeyButton->setEnabled(false);
    c.progressBar = new QProgressBar;
    c.progressBar->setObjectName(QStringLiteral("progressBar"));
    // A percentage bar starting empty, fixed to the row height so the top row lines up.
    c.progressBar->setRange(0, 100);
    c.progressBar->setValue(0);
    c.progressBar->setFixedHeight(kRowHeight);
    // The status label takes a fixed 80-pixel slot with its text centred.
    c.statusLabel = sized(new QLabel, "statusLabel");
    c.statusLabel->setAlignment(Qt::AlignCenter);

    // Installing the layout on the tab reparents every control added through it, since the
    // controls were created without a parent.
    auto* main = new QVBoxLayout(tab);
    // A 2-pixel margin on every side, matching the row spacing, to keep the widest row inside the
    // window.
    main->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    auto* top = new QHBoxLayout;
    top->setSpacing(kRowSpacing);
    top->addWidget(c.progressBar);
    top->addWidget(c.onekeyButton);
    top->addWidget(c.statusLabel);
    main->addLayout(top);

    auto* grid = new QGridLayout;
    // The gap between the title column and the rows is twice the row spacing, 4 pixels.
    grid->setHorizontalSpacing(kRowSpacing * 2);
    // Titles and rows pair up by index, top to bottom on screen; the two arrays must keep the same
    // order and length.
    QWidget* titles[] = {c.cacheBox, c.updateBox, c.browserBox, c.hostBox,
                         c.crashBox, c.hungBox,   c.allCheckBox};
    QHBoxLayout* rows[] = {
        row({c.backupRadio, c.restoreRadio, c.typeLabel, c.typeCombo, c.deleteRadio, c.deleteBackupRadio,
             c.processButton, c.cacheToFolder}),
        row({c.updateKivoBox, c.updateIeBox, c.updateFlashBox, c.updateButton, c.updateToFolder}),
        row({c.restoreBrowserBox, c.browserButton, c.browserToFolder}),
        row({c.restoreHostBox, c.hostButton, c.hostToFolder}),
        row({c.channelCrashBox, c.crashButton, c.crashToFolder}),
        row({c.killBrowserBox, c.hungButton, c.hungToFolder}),
        row({c.closeKivoBox}),
    };
    // Seven is the length of both arrays.
    for (int i = 0; i < 7; ++i) {
        grid->addWidget(titles[i], i, 0);
        grid->addLayout(rows[i], i, 1);
    }
    // The close-client box sits at the left of the rows' column, under them.
    rows[6]->setStretch(0, 0);
    rows[6]->addStretch(1);
    main->addLayout(grid);
    // The trailing stretch keeps the rows packed at the top when the tab is taller than they need.
    main->addStretch(1);
}

} // namespace kivo::ui
