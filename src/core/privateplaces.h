#pragma once
// The check both programs make before anything else: on the host (no sandbox machine) every file
// the tool makes lives in its private folder, so a folder that is not ours alone stops the run.
#include <QCoreApplication>
#include <QString>

namespace kivo {

class PrivatePlaces
{
    Q_DECLARE_TR_FUNCTIONS(PrivatePlaces)
public:
    // Empty when the tool may start; else the reason for the user (the window's box, the command
    // line's error), after a line in the diagnostic log.
    static QString refusal();
    // The user's text for a refused folder (for tests without touching the machine).
    static QString textFor(const QString& folder, int problem);
};

} // namespace kivo
