#pragma once
// Showing files, folders and pages to the user. "Show in folder" asks the desktop's file manager
// over the session bus (org.freedesktop.FileManager1.ShowItems) to open the folder with the file
// selected, and falls back to opening the folder with the desktop's opener (platform/os/fileops.h).
// A failure is never silent: the outcome carries a line for the output pane, and the diagnostic
// log gets it too.
#include <QString>
#include <QStringList>

class QDBusConnection;

namespace kivo::opener {

struct Outcome
{
    bool ok = false;
    QString message; // translated, for the output pane; empty when ok
    explicit operator bool() const { return ok; }
};

// One ShowItems call on `bus` for the file at `path`; false with the bus's error text when the
// call failed or got no answer in time.
bool showItemsOverBus(const QDBusConnection& bus, const QString& path, QString* error);

// The folder holding `path`, with the file selected where the file manager can do it. A program
// named by KIVO_OPENER stands in for both ways and gets the folder, as the opener does.
Outcome showInFolder(const QString& path);
// A file, folder or URL handed to the desktop's opener; parameters as in kivo::openTarget (a
// failure then names the last one, the page a browser was to open).
Outcome open(const QString& target, const QStringList& parameters = {});

} // namespace kivo::opener
