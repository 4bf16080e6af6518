#include "diagnosewindow.h"

DiagnoseWindow::DiagnoseWindow(QWidget* parent) : QWidget(parent) {}

DiagnoseWindow::~DiagnoseWindow() = default;

void DiagnoseWindow::showResult(const QString& text)
{
    emit sig(text);
}

void DiagnoseWindow::finishTask() {}
