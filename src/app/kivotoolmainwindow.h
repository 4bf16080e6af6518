#pragma once
// The program's only top-level window: the two tabs, the "Clear output" link and the read-only
// output pane both tabs stream their result lines into.
#include <QString>
#include <QWidget>

class DiagnoseWindow;
class RepairWindow;
class ShowLabel;
class QTabWidget;
class QTextEdit;

class KivotoolMainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit KivotoolMainWindow(QWidget* parent = nullptr);
    ~KivotoolMainWindow() override;

    DiagnoseWindow* diagnoseWindow() const { return m_diagnoseWindow; }
    RepairWindow* repairWindow() const { return m_repairWindow; }
    QTextEdit* outputPane() const { return m_textEdit; }
    ShowLabel* clearLink() const { return m_clear; }
    QTabWidget* tabWidget() const { return m_tabWidget; }

    // "Kivo tool(1.3.7.0)" from a version written as "1, 3, 7, 0"; the bare tool name without one.
    static QString titleFor(const QString& toolName, const QString& productVersion);
    // The pane's text as the report holds it: plain text, without the placeholders of pictures.
    QString paneText() const;

public slots:
    void on_clear_clicked();
    void showResult(const QString& text);
    void showScreenShot(const QString& path);
    void sendTextEditInfo();
    void restart_or_not(bool updated);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QTabWidget* m_tabWidget = nullptr;
    DiagnoseWindow* m_diagnoseWindow = nullptr;
    RepairWindow* m_repairWindow = nullptr;
    ShowLabel* m_clear = nullptr;
    QTextEdit* m_textEdit = nullptr;
    bool m_isIeUpdated = false;
};
