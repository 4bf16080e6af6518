/*
 * Builds the tool's three small modal dialogs on QModalDialog: two yes/no questions that differ
 * only in the tail of their text, and a provider information box with a copy link. buildQuestion
 * puts a word-wrapped label above a row of buttons, and makeButton gives each button the object
 * name that a scripted click answer looks up. Confirm ends through closeAgreed, so the run returns
 * 1; Cancel and OK only close, which leaves the 0 that exec set before showing.
 */
#include "widgets/dialogs.h"

#include "widgets/showlabel.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Label on top, the given buttons in a row below it.
QLabel* buildQuestion(QDialog* dialog, const QString& text, std::initializer_list<QPushButton*> buttons)
{
    // Named "label" because MessageBoxes::exec finds the label by that name to record the shown
    // text in scripted runs.
    auto* label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    // The row has no parent until addLayout below takes it; buttons go in in the order given, so
    // Confirm sits left of Cancel.
    auto* row = new QHBoxLayout;
    for (QPushButton* button : buttons)
        row->addWidget(button);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(label);
    layout->addLayout(row);
    return label;
}

QPushButton* makeButton(QDialog* dialog, const QString& caption, const char* name)
{
    auto* button = new QPushButton(caption, dialog);
    // This object name is what Answer::click passes to findChild, so it must stay as given.
    button->setObjectName(QLatin1String(name));
    return button;
}

} // namespace

ConfirmDialog::ConfirmDialog(const QString& action, QWidget* parent) : QModalDialog(parent), m_action(action)
{
    setWindowTitle(tr("Confirm"));
    m_confirmButton = makeButton(this, tr("Confirm"), "confirmButton");
    m_cancleButton = makeButton(this, tr("Cancle"), "cancleButton");
    // With action "backup" and no translation the text reads "Do you confirm to backup, you may
    // lose your information!".
    m_label = buildQuestion(this,
                            tr("Do you confirm to ") + m_action + QStringLiteral(", ") +
                                tr("you may lose your information!"),
                            {m_confirmButton, m_cancleButton});
    connect(m_confirmButton, &QPushButton::clicked, this, &ConfirmDialog::on_confirmButton_clicked);
    connect(m_cancleButton, &QPushButton::clicked, this, &ConfirmDialog::on_cancleButton_clicked);
}

void ConfirmDialog::on_confirmButton_clicked()
{
    // The run's loop only returns after this slot finishes, so done(1) has set the result by the
    // time exec reads it.
    closeAgreed();
}

void ConfirmDialog::on_cancleButton_clicked()
{
    // A plain close keeps the result at 0, so exec reports that the user did not agree.
    close();
}

WarningDialog::WarningDialog(const QString& text, QWidget* parent, bool asIs)
    : QModalDialog(parent), m_action(text)
{
    setWindowTitle(tr("Warning"));
    m_confirmButton = makeButton(this, tr("Confirm"), "confirmButton");
    m_cancleButton = makeButton(this, tr("Cancle"), "cancleButton");
    // asIs shows the caller's text unchanged; otherwise it is wrapped like ConfirmDialog's
    // question but warns about the last backup.
    const QString shown = asIs ? text
                               : tr("Do you confirm to ") + text + QStringLiteral(", ") +
                                     tr("this will cover your last backup!");
    m_label = buildQuestion(this, shown, {m_confirmButton, m_cancleButton});
    connect(m_confirmButton, &QPushButton::clicked, this, &WarningDialog::on_confirmButton_clicked);
    connect(m_cancleButton, &QPushButton::clicked, this, &WarningDialog::on_cancleButton_clicked);
}

void WarningDialog::on_confirmButton_clicked()
{
    closeAgreed();
}

void WarningDialog::on_cancleButton_clicked()
{
    close();
}

IspDialog::IspDialog(const QString& text, QWidget* parent) : QModalDialog(parent), m_text(text)
{
    setWindowTitle(tr("ISP"));
    m_label = new QLabel(m_text, this);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setWordWrap(true);

    m_confirmButton = makeButton(this, tr("OK"), "confirmButton");
    m_confirmButton->setFixedSize(80, 24);
    const QString caption = tr("Copy to clipboard");
    // Parented afterwards, then its text is replaced by the link markup of the same caption.
    m_copy = new ShowLabel(caption);
    m_copy->setParent(this);
    m_copy->setObjectName(QStringLiteral("copy"));
    m_copy->setText(ShowLabel::linkMarkup(caption));
    m_copy->setFixedSize(80, 24);

    auto* row = new QHBoxLayout;
    // A fixed 90-pixel spacer keeps the OK button and the link off the left edge.
    row->addSpacerItem(new QSpacerItem(90, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    row->addWidget(m_confirmButton);
    row->addWidget(m_copy);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addLayout(row);

    connect(m_confirmButton, &QPushButton::clicked, this, &IspDialog::on_confirmButton_clicked);
    connect(m_copy, &ShowLabel::clicked, this, &IspDialog::on_copy_clicked);
}

void IspDialog::on_confirmButton_clicked()
{
    // OK only closes, so exec returns 0; this box has no agreement to report.
    close();
}

void IspDialog::on_copy_clicked()
{
    // Copies the stored text given to the constructor to the system clipboard, not to the
    // selection.
    QApplication::clipboard()->setText(m_text, QClipboard::Clipboard);
}
