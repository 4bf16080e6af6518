/*
 * Builds the pack preview from a list of planned entries: a tree of entries, one checkbox per pack
 * part, a redaction box, a hide box and a Pack button. Entries marked inside hang under the latest
 * top-level entry. After the run, choices() turns each unticked part box into an exclusion and
 * copies the redaction box, and dontShowAgain() reads the hide box. Pack ends with closeAgreed, so
 * exec returns 1 for it.
 */
#include "widgets/packlistdialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString listText(const char* text)
{
    // Entry kinds and part titles arrive as plain char strings and are translated here in the
    // PackList context.
    return QCoreApplication::translate("PackList", text);
}

// Object names a test's click answers use.
const char* const kPartButtons[] = {"dumpsCheckBox", "screenshotsCheckBox", "historyCheckBox",
                                    "oldLogsCheckBox"};

} // namespace

PackListDialog::PackListDialog(const QList<kivo::collect::PlannedEntry>& plan, QWidget* parent)
    : QModalDialog(parent)
{
    setWindowTitle(tr("What the package will hold"));
    auto* layout = new QVBoxLayout(this);
    auto* label =
        new QLabel(tr("The package is made on this computer for you to send to support. It will hold "
                      "the files below; untick what you do not want it to hold."),
                   this);
    // Named "label" so scripted runs record this text.
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    layout->addWidget(label);

    auto* tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("planTree"));
    tree->setHeaderLabels({tr("File"), tr("Size"), tr("Content")});
    tree->setRootIsDecorated(true);
    const QLocale locale;
    QTreeWidgetItem* archive = nullptr;
    for (const kivo::collect::PlannedEntry& e : plan) {
        const QStringList columns = {
            e.name, e.size < 0 ? listText("size known when packed") : locale.formattedDataSize(e.size),
            listText(e.kind)};
        QTreeWidgetItem* item = nullptr;
        // An inside entry with no top-level entry before it is placed at the top level and then
        // becomes the parent for the inside entries after it.
        if (e.inside && archive) {
            item = new QTreeWidgetItem(archive, columns);
        } else {
            item = new QTreeWidgetItem(tree, columns);
            // Each top-level entry becomes the parent of the inside entries that follow it: for
            // a.zip, x (inside), b.txt, y (inside), x goes under a.zip and y under b.txt.
            archive = item;
        }
        // The tooltip shows the whole name when the column is too narrow.
        item->setToolTip(0, e.name);
    }
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(tree, 1);

    for (kivo::collect::PackPart part : kivo::collect::kPackParts) {
        const auto index = static_cast<std::size_t>(part);
        auto* box = new QCheckBox(listText(kivo::collect::partTitle(part)), this);
        box->setObjectName(QString::fromLatin1(kPartButtons[index]));
        // Every part starts ticked, so an untouched dialog excludes nothing.
        box->setChecked(true);
        layout->addWidget(box);
        m_parts[index] = box;
    }
    m_redact = new QCheckBox(tr("Replace my name, this computer's name, addresses and account ids by "
                                "placeholders (dumps and screenshots are then left out)"),
                             this);
    m_redact->setObjectName(QStringLiteral("redactCheckBox"));
    layout->addWidget(m_redact);
    m_hide = new QCheckBox(tr("Do not show this again"), this);
    m_hide->setObjectName(QStringLiteral("hideCheckBox"));
    layout->addWidget(m_hide);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_pack = new QPushButton(tr("Pack"), this);
    m_pack->setObjectName(QStringLiteral("packButton"));
    // Default and auto-default, so Enter presses Pack.
    m_pack->setDefault(true);
    m_pack->setAutoDefault(true);
    buttons->addWidget(m_pack);
    layout->addLayout(buttons);
    // Only Pack reports agreement; closing any other way leaves exec's result at 0.
    connect(m_pack, &QPushButton::clicked, this, [this] { closeAgreed(); });
    resize(720, 480);
}

kivo::collect::PackChoices PackListDialog::choices() const
{
    kivo::collect::PackChoices c;
    for (kivo::collect::PackPart part : kivo::collect::kPackParts)
        c.setExcluded(part, !m_parts[static_cast<std::size_t>(part)]->isChecked());
    c.redact = m_redact->isChecked();
    return c;
}

bool PackListDialog::dontShowAgain() const
{
    return m_hide->isChecked();
}
