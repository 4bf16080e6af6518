#pragma once
// The Repair tab.
#include <QWidget>

class RepairWindow : public QWidget
{
    Q_OBJECT
public:
    explicit RepairWindow(QWidget* parent = nullptr);
    ~RepairWindow() override;

signals:
    void sig(const QString& text);
    void sigUpdateIE(bool updated);
};
