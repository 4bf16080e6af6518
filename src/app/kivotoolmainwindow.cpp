/*
 * Lays out the tool's window: Diagnose and Repair tabs above a right-aligned clear link and a
 * read-only output pane. Both tabs' sig signals append text to the pane through showResult, and
 * the Diagnose tab's picture paths appear there at an eighth of their size. When the Diagnose tab
 * asks for the output, the pane's text, without the pictures, is written into its m_paneCopy.
 * Diagnose findings are wired straight to the Repair tab's slots that pre-check the matching
 * repairs. Closing reads the IE-update flag set by the Repair tab and asks first while a diagnosis
 * runs.
 */
#include "app/kivotoolmainwindow.h"

#include "diagnosewindow.h"
#include "repairwindow.h"
#include "widgets/diagnoselayout.h"
#include "widgets/messagebox.h"
#include "widgets/showlabel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>
#include <QVBoxLayout>

using kivo::ui::MessageBoxes;

KivotoolMainWindow::KivotoolMainWindow(QWidget* parent) : QWidget(parent)
{
    // The whole program's font, set before any control exists, so every control and dialog is
    // measured in it.
    QApplication::setFont(kivo::ui::layoutFont());
    // The program's icon, for this window and every dialog and message box it opens.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kivodiagnose.png")));
    setWindowIcon(QApplication::windowIcon());
    m_tabWidget = new QTabWidget;
    m_diagnoseWindow = new DiagnoseWindow(this);
    m_repairWindow = new RepairWindow(this);

    const QString clearText = tr("Clear output");
    m_clear = new ShowLabel(clearText);
    m_clear->setText(ShowLabel::linkMarkup(clearText));

    auto* linkRow = new QHBoxLayout;
    // The spacer's 65535 width, under the Maximum policy, takes up the free room, so the clear
    // link sits at the right end of the row.
    linkRow->addItem(new QSpacerItem(65535, 0, QSizePolicy::Maximum, QSizePolicy::Minimum));
    linkRow->addWidget(m_clear);

    m_textEdit = new QTextEdit;
    m_textEdit->setReadOnly(true);

    m_tabWidget->addTab(m_diagnoseWindow, QObject::tr("Diagnose"));
    m_tabWidget->addTab(m_repairWindow, QObject::tr("Repaire"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->addWidget(m_tabWidget);
    layout->addLayout(linkRow);
    layout->addWidget(m_textEdit);

    connect(m_diagnoseWindow, &DiagnoseWindow::sig, this, &KivotoolMainWindow::showResult);
    connect(m_repairWindow, &RepairWindow::sig, this, &KivotoolMainWindow::showResult);
    connect(m_diagnoseWindow, &DiagnoseWindow::sigImg, this, &KivotoolMainWindow::showScreenShot);
    connect(m_diagnoseWindow, &DiagnoseWindow::sigRequestOutput, this, &KivotoolMainWindow::sendTextEditInfo);
    connect(m_clear, &ShowLabel::clicked, this, &KivotoolMainWindow::on_clear_clicked);
    connect(m_repairWindow, &RepairWindow::sigUpdateIE, this, &KivotoolMainWindow::restart_or_not);
    // A finding of the Diagnose tab pre-selects the repair for it.
    connect(m_diagnoseWindow, &DiagnoseWindow::sigBrowserNotOk, m_repairWindow,
            &RepairWindow::on_setRestoreBrowserChkBox);
    connect(m_diagnoseWindow, &DiagnoseWindow::sigFileNotComplete, m_repairWindow,
            &RepairWindow::on_setKivoUpdateChkBox);
    connect(m_diagnoseWindow, &DiagnoseWindow::sigHostNotOk, m_repairWindow, &RepairWindow::on_setHostChkBox);
    connect(m_diagnoseWindow, &DiagnoseWindow::sigKivoHung, m_repairWindow,
            &RepairWindow::on_setKillKivoBrowserChkBox);
}

KivotoolMainWindow::~KivotoolMainWindow() = default;

QString KivotoolMainWindow::titleFor(const QString& toolName, const QString& productVersion)
{
    if (productVersion.isEmpty())
        return toolName;
    QString version = productVersion;
    version.replace(QLatin1Char(','), QLatin1Char('.'));
    version.remove(QLatin1Char(' '));
    return toolName + QLatin1Char('(') + version + QLatin1Char(')');
}

void KivotoolMainWindow::on_clear_clicked()
{
    m_textEdit->setText(QString());
}

void KivotoolMainWindow::showResult(const QString& text)
{
    // Empty text is skipped because append would still add a blank paragraph.
    if (!m_textEdit || text.isEmpty())
        return;
    m_textEdit->append(text);
    // Moving the widget's own cursor to the end keeps the newest line in view. It also makes the
    // next picture from showScreenShot land after it, since insertImage uses that cursor.
    m_textEdit->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
}

void KivotoolMainWindow::showScreenShot(const QString& path)
{
    const QUrl url(path);
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        return; // nothing readable: no broken image in the pane
    // The image is stored as a document resource under the path's URL, and the format names the
    // same URL, so the pane draws it from memory.
    m_textEdit->document()->addResource(QTextDocument::ImageResource, url, image);
    QTextImageFormat format;
    // A 1920×1080 capture is shown as 240×135.
    format.setWidth(image.width() / 8);
    format.setHeight(image.height() / 8);
    format.setName(url.toString());
    m_textEdit->textCursor().insertImage(format);
}

void KivotoolMainWindow::sendTextEditInfo()
{
    m_diagnoseWindow->m_paneCopy = paneText();
}

QString KivotoolMainWindow::paneText() const
{
    // The report is text only: the pictures shown inline leave no placeholder character in it.
    QString text = m_textEdit->toPlainText();
    // Each inline picture leaves one U+FFFC character in toPlainText.
    text.remove(QChar::ObjectReplacementCharacter);
    return text;
}

void KivotoolMainWindow::restart_or_not(bool updated)
{
    m_isIeUpdated = updated;
}

void KivotoolMainWindow::closeEvent(QCloseEvent* event)
{
    // This notice comes before the running-diagnosis question. If that question is then refused,
    // it shows again on the next attempt to close.
    if (m_isIeUpdated)
        MessageBoxes::information(this, QObject::tr("confirm you choose"),
                                  QObject::tr("Your have update IE successful, plz restart your pc now!"),
                                  QMessageBox::Ok);
    if (m_diagnoseWindow->isDiagnoseRunning()) {
        const auto answer =
            MessageBoxes::question(this, tr("Quit"), tr("One diagnose task is running, confirm to quit?"),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        // Any answer but Yes, including closing the box, keeps the window open.
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    event->accept();
}
