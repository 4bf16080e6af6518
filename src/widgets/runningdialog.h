#pragma once
// Asked while the client runs: retry once it is closed, force it down, or give up.
#include "widgets/modaldialog.h"

class QLabel;
class QPushButton;

class RunningDialog : public QModalDialog
{
    Q_OBJECT

public:
    explicit RunningDialog(QWidget* parent = nullptr);

signals:
    void clicked();

private slots:
    void on_retryButton_clicked();
    void on_forceButton_clicked();
    void on_cancleButton_clicked();

private:
    QLabel* m_label;
    QPushButton* m_retryButton;
    QPushButton* m_forceButton;
    QPushButton* m_cancleButton;
};
