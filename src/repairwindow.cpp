#include "repairwindow.h"

RepairWindow::RepairWindow(QWidget* parent) : QWidget(parent) {}

RepairWindow::~RepairWindow() = default;
