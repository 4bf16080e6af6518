#pragma once
// The yes/no questions of the cache manager and the provider information box.
#include "widgets/modaldialog.h"

#include <QString>

class QLabel;
class QPushButton;
class ShowLabel;

// "Do you confirm to <action>, you may lose your information!" with Confirm / Cancle.
class ConfirmDialog : public QModalDialog
{
    Q_OBJECT

public:
    // action: an already translated action word, such as tr("backup").
    explicit ConfirmDialog(const QString& action, QWidget* parent = nullptr);

signals:
    void clicked();

private slots:
    void on_confirmButton_clicked();
    void on_cancleButton_clicked();

private:
    QLabel* m_label;
    QPushButton* m_confirmButton;
    QPushButton* m_cancleButton;
    QString m_action;
};

// The same question with a warning about the last backup, or a caller's text shown as is.
class WarningDialog : public QModalDialog
{
    Q_OBJECT

public:
    WarningDialog(const QString& text, QWidget* parent = nullptr, bool asIs = false);

signals:
    void clicked();

private slots:
    void on_confirmButton_clicked();
    void on_cancleButton_clicked();

private:
    QLabel* m_label;
    QPushButton* m_confirmButton;
    QPushButton* m_cancleButton;
    QString m_action;
};

// Shows the user's network provider information with OK and a copy-to-clipboard link.
class IspDialog : public QModalDialog
{
    Q_OBJECT

public:
    explicit IspDialog(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

private slots:
    void on_confirmButton_clicked();
    void on_copy_clicked();

private:
    QLabel* m_label;
    QPushButton* m_confirmButton;
    ShowLabel* m_copy;
    QString m_text;
};
